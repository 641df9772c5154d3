#include "canvas.h"

#include "app/appearance.h"
#include "marks/paint_marks.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cmath>

namespace kelvara {

namespace {

// The view shows one image pixel on one device pixel (see Canvas::match_device_pixels).
// A scroll position in screen pixels can still put the picture half a device pixel off
// when the screen's scale is not a whole number; painting then moves to the nearest
// whole device pixel, the same for image and overlay, so that neither is resampled and
// overlay pixel (x, y) stays on image pixel (x, y).
void snap_to_device_pixels(QPainter &painter) {
    const QTransform to_device = painter.deviceTransform();
    if (to_device.type() > QTransform::TxTranslate)
        return;
    // Moved by what is left to the nearest whole device pixel, before everything else the
    // painter does (the view's own transform, the window's offset in its backing store).
    const qreal dx = std::round(to_device.dx()) - to_device.dx();
    const qreal dy = std::round(to_device.dy()) - to_device.dy();
    painter.setWorldTransform(QTransform::fromTranslate(dx, dy) * painter.worldTransform());
}

// The part of a picture of the given size that needs painting, widened by a pixel for
// the snap above.
QRect exposed_part(const QStyleOptionGraphicsItem *option, const QSize &size) {
    return option->exposedRect.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect({}, size));
}

// Draws the image at its own size straight from the decoded pixels, and only the
// part being exposed, so a picture of a hundred megapixels needs no second copy.
// Transparency lies over white, the ground the grey copy lays it on, so that what is
// seen is what is measured.
class ImageItem : public QGraphicsItem {
public:
    explicit ImageItem(const QImage &image)
        : image_(image) {
        setFlag(ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), image_.size()); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override {
        const QRect area = exposed_part(option, image_.size());
        if (area.isEmpty())
            return;
        snap_to_device_pixels(*painter);
        if (image_.hasAlphaChannel())
            painter->fillRect(area, Qt::white);
        painter->drawImage(area, image_, area);
    }

private:
    QImage image_;
};

class OverlayItem : public QGraphicsItem {
public:
    OverlayItem(std::shared_ptr<const MarkOverlay> overlay,
                std::shared_ptr<const MeasurementMarks> object_marks)
        : overlay_(std::move(overlay))
        , object_marks_(std::move(object_marks)) {
        setFlag(ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override {
        return QRectF(0, 0, overlay_->width(), overlay_->height());
    }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override {
        const QRect area = exposed_part(option, {overlay_->width(), overlay_->height()});
        if (area.isEmpty())
            return;
        snap_to_device_pixels(*painter);
        overlay_->paint(*painter, area);
        if (object_marks_) {
            // In picture coordinates, as the squares: the painter's transform places both.
            painter->save();
            painter->setClipRect(area);
            paint_marks(*painter, *object_marks_, {overlay_->width(), overlay_->height()});
            painter->restore();
        }
    }

private:
    std::shared_ptr<const MarkOverlay> overlay_;
    std::shared_ptr<const MeasurementMarks> object_marks_;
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
    // Without an anchor Qt keeps the scroll position as it is, instead of centring a
    // picture larger than the view when the view is shown or resized: the picture's
    // top-left corner stays at the view's top-left until the user scrolls.
    setResizeAnchor(QGraphicsView::NoAnchor);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    match_device_pixels();
}

void Canvas::match_device_pixels() {
    const qreal ratio = devicePixelRatioF();
    if (ratio == device_pixel_ratio_)
        return;
    device_pixel_ratio_ = ratio;
    // A scene unit is an image pixel: on a scaled screen a screen pixel holds several
    // device pixels, so the scene is shrunk by the scale, and the scroll region and the
    // scroll bars count screen pixels of the picture so shown.
    setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // Scrolling by a screen pixel moves the picture by a fraction of a device pixel
    // when the scale is not whole: copying the shown part along would then not land on
    // the pixels that painting snaps to, so the whole view is painted anew instead.
    const bool whole = ratio == std::round(ratio);
    setViewportUpdateMode(whole ? QGraphicsView::MinimalViewportUpdate
                                : QGraphicsView::FullViewportUpdate);
}

void Canvas::paintEvent(QPaintEvent *event) {
    // The window may have moved to a screen of another scale.
    match_device_pixels();
    QGraphicsView::paintEvent(event);
}

QGraphicsItem *Canvas::place(QGraphicsItem *item) {
    item->setZValue(next_z_++);
    scene()->addItem(item);
    return item;
}

QGraphicsItem *Canvas::add_image(const QImage &image) {
    return place(new ImageItem(image));
}

QGraphicsItem *Canvas::add_overlay(std::shared_ptr<const MarkOverlay> overlay,
                                   std::shared_ptr<const MeasurementMarks> object_marks) {
    return place(new OverlayItem(std::move(overlay), std::move(object_marks)));
}

QGraphicsItem *Canvas::add_text(const QPointF &top_left, const QString &text, const QFont &font,
                                const QColor &colour) {
    auto *item = new QGraphicsSimpleTextItem(text);
    // Text keeps its size in screen pixels on a scaled screen.
    item->setFlag(QGraphicsItem::ItemIgnoresTransformations);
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
