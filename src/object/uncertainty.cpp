#include "uncertainty.h"

#include "numerics.h"
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvara::object {

using tuning::CAP_SIDE_SHARE;
using tuning::EDGE_PLACE;
using tuning::END_LEAD_SLICES;
using tuning::LEAST_BLUR;
using tuning::LEAST_DIFFERENCES;
using tuning::LEAST_END_LEAD;
using tuning::MOST_END_LEAD;
using tuning::OUTLINE_PLACE;
using tuning::SHARPENED_PLACE;

namespace {

// The scatter of a normal variable is 1.4826 times its median absolute deviation.
constexpr double MAD_TO_SIGMA = 1.4826;
// A second difference of independent edges has six times their variance.
constexpr double SECOND_DIFFERENCE_VARIANCE = 6;

ResultCovariance zero() {
    return ResultCovariance{};
}

bool whole(const Slice &s) {
    return s.coverage >= 1 - 1e-9;
}

// The scatter of single edges about their side's smooth course, from the second
// differences of consecutive whole slices' edges, which a smooth side leaves near 0.
std::optional<double> edge_scatter(const Slices &s) {
    std::vector<double> differences;
    for (const bool left : {true, false}) {
        const auto found = [&](const Slice &x) {
            return whole(x) && (left ? x.left_found : x.right_found);
        };
        const auto edge = [&](const Slice &x) { return left ? x.left : x.right; };
        for (std::size_t i = 1; i + 1 < s.slices.size(); ++i) {
            const Slice &a = s.slices[i - 1], &b = s.slices[i], &c = s.slices[i + 1];
            if (found(a) && found(b) && found(c))
                differences.push_back(std::abs(edge(a) - 2 * edge(b) + edge(c)));
        }
    }
    if (differences.size() < LEAST_DIFFERENCES)
        return std::nullopt;
    return MAD_TO_SIGMA * median_of(differences) / std::sqrt(SECOND_DIFFERENCE_VARIANCE);
}

// The variance, in units of one value's, of a least-squares parabola's value at the
// middle of an odd count of values about it.
double parabola_middle_variance(int count) {
    const double m = count;
    return 3 * (3 * m * m - 7) / (4 * m * (m * m - 4));
}

// The covariance the edge noise gives the results: each slice's radius moves by the
// noise of its edges, on its own; the widest is a parabola's over its neighbours.
ResultCovariance noise_covariance(const Slices &s, const std::vector<double> &radii,
                                  const Results &values, double sigma) {
    double volume = 0, area = 0, volume_area = 0;
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
        const Slice &slice = s.slices[i];
        const int sides = int(slice.left_found) + int(slice.right_found);
        const double spread = sides == 2 ? sigma / std::sqrt(2.0) : sigma;
        const double dv = 2 * std::numbers::pi * radii[i] * slice.coverage * spread;
        const double da = 2 * std::numbers::pi * slice.coverage * spread;
        volume += dv * dv, area += da * da, volume_area += dv * da;
    }
    const int n = int(s.slices.size());
    const int window = 2 * widest_reach(n) + 1;
    const double diameter = 4 * 0.5 * sigma * sigma * parabola_middle_variance(window);
    ResultCovariance c = zero();
    const auto relative = [&](int i, int j, double absolute) {
        const double scale = values[std::size_t(i)] * values[std::size_t(j)];
        return scale > 0 ? absolute / scale : 0;
    };
    c[DIAMETER][DIAMETER] = relative(DIAMETER, DIAMETER, diameter);
    c[HEIGHT][HEIGHT] = relative(HEIGHT, HEIGHT, 2 * sigma * sigma);
    c[VOLUME][VOLUME] = relative(VOLUME, VOLUME, volume);
    c[AREA][AREA] = relative(AREA, AREA, area);
    c[VOLUME][AREA] = c[AREA][VOLUME] = relative(VOLUME, AREA, volume_area);
    return c;
}

Shift half_difference(const Results &reading, const Results &given) {
    Shift shift{};
    for (std::size_t i = 0; i < shift.size(); ++i)
        shift[i] = given[i] > 0 && std::isfinite(reading[i])
                       ? 0.5 * (reading[i] - given[i]) / given[i]
                       : 0;
    return shift;
}

// The results' shift with the whole outline moved out by move, pixels, for one standard
// uncertainty of where it lies.
Shift outline_shift(double move, const Slices &s, const std::vector<double> &radii,
                    const Results &given, const ResultsOf &results_of) {
    std::vector<double> moved = radii;
    for (double &r : moved)
        r += move;
    const Shift half = half_difference(results_of(moved, s.top - move, s.bottom + move), given);
    Shift shift{};
    for (std::size_t i = 0; i < shift.size(); ++i)
        shift[i] = 2 * half[i];
    return shift;
}

// The whole outline moved out by a standard uncertainty of the edges' place within
// their blur.
Shift blur_shift(const Slices &s, const std::vector<double> &radii, const Results &given,
                 const ResultsOf &results_of) {
    return outline_shift(OUTLINE_PLACE * std::max(s.blur, LEAST_BLUR), s, radii, given, results_of);
}

// The radii's running mean over the window the widest slice is smoothed over.
std::vector<double> running_mean(const std::vector<double> &radii) {
    const int n = int(radii.size());
    const int half = widest_reach(n);
    std::vector<double> out(radii.size());
    for (int i = 0; i < n; ++i) {
        const int first = std::max(0, i - half), last = std::min(n - 1, i + half);
        double sum = 0;
        for (int j = first; j <= last; ++j)
            sum += radii[std::size_t(j)];
        out[std::size_t(i)] = sum / (last - first + 1);
    }
    return out;
}

// Where a rounded end's outline leads: the v at which the least-squares line of r^2
// along the slices nearest that end (direction -1 the top, +1 the bottom) reaches 0;
// nothing for an end that does not close in on the axis within as many slices.
std::optional<double> outline_end(const Slices &s, const std::vector<double> &radii,
                                  int direction) {
    const int n = int(s.slices.size());
    const int count = std::clamp(n / END_LEAD_SLICES, LEAST_END_LEAD, MOST_END_LEAD);
    if (n < 3 * count)
        return std::nullopt;
    double k = 0, sv = 0, sr = 0, svv = 0, svr = 0;
    for (int j = 0; j < count; ++j) {
        const std::size_t i = std::size_t(direction < 0 ? j + 1 : n - 2 - j);
        const double v = s.slices[i].v, r2 = radii[i] * radii[i];
        k += 1, sv += v, sr += r2, svv += v * v, svr += v * r2;
    }
    const double slope = (k * svr - sv * sr) / (k * svv - sv * sv);
    const double at = (sr - slope * sv) / k;
    // r^2 falls towards a rounded end.
    if (!(slope * direction < 0))
        return std::nullopt;
    const double end = -at / slope;
    const double found = direction < 0 ? s.top : s.bottom;
    return std::abs(end - found) <= count ? std::optional(end) : std::nullopt;
}

// The reading with a rounded end where its outline leads: cut there, or carried on to
// it as a paraboloid cap on the last slice.
Results with_end_at(const Slices &s, const std::vector<double> &radii, int direction, double end,
                    const ResultsOf &results_of) {
    const double found = direction < 0 ? s.top : s.bottom;
    const double beyond = (end - found) * direction;
    if (beyond <= 0)
        return direction < 0 ? results_of(radii, end, s.bottom) : results_of(radii, s.top, end);
    Results r = results_of(radii, s.top, s.bottom);
    const double rim = direction < 0 ? radii.front() : radii.back();
    r[HEIGHT] += beyond;
    r[VOLUME] += 0.5 * std::numbers::pi * rim * rim * beyond;
    // A paraboloid's side is about that of the cone of its height, and a disc's less.
    r[AREA] += std::numbers::pi * rim * (std::hypot(rim, beyond) - rim);
    return r;
}

} // namespace

