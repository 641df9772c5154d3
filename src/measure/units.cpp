// The conversion of the pixel results into the unit of the typed true diameter.

#include "app/kelvara.h"

#include "core/real_number.h"
#include "core/units.h"
#include "widgets/value_fields.h"

#include <QDebug>

namespace kelvara {

namespace {

// The pixel fields hold only what IntItem::set wrote, or nothing, which counts as 0.
std::int64_t whole_number_in(const IntItem *field) {
    bool ok = false;
    const qlonglong value = field->data_string.get().toLongLong(&ok);
    return ok ? value : 0;
}

// The real height and volume of a measurement, by either method; none without them.
std::optional<RealResults> real_results(const Measurement &m) {
    if (!m.object)
        return m.real;
    if (!m.object_real)
        return std::nullopt;
    return RealResults{m.object_real->height, m.object_real->volume};
}

} // namespace

void Kelvara::diameter_pixels_changed() {
    const std::int64_t value = whole_number_in(diameter_pixels);
    if (value == diameter_pixels_value)
        return;
    diameter_pixels_value = value;
    update_units_dimensions();
}

void Kelvara::diameter_units_changed() {
    const double value = parse_true_diameter(diameter_units->data_string.get()).value_or(0.0);
    if (value == diameter_units_value)
        return;
    diameter_units_value = value;
    update_units_dimensions();
}

// The results come from the shared measurement with the true diameter and camera typed:
// the rows method's from its whole numbers, the object method's from its full-precision
// results, or with a camera typed from the camera model.
void Kelvara::update_units_dimensions() {
    model_.failure.clear();
    update_results();
    show_results();
    if (const QString line = camera_failure_line(); !line.isEmpty())
        qWarning().noquote() << line;
    refresh_status();
}

// Height and Volume show numbers only while both diameters are above 0.
void Kelvara::show_results() {
    if (diameter_pixels_value > 0 && diameter_units_value > 0 && model_.results) {
        if (const std::optional<RealResults> real = real_results(*model_.results)) {
            height_units->set(real->height);
            volume_units->set(real->volume);
            show_intervals();
            return;
        }
    }
    height_units->reset();
    volume_units->reset();
    show_intervals();
}

} // namespace kelvara
