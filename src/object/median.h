#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelvara::object {

// The median of the values that are numbers (the upper one of an even count); NaN when
// none is.
inline double median_of(std::vector<double> values) {
    std::erase_if(values, [](double x) { return std::isnan(x); });
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace kelvara::object
