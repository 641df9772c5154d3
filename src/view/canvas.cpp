#include "canvas.h"

#include "app/appearance.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace kelvara {

namespace {

// Draws the image at its own size straight from the decoded pixels, and only the
// part being exposed, so a picture of a hundred megapixels needs no second copy.
class ImageItem : public QGraphicsItem {
public:
    explicit ImageItem(const QImage &image)
        : image_(image) {
        setFlag(ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), image_.size()); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override {
        const QRect area = option->exposedRect.toAlignedRect().intersected(image_.rect());
        if (!area.isEmpty())
            painter->drawImage(area, image_, area);
    }

private:
    QImage image_;
};

class OverlayItem : public QGraphicsItem {
public:
    explicit OverlayItem(std::shared_ptr<const MarkOverlay> overlay)
        : overlay_(std::move(overlay)) {
        setFlag(ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override {
        return QRectF(0, 0, overlay_->width(), overlay_->height());
    }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override {
        overlay_->paint(*painter, option->exposedRect);
    }

private:
    std::shared_ptr<const MarkOverlay> overlay_;
};

} // namespace

Canvas::Canvas(QWidget *parent, int width, int height)
    : QGraphicsView(parent) {
    auto *surface = new QGraphicsScene(0, 0, width, height, this);
    // The scene's index only pays off with many moving items; these few are static.
    surface->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(surface);
    setBackgroundBrush(QColor(CANVAS_BG));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    // Without an anchor Qt keeps the scroll position as it is, instead of centring a
    // picture larger than the view when the view is shown or resized: the picture's
    // top-left corner stays at the view's top-left until the user scrolls.
    setResizeAnchor(QGraphicsView::NoAnchor);
    setTransformationAnchor(QGraphicsView::NoAnchor);
}

QGraphicsItem *Canvas::place(QGraphicsItem *item) {
    item->setZValue(next_z_++);
    scene()->addItem(item);
    return item;
}

QGraphicsItem *Canvas::add_image(const QImage &image) {
    return place(new ImageItem(image));
}

QGraphicsItem *Canvas::add_overlay(std::shared_ptr<const MarkOverlay> overlay) {
    return place(new OverlayItem(std::move(overlay)));
}

QGraphicsItem *Canvas::add_text(const QPointF &top_left, const QString &text, const QFont &font,
                                const QColor &colour) {
    auto *item = new QGraphicsSimpleTextItem(text);
    item->setFont(font);
    item->setBrush(colour);
    item->setPos(top_left);
    return place(item);
}

void Canvas::remove(QGraphicsItem *handle) {
    if (!handle)
        return;
    scene()->removeItem(handle);
    delete handle;
}

} // namespace kelvara
