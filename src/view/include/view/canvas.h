#pragma once

#include "analysis/measurement.h"
#include "picture/mark_overlay.h"

#include <QGraphicsView>

#include <memory>

class QGraphicsItem;

namespace kelvara {

class ImageItem;

// The image view's drawing surface. Its scroll region starts at the view's top-left
// corner and is never centred; items lie above the ones placed before them; an item
// is named by the handle its add_ operation returns. It shows its picture at a zoom, in
// device pixels per image pixel: 1, one image pixel on one device pixel, in every new
// view; the marks scale with the picture.
class Canvas : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr qreal MIN_ZOOM = 1.0 / 256;
    static constexpr qreal MAX_ZOOM = 32;

    Canvas(QWidget *parent, int width, int height);

    // The same for every picture, so that loading one never resizes the window.
    QSize sizeHint() const override { return {640, 480}; }

    QGraphicsItem *add_image(const QImage &image);
    // The overlay's squares, with the object method's marks over them when there are any.
    QGraphicsItem *add_overlay(std::shared_ptr<const MarkOverlay> overlay,
                               std::shared_ptr<const MeasurementMarks> object_marks = {});
    QGraphicsItem *add_text(const QPointF &top_left, const QString &text, const QFont &font,
                            const QColor &colour);
    // Removing by an empty handle does nothing.
    void remove(QGraphicsItem *handle);

    qreal zoom() const { return zoom_; }
    // By a step of the square root of 2, about the view's centre; the steps include 1.
    void zoom_in();
    void zoom_out();
    void zoom_to_actual_size();
    // The whole picture in the view, as large as it fits, shown from its top-left corner.
    void zoom_to_fit();
    // Within MIN_ZOOM and MAX_ZOOM, keeping the picture's point under anchor, in the
    // viewport's coordinates, where it is. A view without a picture does not zoom.
    void set_zoom(qreal zoom, const QPointF &anchor);
    // Drops the reduced copies of the picture that zooming out has made; they are made
    // again when next needed.
    void release_reduced_copies();

signals:
    // After each paint of the view.
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    // With Ctrl the wheel zooms about the pointer; without, it scrolls.
    void wheelEvent(QWheelEvent *event) override;

private:
    QGraphicsItem *place(QGraphicsItem *item);
    // One image pixel on one device pixel times the zoom, on screens of any scale.
    void match_device_pixels();
    void apply_zoom();
    // Scene units (image pixels) to the view's own, the screen pixels of the widget.
    qreal view_scale() const { return zoom_ / device_pixel_ratio_; }
    QPointF centre() const;
    void zoom_by_steps(int steps, const QPointF &anchor);

    qreal next_z_ = 0;
    qreal device_pixel_ratio_ = 0;
    qreal zoom_ = 1;
    ImageItem *image_item_ = nullptr;
    // What the wheel has turned beyond whole steps, in its eighths of a degree.
    int wheel_rest_ = 0;
};

} // namespace kelvara
