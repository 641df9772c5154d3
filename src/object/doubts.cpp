/*
 * Tests a measured outline for four signs that its results may mislead, each a plain yes or no.
 * Two tests use geometry alone: the edges about the axis, and the radii along it. The other two go
 * back to the grey picture, where the axis turns a slice's u across and v along into a point whose
 * level is read. The tests share no state and change none of their inputs, so they can run in any
 * order. Too few usable slices or edges give false, meaning no doubt raised rather than a sound
 * outline.
 */
#include "doubts.h"

#include "numerics.h"
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

namespace kelvara::object {

using tuning::BRIGHT_RIM_BEYOND;
using tuning::BRIGHT_RIM_CONTRAST;
using tuning::BRIGHT_RIM_EDGES;
using tuning::BRIGHT_RIM_LEAST;
using tuning::BRIGHT_RIM_NEAR;
using tuning::BRIGHT_RIM_SHARE;
using tuning::CLEAR_BESIDE;
using tuning::CLEAR_MIDDLE;
using tuning::CLEAR_RIM;
using tuning::CLEAR_RIM_LEAST;
using tuning::CLEAR_SAMPLES;
using tuning::CLEAR_SLICES;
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
        // Right half-width less left half-width. With the axis at 20 and edges at 10 and 31 this
        // is 11 - 10 = 1. An axis misplaced by one pixel changes it by two, one edge misplaced by
        // a pixel only by one.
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
    // Keeps the blurred ends out of the search and leaves room for the windows below, which reach
    // 2 * reach to either side of w. With a reach of 3 and a blur term of 2 the margin is 2 + 1 +
    // 6 = 9, so at least 21 radii are needed.
    const int margin = int(std::ceil(WIDEST_MARGIN_BLURS * s.blur)) + 1 + 2 * reach;
    if (n < 2 * margin + 3)
        return false;
    const auto widest = std::max_element(radii.begin() + margin, radii.end() - margin);
    const int w = int(widest - radii.begin());
    // At the ends (a cone's base) there is only one side to compare with.
    if (std::max_element(radii.begin(), radii.end()) != widest)
        return false;
    // Median of the radii from..to, both included, so a single ragged slice does not set the level
    // compared with.
    auto typical = [&](int from, int to) {
        std::vector<double> values(radii.begin() + from, radii.begin() + to + 1);
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    const double before = typical(w - 2 * reach, w - reach);
    const double after = typical(w + reach, w + 2 * reach);
    // Taking the larger neighbour makes the slice exceed both sides: where a body merely steps
    // from narrow to wide, the wide side matches it and nothing is reported.
    return *widest - std::max(before, after) >
           std::max(WIDEST_OUT_PIXELS, WIDEST_OUT_SHARE * *widest);
}

namespace {

double level_at(const cv::Mat &grey, cv::Point2d p) {
    // Points off the picture take the nearest border pixel, so samples outside an edge close to
    // the border stay readable but may repeat one level.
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
            // The band may be thin and its distance from the edge varies, so the brightest of
            // several steps outward counts, against one sample further out.
            double near = 0;
            for (double d = 1; d <= BRIGHT_RIM_NEAR; ++d)
                near = std::max(near, level_at(grey, axis.at(u + out * d, slice.v)));
            const double beyond = level_at(grey, axis.at(u + out * BRIGHT_RIM_BEYOND, slice.v));
            ++edges;
            rims += near >= beyond + lighter;
        }
    }
    // Left and right edges are counted separately, so a rim lit along one side only makes up about
    // half of them.
    return edges >= BRIGHT_RIM_EDGES && rims > BRIGHT_RIM_SHARE * edges;
}

namespace {

// Whether one slice shows the background through its middle (clear_middle).
bool clear_across(const std::function<double(double u)> &darkness, const Slice &slice) {
    const double width = slice.right - slice.left;
    const double background =
        0.5 * (darkness(slice.left - CLEAR_BESIDE) + darkness(slice.right + CLEAR_BESIDE));
    double left_rim = -1e9, right_rim = -1e9;
    for (double d = 0; d <= CLEAR_RIM * width; ++d) {
        left_rim = std::max(left_rim, darkness(slice.left + d));
        right_rim = std::max(right_rim, darkness(slice.right - d));
    }
    // The weaker rim counts: an object dark along one side only, as under side light, does not
    // pass for clear.
    const double rim = std::min(left_rim, right_rim) - background;
    if (rim < CLEAR_RIM_LEAST)
        return false;
    // The middle nearly the background's light throughout: a shading that crosses it
    // (a side lit lighter than the background, the other darker) is far from it on both.
    std::vector<double> middle;
    // Samples span the middle 40 % of the width, from 130 to 170 for edges at 100 and 200, at
    // least a pixel apart.
    const double step = std::max(1.0, 0.4 * width / CLEAR_SAMPLES);
    for (double u = slice.left + 0.3 * width; u <= slice.right - 0.3 * width; u += step)
        middle.push_back(std::abs(darkness(u) - background));
    return !middle.empty() && median_of(middle) <= CLEAR_MIDDLE * rim;
}

} // namespace

bool clear_middle(const cv::Mat &grey, bool negative, const Axis &axis, const Slices &s) {
    int whole = 0, clear = 0;
    // A few dozen slices tell it as well as thousands, at a fraction of the time.
    const std::size_t n = s.slices.size();
    const std::size_t stride = std::max<std::size_t>(2, n / CLEAR_SAMPLES);
    // A tenth of the slices is skipped at either end: of 200, only 20 to 179 are sampled.
    for (std::size_t i = n / 10; i + n / 10 < n; i += stride) {
        const Slice &slice = s.slices[i];
        if (!slice.left_found || !slice.right_found || slice.coverage < 1 ||
            slice.right - slice.left < 4 * CLEAR_BESIDE)
            continue;
        // How much darker than white, on the object's dark side.
        const auto darkness = [&](double u) {
            const double level = level_at(grey, axis.at(u, slice.v));
            // Either way the object's side gets the larger numbers, so clear_across needs no case
            // for a lighter object.
            return negative ? level : 255 - level;
        };
        ++whole;
        clear += clear_across(darkness, slice);
    }
    return whole > 0 && clear > CLEAR_SLICES * whole;
}

} // namespace kelvara::object
