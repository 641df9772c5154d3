/*
 * Runs the object method on one grey picture and, as a separate step, draws what it found.
 * measure_object_grey fills the result's columns and leaves the full measurement with the caller,
 * because save_object_marks needs its edges, axis and outlines, which the columns do not hold. The
 * outlines of left-out parts are asked for at measuring time, so a caller who wants them drawn
 * must say so then.
 */
#include "object_file.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

#include <exception>

namespace kelvara {

namespace {

// Picture coordinates put pixel centres at whole numbers; the painter at halves.
QPointF on_picture(const PointF &p) {
    return {p.x + 0.5, p.y + 0.5};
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

} // namespace

bool save_object_marks(QImage picture, const ObjectMeasurement &m, const QString &path,
                       QString *error) {
    const auto paint = [&](QPainter &painter, const QImage &marked) {
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen grows with the longer side so that the marks stay visible when a large picture
        // is shown small: 1 up to 800 pixels, 5 at 4000.
        const double width = std::max(1.0, std::max(marked.width(), marked.height()) / 800.0);
        painter.setPen(QPen(left_out_colour(), width));
        for (const std::vector<PointF> &outline : m.left_out_outlines) {
            QPolygonF polygon;
            for (const PointF &p : outline)
                polygon << on_picture(p);
            painter.drawPolygon(polygon);
        }
        // The outline: down the left edges, up the right ones.
        QPolygonF outline;
        for (const PointF &p : m.left_edge)
            outline << on_picture(p);
        // Backwards, so that the points run round the object; in forward order the polygon's sides
        // would cross.
        for (auto p = m.right_edge.rbegin(); p != m.right_edge.rend(); ++p)
            outline << on_picture(*p);
        painter.setPen(QPen(outline_colour(), width));
        painter.drawPolygon(outline);
        // Without an object there is no axis to draw, but the outlines of the left-out parts are
        // still painted.
        if (m.found) {
            painter.setPen(QPen(axis_colour(), width, Qt::DashLine));
            painter.drawLine(on_picture(m.axis_top), on_picture(m.axis_bottom));
        }
    };
    return save_marked_picture(std::move(picture), paint, path, error);
}

namespace {

ObjectResults columns_of(const ObjectMeasurement &m) {
    ObjectResults r;
    r.diameter = m.diameter;
    r.height = m.height;
    r.volume = m.volume;
    r.area = m.area;
    r.tilt_degrees = m.tilt_degrees;
    r.parts_left_out = m.parts_left_out;
    r.left_out_area = m.left_out_area;
    r.edges_touched = QString::fromStdString(picture_edges_text(m.touched_edges));
    QStringList warnings;
    for (const std::string &w : m.warnings)
        warnings << QString::fromStdString(w);
    r.warnings = warnings.join(QLatin1String("; "));
    return r;
}

} // namespace

bool measure_object_grey(const GreyView &grey, const BatchOptions &options, bool with_marks,
                         MeasuredFile &result, ObjectMeasurement *measured) {
    ObjectOptions object_options;
    if (options.threshold_given)
        object_options.threshold = options.threshold;
    object_options.outlines_of_left_out = with_marks;
    ObjectMeasurement &m = *measured;
    try {
        m = measure_object(grey, object_options);
    } catch (const std::exception &e) {
        // Out of memory in OpenCV's work on a huge picture, for one: this file fails.
        result.error = QStringLiteral("the object method failed: %1").arg(e.what());
        return false;
    }
    result.threshold = m.threshold;
    result.object = columns_of(m);
    // With real units, all four values are set together; without them, result.real and the two
    // real columns stay as they were.
    if (const auto real = object_real_units(m, options.true_diameter, options.pixels_per_unit)) {
        result.real = RealResults{real->height, real->volume};
        result.object->diameter_real = real->diameter;
        result.object->area_real = real->area;
    }
    return true;
}

} // namespace kelvara
