#include "doubts.h"

#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace kelvara::object {

using tuning::BRIGHT_RIM_BEYOND;
using tuning::BRIGHT_RIM_CONTRAST;
using tuning::BRIGHT_RIM_EDGES;
using tuning::BRIGHT_RIM_LEAST;
using tuning::BRIGHT_RIM_NEAR;
using tuning::BRIGHT_RIM_SHARE;
using tuning::SIDES_APART_PIXELS;
using tuning::SIDES_APART_SHARE;
using tuning::SIDES_LEAST_SLICES;
using tuning::SIDES_STRAYING_SHARE;
using tuning::STANDS_OUT_LEAST_REACH;
using tuning::STANDS_OUT_SLICES;
using tuning::WIDEST_MARGIN_BLURS;
using tuning::WIDEST_OUT_PIXELS;
using tuning::WIDEST_OUT_SHARE;

bool sides_differ(const Slices &s) {
    std::vector<double> differences;
    double widest = 0;
    for (const Slice &slice : s.slices) {
        if (!slice.left_found || !slice.right_found || slice.coverage < 1)
            continue;
        differences.push_back((slice.right - s.axis_u) - (s.axis_u - slice.left));
        widest = std::max(widest, slice.right - slice.left);
    }
    if (differences.size() < SIDES_LEAST_SLICES)
        return false;
    const double allowed = std::max(SIDES_APART_PIXELS, SIDES_APART_SHARE * widest);
    const auto straying = std::count_if(differences.begin(), differences.end(),
                                        [&](double d) { return std::abs(d) > allowed; });
    return double(straying) > SIDES_STRAYING_SHARE * double(differences.size());
}

bool widest_stands_out(const std::vector<double> &radii, const Slices &s) {
    const int n = int(radii.size());
    const int reach = std::max(STANDS_OUT_LEAST_REACH, n / STANDS_OUT_SLICES);
    const int margin = int(std::ceil(WIDEST_MARGIN_BLURS * s.blur)) + 1 + 2 * reach;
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
    return *widest - std::max(before, after) >
           std::max(WIDEST_OUT_PIXELS, WIDEST_OUT_SHARE * *widest);
}

namespace {

double level_at(const cv::Mat &grey, cv::Point2d p) {
    const int x = std::clamp(int(std::lround(p.x)), 0, grey.cols - 1);
    const int y = std::clamp(int(std::lround(p.y)), 0, grey.rows - 1);
    return grey.at<std::uint8_t>(y, x);
}

} // namespace

bool bright_rim(const cv::Mat &grey, const Axis &axis, const Slices &s) {
    int edges = 0, rims = 0;
    const double contrast = std::isnan(s.edge_contrast) ? 0 : s.edge_contrast;
    const double lighter = std::max(BRIGHT_RIM_LEAST, BRIGHT_RIM_CONTRAST * contrast);
    for (std::size_t i = 0; i < s.slices.size(); i += 2) {
        const Slice &slice = s.slices[i];
        for (const auto &[found, u, out] : {std::tuple{slice.left_found, slice.left, -1.0},
                                            std::tuple{slice.right_found, slice.right, 1.0}}) {
            if (!found)
                continue;
            double near = 0;
            for (double d = 1; d <= BRIGHT_RIM_NEAR; ++d)
                near = std::max(near, level_at(grey, axis.at(u + out * d, slice.v)));
            const double beyond = level_at(grey, axis.at(u + out * BRIGHT_RIM_BEYOND, slice.v));
            ++edges;
            rims += near >= beyond + lighter;
        }
    }
    return edges >= BRIGHT_RIM_EDGES && rims > BRIGHT_RIM_SHARE * edges;
}

} // namespace kelvara::object
