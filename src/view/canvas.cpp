#include "view/canvas.h"

#include "marks/paint_marks.h"
#include "view/picture_pyramid.h"
#include "widgets/appearance.h"
#include "widgets/style.h"

#include <QDebug>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// At a zoom of 1 the view shows one image pixel on one device pixel (see
// Canvas::match_device_pixels). A scroll position in screen pixels can still put the
// picture half a device pixel off when the screen's scale is not a whole number;
// painting then moves to the nearest whole device pixel, the same for image and
// overlay, so that neither is resampled and overlay pixel (x, y) stays on image pixel
// (x, y). At other zooms the same move keeps the marks on the pixels the image shows.
void snap_to_device_pixels(QPainter &painter) {
    const QTransform to_device = painter.deviceTransform();
    if (to_device.type() > QTransform::TxScale)
        return;
    // Moved by what is left to the nearest whole device pixel, before everything else the
    // painter does (the view's own transform, the window's offset in its backing store).
    const qreal dx = std::round(to_device.dx()) - to_device.dx();
    const qreal dy = std::round(to_device.dy()) - to_device.dy();
    painter.setWorldTransform(
        QTransform::fromTranslate(dx / to_device.m11(), dy / to_device.m22()) *
        painter.worldTransform());
}

// Device pixels per image pixel.
qreal device_scale(const QPainter &painter) {
    return std::abs(painter.deviceTransform().m11());
}

// The part of a picture of the given size that needs painting, widened by a pixel for
// the snap above.
QRect exposed_part(const QStyleOptionGraphicsItem *option, const QSize &size) {
    return option->exposedRect.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect({}, size));
}

} // namespace

// Draws the image straight from the decoded pixels, and only the part being exposed,
// so a picture of a hundred megapixels needs no second copy at its own size or larger.
// Smaller, it draws from a reduced copy, so that a paint reads about as many pixels as
// it shows. Transparency lies over white, the ground the grey copy lays it on, so that
// what is seen is what is measured.
class ImageItem : public QGraphicsItem {
public:
    explicit ImageItem(const QImage &image)
        : image_(image)
        , pyramid_(image) {
        setFlag(ItemUsesExtendedStyleOption);
    }

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), image_.size()); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override {
        const QRect area = exposed_part(option, image_.size());
        if (area.isEmpty())
            return;
        snap_to_device_pixels(*painter);
        const qreal scale = device_scale(*painter);
        if (scale < 1)
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const int level = PicturePyramid::level_for(scale);
        if (level > 0 && paint_reduced(*painter, area, level))
            return;
        paint_picture(*painter, area);
    }

    void release_reduced_copies() {
        pyramid_.release();
        ++generation_;
    }

private:
    // The picture itself, over white where it is transparent.
    void paint_picture(QPainter &painter, const QRect &area) {
        if (image_.hasAlphaChannel())
            painter.fillRect(area, Qt::white);
        painter.drawImage(area, image_, area);
    }

    bool paint_reduced(QPainter &painter, const QRect &area, int level) {
        if (pyramid_.needs_a_pass_over_the_picture(level) &&
            image_.sizeInBytes() >= STAND_IN_PICTURE_BYTES) {
            paint_stand_in(painter, area);
            make_level_after_this_paint(level);
            return true;
        }
        const QImage &reduced = pyramid_.level(level);
        if (reduced.isNull()) {
            if (!reported_no_memory_)
                qWarning().noquote() << QStringLiteral(
                    "Kelvara: no memory for a reduced copy of the picture; it is drawn from "
                    "the picture itself");
            reported_no_memory_ = true;
            return false;
        }
        const qreal factor = 1 << level;
        const QRectF source(area.x() / factor, area.y() / factor, area.width() / factor,
                            area.height() / factor);
        painter.drawImage(QRectF(area), reduced, source);
        return true;
    }

    // A reduced copy made from a large picture reads all of it, which takes longer than
    // a repaint may: until it is made, the picture itself is drawn without smoothing, which
    // reads only the pixels it shows, and the copy is made once the paint is over.
    void paint_stand_in(QPainter &painter, const QRect &area) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        paint_picture(painter, area);
    }

    void make_level_after_this_paint(int level) {
        if (level_pending_)
            return;
        level_pending_ = true;
        // Tied to context_, so that it is dropped with the item.
        QTimer::singleShot(0, &context_, [this, level, generation = generation_] {
            level_pending_ = false;
            if (generation != generation_)
                return;
            pyramid_.level(level);
            update();
        });
    }

    static constexpr qsizetype STAND_IN_PICTURE_BYTES = qsizetype(64) << 20;

    QImage image_;
    PicturePyramid pyramid_;
    QObject context_;
    int generation_ = 0;
    bool level_pending_ = false;
    bool reported_no_memory_ = false;
};

