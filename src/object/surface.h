#pragma once

// The area of a surface of revolution, by Pappus's rule.

#include <opencv2/core.hpp>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelvara::object {

// The area swept by a profile of (radius, height) points turned about the axis: each
// segment gives π (r1 + r2) times its length.
inline double revolved_area(const std::vector<cv::Point2d> &profile) {
    double area = 0;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const cv::Point2d a = profile[i - 1];
        const cv::Point2d b = profile[i];
        area += std::numbers::pi * (a.x + b.x) * std::hypot(b.x - a.x, b.y - a.y);
    }
    return area;
}

} // namespace kelvara::object