std::optional<ResultCovariance> combined(const BudgetTerms &terms, bool side_on) {
    if (!terms.edge_noise)
        return std::nullopt;
    ResultCovariance c = *terms.edge_noise;
    add_shift(c, terms.blur);
    add_shift(c, terms.sharpening);
    c[DIAMETER][DIAMETER] += terms.blur_diameter * terms.blur_diameter;
    for (const Shift &h : terms.hypotheses)
        add_shift(c, h);
    if (side_on)
        for (const Shift &h : terms.side_on_hypotheses)
            add_shift(c, h);
    return c;
}

BudgetTerms outline_terms(const Slices &s, const std::vector<double> &radii, const EndCaps &caps,
                          const ResultsOf &results_of) {
    BudgetTerms terms;
    if (s.slices.empty())
        return terms;
    const Results given = results_of(radii, s.top, s.bottom);
    if (const std::optional<double> sigma = edge_scatter(s))
        terms.edge_noise = noise_covariance(s, radii, given, *sigma);
    terms.blur = blur_shift(s, radii, given, results_of);
    if (s.sharpening > 0)
        terms.sharpening =
            outline_shift(SHARPENED_PLACE * s.sharpening, s, radii, given, results_of);
    if (given[DIAMETER] > 0)
        terms.blur_diameter =
            std::sqrt(2.0) * EDGE_PLACE * std::max(s.blur, LEAST_BLUR) / given[DIAMETER];
    // Each side alone, about the axis.
    std::vector<double> left = radii, right = radii;
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
        const Slice &slice = s.slices[i];
        if (slice.left_found && slice.right_found && whole(slice)) {
            left[i] = std::max(0.0, s.axis_u - slice.left);
            right[i] = std::max(0.0, slice.right - s.axis_u);
        }
    }
    const Results by_left = results_of(left, s.top, s.bottom);
    const Results by_right = results_of(right, s.top, s.bottom);
    Shift sides{};
    for (std::size_t i = 0; i < sides.size(); ++i)
        sides[i] = given[i] > 0 ? 0.5 * (by_left[i] - by_right[i]) / given[i] : 0;
    terms.hypotheses.push_back(sides);
    // The outline without bumps of a few slices, as the diameter's smoothing sees it.
    terms.hypotheses.push_back(
        half_difference(results_of(running_mean(radii), s.top, s.bottom), given));
    // Where each rounded end lies: found on the axis, or where its outline leads.
    for (const int direction : {-1, 1})
        if (const std::optional<double> end = outline_end(s, radii, direction))
            terms.hypotheses.push_back(
                half_difference(with_end_at(s, radii, direction, *end, results_of), given));
    add_end_caps(terms, s, radii, caps, results_of);
    return terms;
}