namespace {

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
    // Light under a dark desktop theme too, as the rest of the window.
    const QPalette light = light_palette();
    horizontalScrollBar()->setPalette(light);
    verticalScrollBar()->setPalette(light);
    auto *corner = new QWidget(this);
    corner->setPalette(light);
    corner->setAutoFillBackground(true);
    setCornerWidget(corner);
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
    apply_zoom();
}

void Canvas::apply_zoom() {
    // A scene unit is an image pixel: on a scaled screen a screen pixel holds several
    // device pixels, so the scene is shrunk by the scale, and the scroll region and the
    // scroll bars count screen pixels of the picture so shown.
    setTransform(QTransform::fromScale(view_scale(), view_scale()));
    // Scrolling by a screen pixel moves the picture by a fraction of a device pixel
    // when the scale is not whole, or by a fraction of an image pixel at a zoom: copying
    // the shown part along would then not land on the pixels that painting snaps to or
    // samples, so the whole view is painted anew instead.
    const bool whole = zoom_ == 1 && device_pixel_ratio_ == std::round(device_pixel_ratio_);
    setViewportUpdateMode(whole ? QGraphicsView::MinimalViewportUpdate
                                : QGraphicsView::FullViewportUpdate);
}

namespace {

// The zooms that the keys and the wheel step through: 2^(n/2) for whole n.
qreal zoom_step(qreal zoom, int steps) {
    const qreal place = 2 * std::log2(zoom);
    // A little slack, so that a zoom already on a step moves by a whole one.
    const qreal n = steps > 0 ? std::floor(place + 1e-6) + steps : std::ceil(place - 1e-6) + steps;
    return std::exp2(n / 2);
}

} // namespace

QPointF Canvas::centre() const {
    return QPointF(viewport()->width(), viewport()->height()) / 2;
}

void Canvas::set_zoom(qreal zoom, const QPointF &anchor) {
    zoom = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
    if (!image_item_ || zoom == zoom_)
        return;
    // The scroll bars' values are the view's offset in its own units.
    const QPointF offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPointF on_picture = (offset + anchor) / view_scale();
    zoom_ = zoom;
    apply_zoom();
    const QPointF moved = on_picture * view_scale() - anchor;
    horizontalScrollBar()->setValue(int(std::lround(moved.x())));
    verticalScrollBar()->setValue(int(std::lround(moved.y())));
}

void Canvas::zoom_by_steps(int steps, const QPointF &anchor) {
    set_zoom(zoom_step(zoom_, steps), anchor);
}

void Canvas::zoom_in() {
    zoom_by_steps(1, centre());
}

void Canvas::zoom_out() {
    zoom_by_steps(-1, centre());
}

void Canvas::zoom_to_actual_size() {
    set_zoom(1, centre());
}

void Canvas::zoom_to_fit() {
    const QSizeF picture = sceneRect().size();
    const qreal fit =
        std::min(viewport()->width() / picture.width(), viewport()->height() / picture.height());
    set_zoom(fit * device_pixel_ratio_, {});
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void Canvas::release_reduced_copies() {
    if (image_item_)
        image_item_->release_reduced_copies();
}

void Canvas::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // A step is 120 eighths of a degree; finer wheels send parts of one.
    wheel_rest_ += event->angleDelta().y();
    const int steps = wheel_rest_ / 120;
    wheel_rest_ -= steps * 120;
    if (steps != 0)
        zoom_by_steps(steps, event->position());
    event->accept();
}

void Canvas::paintEvent(QPaintEvent *event) {
    // The window may have moved to a screen of another scale.
    match_device_pixels();
    QGraphicsView::paintEvent(event);
    emit painted();
}

QGraphicsItem *Canvas::place(QGraphicsItem *item) {
    item->setZValue(next_z_++);
    scene()->addItem(item);
    return item;
}

QGraphicsItem *Canvas::add_image(const QImage &image) {
    image_item_ = new ImageItem(image);
    return place(image_item_);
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
    if (handle == image_item_)
        image_item_ = nullptr;
    scene()->removeItem(handle);
    delete handle;
}

} // namespace kelvara
