#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kelvara {

struct RealResults {
    double height = 0;
    double volume = 0;
};

// A typed true diameter, read with parse_real_number() once white space of any script
// around it is taken off; nothing when it is no number.
std::optional<double> parse_true_diameter(const QString &text);

// Height and volume in the unit of the true diameter: the scale is the true diameter
// over the pixel diameter, the height scales with it and the volume with its cube.
// Nothing when either diameter is 0 or below.
std::optional<RealResults> to_real_units(std::int64_t diameter_pixels, std::int64_t height_pixels,
                                         std::int64_t volume_pixels, double true_diameter);

} // namespace kelvara
