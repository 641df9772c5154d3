/*
 * Turns a picture's grey levels into light and back, and reads the picture along lines of points
 * in that light. The constructor fills a 256-entry table once; the lookups from light to level
 * search it through upper_level, which relies on the table running steadily one way. sample_light
 * takes its four neighbouring pixels through the same table and spreads the rows over threads,
 * which share only read-only input and write to separate elements.
 */
#include "transfer.h"

#include "tuning.h"

#include <algorithm>
#include <cmath>

namespace kelvara::object {

using tuning::ROWS_A_STRIPE;

namespace {

double srgb_light(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

} // namespace

// An exponent that is zero, negative or not finite falls back to 1, which leaves the levels as
// they are. With exponent 2, level 128 gives 128 * 128 / 255 = 64.25, or 190.75 when turned over.
Transfer::Transfer(const LightCurve &curve, bool darker_is_background) {
    // A colour space holds its gamma as a float; read from the file it is a double. At a
    // float's precision both give the same table, and the same pixels the same numbers.
    const double exponent =
        curve.exponent > 0 && std::isfinite(curve.exponent) ? double(float(curve.exponent)) : 1;
    for (int level = 0; level < 256; ++level) {
        const double encoded = level / 255.0;
        const double light = 255 * (curve.srgb ? srgb_light(encoded) : std::pow(encoded, exponent));
        light_[std::size_t(level)] = float(darker_is_background ? 255 - light : light);
    }
}

std::size_t Transfer::upper_level(double light) const {
    // The levels are in order of light, either way up.
    const auto upper =
        light_[255] > light_[0]
            ? std::lower_bound(light_.begin(), light_.end(), float(light))
            : std::lower_bound(light_.begin(), light_.end(), float(light), std::greater<float>());
    // Held to 1 to 255 so that callers can read both entry i and entry i - 1, even for light
    // beyond either end of the table.
    return std::size_t(std::clamp<std::ptrdiff_t>(upper - light_.begin(), 1, 255));
}

double Transfer::step_at(double light) const {
    const std::size_t i = upper_level(light);
    return std::abs(double(light_[i]) - light_[i - 1]);
}

double Transfer::level_of(double light) const {
    if (std::isnan(light))
        return light;
    const std::size_t i = upper_level(light);
    const double below = light_[i - 1], above = light_[i];
    // On a turned-over table both differences are negative, so the fraction still runs from 0 to
    // 1: with exponent 1, light 100.25 lies between levels 154 (101) and 155 (100) and gives
    // 154.75. Equal neighbours would divide by zero.
    const double f = above != below ? std::clamp((light - below) / (above - below), 0.0, 1.0) : 0;
    return double(i - 1) + f;
}

cv::Mat sample_light(const cv::Mat &grey, const Transfer &transfer,
                     const std::vector<cv::Point2d> &points, int length,
                     std::vector<char> *outside) {
    const int rows = int(points.size() / std::size_t(length));
    cv::Mat sampled(rows, length, CV_32F);
    outside->assign(points.size(), 0);
    const double last_x = grey.cols - 1, last_y = grey.rows - 1;
    const auto sample = [&](std::size_t i) {
        const cv::Point2d p = points[i];
        const bool finite = std::isfinite(p.x) && std::isfinite(p.y);
        (*outside)[i] =
            !finite || p.x < -1e-6 || p.y < -1e-6 || p.x > last_x + 1e-6 || p.y > last_y + 1e-6;
        const double x = finite ? std::clamp(p.x, 0.0, last_x) : 0;
        const double y = finite ? std::clamp(p.y, 0.0, last_y) : 0;
        const int x0 = int(x), y0 = int(y);
        // On the last column or row both neighbours are the same pixel, which keeps the read
        // inside the picture.
        const int x1 = std::min(x0 + 1, grey.cols - 1), y1 = std::min(y0 + 1, grey.rows - 1);
        const double fx = x - x0, fy = y - y0;
        const std::uint8_t *top = grey.ptr<std::uint8_t>(y0);
        const std::uint8_t *bottom = grey.ptr<std::uint8_t>(y1);
        const double upper = (1 - fx) * transfer.light(top[x0]) + fx * transfer.light(top[x1]);
        const double lower =
            (1 - fx) * transfer.light(bottom[x0]) + fx * transfer.light(bottom[x1]);
        sampled.at<float>(int(i) / length, int(i) % length) = float((1 - fy) * upper + fy * lower);
    };
    // A tall object's profiles are many thousands: each is sampled on its own.
    cv::parallel_for_(
        cv::Range(0, rows),
        [&](const cv::Range &range) {
            // The range counts rows, so it is scaled by length to point indices.
            for (std::size_t i = std::size_t(range.start) * std::size_t(length);
                 i < std::size_t(range.end) * std::size_t(length); ++i)
                sample(i);
        },
        std::max(1.0, double(rows) / ROWS_A_STRIPE));
    return sampled;
}

} // namespace kelvara::object
