// The conversion of the pixel results into the unit of the typed true diameter.

#include "app/kelvara.h"

#include "measure/real_number.h"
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

double real_number_in(const IntItem *field) {
    const QByteArray text = field->data_string.get().trimmed().toUtf8();
    return parse_real_number(std::string_view(text.constData(), std::size_t(text.size())))
        .value_or(0.0);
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
    const double value = real_number_in(diameter_units);
    if (value == diameter_units_value)
        return;
    diameter_units_value = value;
    update_units_dimensions();
}

void Kelvara::update_units_dimensions() {
    if (diameter_pixels_value > 0 && diameter_units_value > 0) {
        const double scale = diameter_units_value / double(diameter_pixels_value);
        height_units->set(double(whole_number_in(height_pixels)) * scale);
        const double scale_cubed = std::pow(scale, 3);
        volume_units->set(double(whole_number_in(volume_pixels)) * scale_cubed);
        return;
    }
    height_units->reset();
    volume_units->reset();
}

} // namespace kelvara