void add_end_caps(BudgetTerms &terms, const Slices &s, const std::vector<double> &radii,
                  const EndCaps &caps, const ResultsOf &results_of) {
    // A flat end seen from above or below: its rim at the ellipse's middle, not its edge.
    // The cap's depth is where the outline has come out to 95 % of the side, which an
    // ellipse does at 1 - sqrt(1 - 0.95^2) of its half-axis.
    if (s.slices.empty() || (caps.top <= 0 && caps.bottom <= 0))
        return;
    const double half_axis = 1 / (1 - std::sqrt(1 - CAP_SIDE_SHARE * CAP_SIDE_SHARE));
    terms.side_on_hypotheses.push_back(half_difference(
        results_of(radii, s.top + half_axis * caps.top, s.bottom - half_axis * caps.bottom),
        results_of(radii, s.top, s.bottom)));
}

void add_shift(ResultCovariance &c, const Shift &shift) {
    for (std::size_t i = 0; i < shift.size(); ++i)
        for (std::size_t j = 0; j < shift.size(); ++j)
            c[i][j] += shift[i] * shift[j];
}

ResultCovariance in_real_units(const ResultCovariance &pixels, UnitFrom from,
                               double given_relative_u95) {
    // A given diameter scales the results by it over the one measured: each result's
    // relative change less its power of the diameter's.
    constexpr double POWERS[4] = {1, 1, 3, 2};
    ResultCovariance c = pixels;
    if (from == UnitFrom::Diameter) {
        std::array<std::array<double, 4>, 4> m{};
        for (std::size_t i = 0; i < 4; ++i) {
            m[i][i] = i == DIAMETER ? 0 : 1;
            if (i != DIAMETER)
                m[i][DIAMETER] = -POWERS[i];
        }
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 4; ++j) {
                double sum = 0;
                for (std::size_t k = 0; k < 4; ++k)
                    for (std::size_t l = 0; l < 4; ++l)
                        sum += m[i][k] * pixels[k][l] * m[j][l];
                c[i][j] = sum;
            }
    }
    const double u = 0.5 * given_relative_u95;
    add_shift(c, {POWERS[0] * u, POWERS[1] * u, POWERS[2] * u, POWERS[3] * u});
    return c;
}

