#include "axis.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara::object {

namespace {

constexpr double DEGREE = CV_PI / 180.0;
constexpr double SEARCH_RANGE = 10 * DEGREE;
constexpr double COARSE_STEP = 0.5 * DEGREE;
constexpr double FINE_STEP = 0.002 * DEGREE;

struct Outline {
    std::vector<cv::Point2d> left;
    std::vector<cv::Point2d> right;
};

Outline outline_for_symmetry(const ObjectParts &parts, int picture_width) {
    Outline whole;
    Outline all;
    for (std::size_t k = 0; k < parts.spans.size(); ++k) {
        const Span s = parts.spans[k];
        if (s.empty())
            continue;
        const double y = parts.box.y + double(k);
        all.left.emplace_back(s.left, y);
        all.right.emplace_back(s.right, y);
        if (s.left > 0 && s.right < picture_width - 1) {
            whole.left.emplace_back(s.left, y);
            whole.right.emplace_back(s.right, y);
        }
    }
    return whole.left.size() >= 3 ? whole : all;
}

// The tilt of the principal axis nearer the vertical; 0 for a shape without one (a disc,
// a square), whose axis the symmetry search alone finds.
double principal_tilt(const ObjectParts &parts) {
    // In the reduced picture: the same shape, and less to read.
    const cv::Rect box = parts.reduced_box;
    cv::Mat filled = cv::Mat::zeros(box.size(), CV_8U);
    for (std::size_t k = 0; k < parts.reduced_spans.size(); ++k) {
        const Span s = parts.reduced_spans[k];
        if (!s.empty())
            filled.row(int(k)).colRange(s.left - box.x, s.right - box.x + 1) = 255;
    }
    const cv::Moments m = cv::moments(filled, true);
    const double spread = m.mu20 + m.mu02;
    if (spread <= 0 || std::hypot(m.mu20 - m.mu02, 2 * m.mu11) < 0.02 * spread)
        return 0;
    // Angle of the major axis from the x axis (y downwards), then the axis nearer the
    // vertical as a tilt from it.
    double angle = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    if (std::abs(std::sin(angle)) < std::abs(std::cos(angle)))
        angle += CV_PI / 2;
    const double dx = std::cos(angle);
    const double dy = std::sin(angle);
    return dy >= 0 ? std::atan2(-dx, dy) : std::atan2(dx, -dy);
}

// How far the chords across an axis of this tilt are from sharing one centre: the
// variance of their midpoints, over the slices of the middle part of the object.
class Asymmetry {
public:
    Asymmetry(const Outline &outline, cv::Point2d origin, double reach)
        : outline_(outline)
        , origin_(origin)
        , reach_(int(std::ceil(reach)) + 2)
        , left_(std::size_t(2 * reach_ + 1))
        , right_(std::size_t(2 * reach_ + 1)) {}

    double operator()(double tilt, double *offset) {
        Axis axis{origin_, tilt, 0};
        std::fill(left_.begin(), left_.end(), std::numeric_limits<double>::infinity());
        std::fill(right_.begin(), right_.end(), -std::numeric_limits<double>::infinity());
        for (const cv::Point2d &p : outline_.left) {
            const cv::Point2d f = axis.frame_of(p);
            double &u = left_[bin(f.y)];
            u = std::min(u, f.x);
        }
        for (const cv::Point2d &p : outline_.right) {
            const cv::Point2d f = axis.frame_of(p);
            double &u = right_[bin(f.y)];
            u = std::max(u, f.x);
        }
        return midpoint_variance(offset);
    }

private:
    std::size_t bin(double v) const {
        return std::size_t(std::clamp(int(std::lround(v)) + reach_, 0, 2 * reach_));
    }

    double midpoint_variance(double *offset) const {
        double widest = 0;
        int first = -1;
        int last = -1;
        for (int b = 0; b <= 2 * reach_; ++b) {
            const double width = right_[std::size_t(b)] - left_[std::size_t(b)];
            if (std::isfinite(width) && width >= 0) {
                widest = std::max(widest, width);
                first = first < 0 ? b : first;
                last = b;
            }
        }
        const int trim = (last - first) / 20;
        double sum = 0;
        double squares = 0;
        int count = 0;
        for (int b = first + trim; first >= 0 && b <= last - trim; ++b) {
            const double width = right_[std::size_t(b)] - left_[std::size_t(b)];
            if (!std::isfinite(width) || width < 0.2 * widest)
                continue;
            const double middle = 0.5 * (right_[std::size_t(b)] + left_[std::size_t(b)]);
            sum += middle;
            squares += middle * middle;
            ++count;
        }
        if (count == 0) {
            *offset = 0;
            return std::numeric_limits<double>::infinity();
        }
        *offset = sum / count;
        return squares / count - *offset * *offset;
    }

    const Outline &outline_;
    cv::Point2d origin_;
    int reach_;
    std::vector<double> left_;
    std::vector<double> right_;
};

} // namespace

cv::Point2d Axis::at(double u, double v) const {
    const double c = std::cos(tilt), s = std::sin(tilt);
    return origin + u * cv::Point2d(c, s) + v * cv::Point2d(-s, c);
}

cv::Point2d Axis::frame_of(const cv::Point2d &point) const {
    const double c = std::cos(tilt), s = std::sin(tilt);
    const cv::Point2d d = point - origin;
    return {d.x * c + d.y * s, d.y * c - d.x * s};
}

Axis find_axis(const ObjectParts &parts, int picture_width) {
    const cv::Rect box = parts.box;
    const cv::Point2d origin(std::round(box.x + 0.5 * (box.width - 1)),
                             std::round(box.y + 0.5 * (box.height - 1)));
    const Outline outline = outline_for_symmetry(parts, picture_width);
    Asymmetry asymmetry(outline, origin, 0.5 * std::hypot(box.width, box.height) + 1);

    // A slight pull towards the principal axis settles shapes that are symmetric about
    // many axes (a ball) without moving a real tilt by more than a percent of itself.
    const double start = principal_tilt(parts);
    const double pull = 0.01 * box.height * box.height / 12.0;
    auto cost = [&](double tilt, double *offset) {
        return asymmetry(tilt, offset) + pull * (tilt - start) * (tilt - start);
    };
    double offset = 0;
    double best = start;
    double best_cost = cost(start, &offset);
    for (double tilt = start - SEARCH_RANGE; tilt <= start + SEARCH_RANGE + 1e-12;
         tilt += COARSE_STEP) {
        const double c = cost(tilt, &offset);
        if (c < best_cost) {
            best_cost = c;
            best = tilt;
        }
    }
    // Golden-section search around the best coarse step.
    const double golden = 0.5 * (std::sqrt(5.0) - 1);
    double low = best - COARSE_STEP;
    double high = best + COARSE_STEP;
    double a = high - golden * (high - low);
    double b = low + golden * (high - low);
    double cost_a = cost(a, &offset);
    double cost_b = cost(b, &offset);
    while (high - low > FINE_STEP) {
        if (cost_a < cost_b) {
            high = b;
            b = a;
            cost_b = cost_a;
            a = high - golden * (high - low);
            cost_a = cost(a, &offset);
        } else {
            low = a;
            a = b;
            cost_a = cost_b;
            b = low + golden * (high - low);
            cost_b = cost(b, &offset);
        }
    }
    Axis axis{origin, 0.5 * (low + high), 0};
    const double c = cost(axis.tilt, &axis.offset);
    if (!std::isfinite(c) || c > best_cost) {
        axis.tilt = best;
        cost(best, &axis.offset);
    }
    return axis;
}

} // namespace kelvara::object
