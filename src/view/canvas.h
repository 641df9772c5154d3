#pragma once

#include "measurement/measurement.h"
#include "picture/mark_overlay.h"

#include <QGraphicsView>

#include <memory>

class QGraphicsItem;

namespace kelvara {

// The image view's drawing surface. Its scroll region starts at the view's top-left
// corner and is never centred; items lie above the ones placed before them; an item
// is named by the handle its add_ operation returns.
class Canvas : public QGraphicsView {
    Q_OBJECT
public:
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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QGraphicsItem *place(QGraphicsItem *item);
    // One image pixel on one device pixel, on screens of any scale.
    void match_device_pixels();

    qreal next_z_ = 0;
    qreal device_pixel_ratio_ = 0;
};

} // namespace kelvara
