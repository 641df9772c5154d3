/*
 * Reads a number from text and scales pixel results by one known length: lengths by true_diameter
 * / diameter_pixels, volumes by its cube.
 */
#include "core/units.h"

#include "core/real_number.h"

#include <QByteArray>

#include <cmath>

namespace kelvara {

std::optional<double> parse_true_diameter(const QString &text) {
    const QByteArray bytes = text.trimmed().toUtf8();
    return parse_real_number(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

std::optional<RealResults> to_real_units(std::int64_t diameter_pixels, std::int64_t height_pixels,
                                         std::int64_t volume_pixels, double true_diameter) {
    // The negated test refuses NaN too, which <= 0 would let through.
    if (diameter_pixels <= 0 || !(true_diameter > 0))
        return std::nullopt;
    const double scale = true_diameter / double(diameter_pixels);
    // 5 units over 100 pixels: scale 0.05, cubed 0.000125.
    const double scale_cubed = std::pow(scale, 3);
    return RealResults{double(height_pixels) * scale, double(volume_pixels) * scale_cubed};
}

} // namespace kelvara