double relative_u95(std::optional<double> u95, double value) {
    return u95 && *u95 > 0 && value > 0 ? *u95 / value : 0;
}

Shift camera_shift(double residual, const Results &p) {
    const double d = p[DIAMETER], h = p[HEIGHT];
    if (!(residual > 0) || !(d > 0) || !(h > 0) || !(p[VOLUME] > 0) || !(p[AREA] > 0))
        return {};
    // Moved out by r, a body's diameter and height grow by 2 r, its volume by r times its
    // surface, its surface as a cylinder's of that diameter and height does.
    const double area = 2 * std::numbers::pi * residual * (h + 2 * d);
    return {2 * residual / d, 2 * residual / h, residual * p[AREA] / p[VOLUME], area / p[AREA]};
}

double excess_miss(const FitMiss &fit) {
    const double excess = fit.miss * fit.miss - fit.edge_noise * fit.edge_noise;
    return excess > 0 && std::isfinite(excess) ? std::sqrt(excess) : 0;
}

void add_fit_miss(ResultCovariance &c, const FitMiss &fit, const Results &pixels) {
    const double excess = excess_miss(fit);
    add_shift(c, camera_shift(excess, pixels));
    if (pixels[DIAMETER] > 0)
        c[DIAMETER][DIAMETER] += 2 * excess * excess / (pixels[DIAMETER] * pixels[DIAMETER]);
    const double volume = pixels[VOLUME] > 0 ? fit.volume_sd / pixels[VOLUME] : 0;
    if (std::isfinite(volume))
        c[VOLUME][VOLUME] = std::max(c[VOLUME][VOLUME], volume * volume);
}

double volume_off_by_miss(const FitMiss &fit, const Results &pixels) {
    return 2 * std::abs(camera_shift(fit.miss, pixels)[VOLUME]);
}

ResultIntervals real_intervals(const std::optional<ResultCovariance> &pixels, const Results &real,
                               UnitFrom from, double given_relative_u95, const Shift &camera) {
    if (!pixels)
        return {};
    ResultCovariance c = *pixels;
    add_shift(c, camera);
    return half_widths(real, in_real_units(c, from, given_relative_u95));
}

ResultIntervals half_widths(const Results &values, const ResultCovariance &c) {
    std::array<std::optional<double>, 4> out;
    for (std::size_t i = 0; i < 4; ++i) {
        const double u95 = 2 * std::abs(values[i]) * std::sqrt(std::max(0.0, c[i][i]));
        if (std::isfinite(u95) && u95 > 0)
            out[i] = u95;
    }
    return {out[DIAMETER], out[HEIGHT], out[VOLUME], out[AREA]};
}

} // namespace kelvara::object
