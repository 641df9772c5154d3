/*
 * Fits least-squares lines and parabolas to runs of a sequence indexed by whole numbers, and finds
 * from them the widest radius of a profile. Both fits measure the index from the position asked
 * for, so the fitted constant term is the answer. The widest radius uses parabolas over a sliding
 * window first, then lines carried out to the two ends. The fits do not check bounds: first..last
 * must lie inside the vector.
 */
#include "numerics.h"

#include "tuning.h"

#include <opencv2/core.hpp>

namespace kelvara::object {

double median_of(std::vector<double> values) {
    // NaN compares false with everything, which would break the ordering nth_element needs.
    std::erase_if(values, [](double x) { return std::isnan(x); });
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::vector<double> median_of_three(const std::vector<double> &y) {
    std::vector<double> out = y;
    // Reads y, not out, so a replaced value never feeds the next: 2, 9, 3 gives max(2, min(9, 3))
    // = 3. Writing i + 1 keeps an empty vector's size from wrapping below zero.
    for (std::size_t i = 1; i + 1 < y.size(); ++i)
        out[i] = std::max(std::min(y[i - 1], y[i]), std::min(std::max(y[i - 1], y[i]), y[i + 1]));
    return out;
}

double line_value(const std::vector<double> &y, int first, int last, double at) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = first; i <= last; ++i) {
        const double x = i - at;
        n += 1, sx += x, sy += y[std::size_t(i)], sxx += x * x, sxy += x * y[std::size_t(i)];
    }
    const double det = n * sxx - sx * sx;
    if (n < 2 || det <= 0)
        return y[std::size_t(last)];
    return (sy * sxx - sx * sxy) / det;
}

double line_miss(const std::vector<double> &y, int first, int last) {
    const double middle = 0.5 * (first + last);
    const double a = line_value(y, first, last, middle);
    // The slope is the difference of the line's values one index apart.
    const double b = line_value(y, first, last, middle + 1) - a;
    double squares = 0;
    for (int i = first; i <= last; ++i) {
        const double miss = y[std::size_t(i)] - (a + b * (i - middle));
        squares += miss * miss;
    }
    return last > first ? std::sqrt(squares / (last - first + 1)) : 0;
}

double parabola_value(const std::vector<double> &y, int first, int last, double at) {
    const auto nearest = [&] {
        // The position may lie outside the run, so it is clamped before indexing.
        return y[std::size_t(std::clamp(int(std::lround(at)), first, last))];
    };
    if (last - first < 2)
        return nearest();
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d right(0, 0, 0);
    for (int i = first; i <= last; ++i) {
        const double t = i - at;
        const cv::Vec3d powers(1, t, t * t);
        normal += powers * powers.t();
        right += y[std::size_t(i)] * powers;
    }
    cv::Vec3d x;
    return cv::solve(normal, right, x, cv::DECOMP_CHOLESKY) ? x[0] : nearest();
}

std::vector<double> parabola_smoothed(const std::vector<double> &y, int half) {
    const int n = int(y.size());
    std::vector<double> out(y.size());
    // Near the ends the window is cut short and becomes one-sided.
    for (int i = 0; i < n; ++i)
        out[std::size_t(i)] =
            parabola_value(y, std::max(0, i - half), std::min(n - 1, i + half), i);
    return out;
}

int widest_reach(int count) {
    return std::clamp(count / tuning::WIDEST_SLICES, tuning::LEAST_WIDEST_REACH,
                      tuning::MOST_WIDEST_REACH);
}

double widest_radius(const std::vector<double> &radii, int first, int last, double top,
                     double bottom) {
    const int n = int(radii.size());
    if (n == 0)
        return 0;
    first = std::clamp(first, 0, n - 1);
    // Clamped to no less than first, so the loop below runs at least once.
    last = std::clamp(last, first, n - 1);
    const int half = widest_reach(n);
    double widest = 0;
    for (int i = first; i <= last; ++i) {
        const int a = std::max(0, i - half);
        const int b = std::min(n - 1, i + half);
        const double most = *std::max_element(radii.begin() + a, radii.begin() + b + 1);
        widest = std::max(widest, std::min(most, parabola_value(radii, a, b, i)));
    }
    // 200 radii give 10, fewer than 80 give 3, 600 or more give 30.
    const int reach = std::clamp(n / 20, 3, 30);
    // An end's slices are carried on to the end along their line, where they lie on one:
    // not across a step (a goblet's stem onto its foot).
    const auto along_line = [&](int from, int to, double at) {
        // A rejected line gives 0, which leaves the maximum as it was.
        return line_miss(radii, from, to) <= tuning::END_LINE_MISS ? line_value(radii, from, to, at)
                                                                   : 0.0;
    };
    // The two end runs may share at most their middle index.
    if (last - first >= 2 * reach) {
        widest = std::max(widest, along_line(first, first + reach, top));
        widest = std::max(widest, along_line(last - reach, last, bottom));
    }
    return widest;
}

} // namespace kelvara::object
