// The conversion of the pixel results into the unit of the typed true diameter.

#include "app/kelvara.h"

#include "core/real_number.h"
#include "core/units.h"
#include "widgets/value_fields.h"

#include <cmath>

namespace kelvara {

namespace {

// The pixel fields hold only what IntItem::set wrote, or nothing, which counts as 0.
std::int64_t whole_number_in(const IntItem *field) {
    bool ok = false;
    const qlonglong value = field->data_string.get().toLongLong(&ok);
    return ok ? value : 0;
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

// The rows method scales the whole numbers in the fields; the object method its own
// results in full precision, which the fields show rounded, or with a camera typed the
// camera model's.
std::optional<RealResults> Kelvara::real_results(QString *failure) const {
    if (object_measured) {
        const std::optional<ObjectRealResults> object = object_real_results(failure);
        return object ? std::optional(RealResults{object->height, object->volume}) : std::nullopt;
    }
    return *to_real_units(diameter_pixels_value, whole_number_in(height_pixels),
                          whole_number_in(volume_pixels), diameter_units_value);
}

void Kelvara::update_units_dimensions() {
    // Height and Volume are read only when both diameters are above 0, and then they
    // hold this measurement's numbers.
    if (diameter_pixels_value > 0 && diameter_units_value > 0) {
        QString failure;
        if (const std::optional<RealResults> real = real_results(&failure)) {
            height_units->set(real->height);
            volume_units->set(real->volume);
            show_intervals();
            return;
        }
        report_failure(QStringLiteral("Kelvara: no real results: %1").arg(failure));
    }
    height_units->reset();
    volume_units->reset();
    show_intervals();
}

} // namespace kelvara
