#include "doubts.h"

#include <algorithm>
#include <cmath>

namespace kelvara::object {

bool sides_differ(const Slices &s) {
    std::vector<double> differences;
    double widest = 0;
    for (const Slice &slice : s.slices) {
        if (!slice.left_found || !slice.right_found || slice.coverage < 1)
            continue;
        differences.push_back((slice.right - s.axis_u) - (s.axis_u - slice.left));
        widest = std::max(widest, slice.right - slice.left);
    }
    if (differences.size() < 10)
        return false;
    const double allowed = std::max(1.5, 0.02 * widest);
    const auto straying = std::count_if(differences.begin(), differences.end(),
                                        [&](double d) { return std::abs(d) > allowed; });
    return double(straying) > 0.1 * double(differences.size());
}

bool widest_stands_out(const std::vector<double> &radii, const Slices &s) {
    const int n = int(radii.size());
    const int reach = std::max(3, n / 40);
    const int margin = int(std::ceil(2.5 * s.blur)) + 1 + 2 * reach;
    if (n < 2 * margin + 3)
        return false;
    const auto widest = std::max_element(radii.begin() + margin, radii.end() - margin);
    const int w = int(widest - radii.begin());
    // At the ends (a cone's base) there is only one side to compare with.
    if (std::max_element(radii.begin(), radii.end()) != widest)
        return false;
    auto typical = [&](int from, int to) {
        std::vector<double> values(radii.begin() + from, radii.begin() + to + 1);
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    const double before = typical(w - 2 * reach, w - reach);
    const double after = typical(w + reach, w + 2 * reach);
    return *widest - std::max(before, after) > std::max(1.0, 0.01 * *widest);
}

} // namespace kelvara::object
