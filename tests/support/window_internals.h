#pragma once

#include "app/kelvara.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvara {

namespace test {

// The main window's private state, as the tests read it and drive it: its picture,
// grey copy and marks, the threshold, the fields, the buttons and the image view.
class WindowInternals {
public:
    explicit WindowInternals(Kelvara &window)
        : window_(window) {}

    QMenuBar *main_menu() const { return window_.main_menu; }
    const QImage &image() const { return window_.image; }
    const QImage &grey_image() const { return window_.grey_image; }
    const std::optional<MarkOverlay> &highlight_image() const { return window_.highlight_image; }
    const std::shared_ptr<const MarkOverlay> &highlight_display() const {
        return window_.highlight_display;
    }
    Canvas *main_canvas() const { return window_.main_canvas; }
    QScrollBar *scrollX() const { return window_.scrollX; }
    QScrollBar *scrollY() const { return window_.scrollY; }
    QGraphicsItem *image_id() const { return window_.image_id; }
    QGraphicsItem *highlight_id() const { return window_.highlight_id; }
    const QImage &threshold_gradient_image() const { return window_.threshold_gradient_image; }
    const BoundValue &threshold_variable() const { return window_.threshold_variable; }
    int threshold_value() const { return window_.threshold_value; }
    QPushButton *measure_button() const { return window_.measure_button; }
    IntItem *diameter_pixels() const { return window_.diameter_pixels; }
    IntItem *height_pixels() const { return window_.height_pixels; }
    IntItem *volume_pixels() const { return window_.volume_pixels; }
    EntryItem *diameter_units() const { return window_.diameter_units; }
    FloatItem *height_units() const { return window_.height_units; }
    std::int64_t diameter_pixels_value() const { return window_.diameter_pixels_value; }
    QCheckBox *object_method_box() const { return window_.object_method_box; }
    QLabel *status_line() const { return window_.status_line; }
    const std::optional<Measurement> &object_measured() const { return window_.object_measured; }
    const std::shared_ptr<const MeasurementMarks> &object_marks() const {
        return window_.object_marks;
    }
    double diameter_units_value() const { return window_.diameter_units_value; }

    // The pixel diameter the window takes as last parsed from its field.
    void set_diameter_pixels_value(std::int64_t value) const {
        window_.diameter_pixels_value = value;
    }

private:
    Kelvara &window_;
};

} // namespace test

// In the window's own namespace, so that tests find it by the window's type alone.
inline test::WindowInternals internals(Kelvara &window) {
    return test::WindowInternals(window);
}

} // namespace kelvara
