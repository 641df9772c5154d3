#pragma once

#include <cmath>

namespace kelvara {

// Nearest whole number, an exact half to the even neighbour, whatever the floating
// point rounding mode. Values too large to have a fraction come back unchanged.
inline double round_half_even_real(double value) {
    const double floor_value = std::floor(value);
    const double fraction = value - floor_value;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor_value, 2.0) != 0.0))
        return floor_value + 1.0;
    return floor_value;
}

} // namespace kelvara
