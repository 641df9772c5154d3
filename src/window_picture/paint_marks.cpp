/*
 * Draws whichever marks a measurement holds. paint_marks() goes by the marks present and not by
 * the method, so edge pixels and object marks could both be drawn, the object's on top. Edge
 * pixels pass through a temporary MarkOverlay; outlines and the axis are drawn with pens after a
 * shift of half a pixel.
 */
#include "marks/paint_marks.h"

#include "picture/mark_overlay.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace kelvara {

namespace {

// Picture coordinates put pixel centres at whole numbers; the painter at halves.
QPointF on_picture(const PointF &p) {
    return {p.x + 0.5, p.y + 0.5};
}

QPolygonF polygon_of(const std::vector<PointF> &points) {
    QPolygonF polygon;
    for (const PointF &p : points)
        polygon << on_picture(p);
    return polygon;
}

QColor outline_colour() {
    return QColor(255, 0, 0);
}

QColor axis_colour() {
    return QColor(0, 90, 255);
}

QColor left_out_colour() {
    return QColor(255, 150, 0);
}

void paint_edge_pixels(QPainter &painter, const std::vector<EdgePixel> &edge_pixels,
                       const QSize &size) {
    MarkOverlay overlay(size.width(), size.height());
    for (const EdgePixel &p : edge_pixels)
        overlay.fill_rect(MarkOverlay::mark_square(p.x, p.y));
    overlay.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
}

void paint_object_marks(QPainter &painter, const MeasurementMarks &marks, const QSize &size) {
    painter.setRenderHint(QPainter::Antialiasing);
    // Lines are 1 wide up to a longer side of 800 pixels, then grow in proportion: 4000 pixels
    // give 5.
    const double width = std::max(1.0, std::max(size.width(), size.height()) / 800.0);
    // The parts left out come first, so that the object's own outline and axis stay visible where
    // they cross.
    painter.setPen(QPen(left_out_colour(), width));
    for (const std::vector<PointF> &outline : marks.left_out)
        painter.drawPolygon(polygon_of(outline));
    painter.setPen(QPen(outline_colour(), width));
    painter.drawPolygon(polygon_of(marks.outline));
    // The axis is optional and is tested before it is read, as an outline can come without one.
    if (marks.axis) {
        painter.setPen(QPen(axis_colour(), width, Qt::DashLine));
        painter.drawLine(on_picture(marks.axis->top), on_picture(marks.axis->bottom));
    }
}

} // namespace

void paint_marks(QPainter &painter, const MeasurementMarks &marks, const QSize &picture_size) {
    if (!marks.edge_pixels.empty())
        paint_edge_pixels(painter, marks.edge_pixels, picture_size);
    if (!marks.outline.empty() || marks.axis || !marks.left_out.empty())
        paint_object_marks(painter, marks, picture_size);
}

} // namespace kelvara
