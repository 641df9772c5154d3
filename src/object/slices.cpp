#include "slices.h"

#include "median.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara::object {

namespace {

// A profile runs HALF samples either side of the edge found at pixel level; its outer
// LEVEL_SAMPLES on each side give the background and object levels. HALF is well past
// the spread of a lens blur of a couple of pixels.
constexpr int HALF = 9;
constexpr int PROFILE = 2 * HALF + 1;
constexpr int LEVEL_SAMPLES = 5;
constexpr double MIN_CONTRAST = 8;
constexpr int LEVEL_SMOOTHING = 2; // slices either side in the running median of levels
constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
constexpr double ASLANT = 20 * CV_PI / 180; // rows this far from across the axis

// The object's outline at pixel level, slice by slice in the axis frame.
struct Initial {
    int first_v = 0;
    std::vector<double> left, right;
    int last_v() const { return first_v + int(left.size()) - 1; }
    bool has(int v) const { return v >= first_v && v <= last_v(); }
    double left_at(int v) const { return left[std::size_t(v - first_v)]; }
    double right_at(int v) const { return right[std::size_t(v - first_v)]; }
};

bool inside_spans(const ObjectParts &parts, cv::Point2d p) {
    const int x = int(std::lround(p.x));
    const int k = int(std::lround(p.y)) - parts.box.y;
    if (k < 0 || k >= int(parts.spans.size()))
        return false;
    const Span s = parts.spans[std::size_t(k)];
    return x >= s.left && x <= s.right;
}

// Each slice's outermost pixels of the object, walked along it from both sides.
void walk_slices(Initial &initial, const ObjectParts &parts, const Axis &axis) {
    const double reach = 0.5 * std::hypot(parts.box.width, parts.box.height) + 2;
    const cv::Point2d centre = axis.frame_of(
        {parts.box.x + 0.5 * (parts.box.width - 1), parts.box.y + 0.5 * (parts.box.height - 1)});
    for (std::size_t i = 0; i < initial.left.size(); ++i) {
        const double v = initial.first_v + double(i);
        double u = std::floor(centre.x - reach);
        while (u <= centre.x + reach && !inside_spans(parts, axis.at(u, v)))
            ++u;
        if (u > centre.x + reach)
            continue;
        initial.left[i] = u;
        u = std::ceil(centre.x + reach);
        while (!inside_spans(parts, axis.at(u, v)))
            --u;
        initial.right[i] = u;
    }
}

Initial initial_edges(const ObjectParts &parts, const Axis &axis) {
    std::vector<cv::Point2d> lefts, rights;
    int low = std::numeric_limits<int>::max();
    int high = std::numeric_limits<int>::min();
    for (std::size_t k = 0; k < parts.spans.size(); ++k) {
        const Span s = parts.spans[k];
        if (s.empty())
            continue;
        const double y = parts.box.y + double(k);
        lefts.push_back(axis.frame_of({double(s.left), y}));
        rights.push_back(axis.frame_of({double(s.right), y}));
        for (const cv::Point2d &f : {lefts.back(), rights.back()}) {
            low = std::min(low, int(std::lround(f.y)));
            high = std::max(high, int(std::lround(f.y)));
        }
    }
    Initial initial;
    initial.first_v = low;
    const auto n = std::size_t(high - low + 1);
    initial.left.assign(n, std::numeric_limits<double>::infinity());
    initial.right.assign(n, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        double &l = initial.left[std::size_t(std::lround(lefts[i].y) - low)];
        l = std::min(l, lefts[i].x);
        double &r = initial.right[std::size_t(std::lround(rights[i].y) - low)];
        r = std::max(r, rights[i].x);
    }
    // Rows aslant to the axis end on either side of it near the object's ends: there the
    // slices are walked in from both sides instead.
    if (std::abs(std::sin(axis.tilt)) > std::sin(ASLANT))
        walk_slices(initial, parts, axis);
    // A slice that no row end fell into takes the edges of its nearest neighbour.
    for (int pass = 0; pass < 2; ++pass) {
        double l = NONE, r = NONE;
        for (std::size_t step = 0; step < n; ++step) {
            const std::size_t i = pass == 0 ? step : n - 1 - step;
            const bool seen = initial.left[i] <= initial.right[i];
            if (seen) {
                l = initial.left[i];
                r = initial.right[i];
            } else if (!std::isnan(l)) {
                initial.left[i] = l;
                initial.right[i] = r;
            }
        }
    }
    return initial;
}

// Samples grey at the given points by linear interpolation, one profile of PROFILE
// points per row; *outside tells which points lie off the picture.
cv::Mat sample_profiles(const cv::Mat &grey, const std::vector<cv::Point2d> &points,
                        std::vector<char> *outside) {
    const int rows = int(points.size() / PROFILE);
    cv::Mat map_x(rows, PROFILE, CV_32F), map_y(rows, PROFILE, CV_32F);
    outside->assign(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const cv::Point2d p = points[i];
        map_x.at<float>(int(i / PROFILE), int(i % PROFILE)) = float(p.x);
        map_y.at<float>(int(i / PROFILE), int(i % PROFILE)) = float(p.y);
        (*outside)[i] =
            p.x < -1e-6 || p.y < -1e-6 || p.x > grey.cols - 1 + 1e-6 || p.y > grey.rows - 1 + 1e-6;
    }
    cv::Mat sampled, profiles;
    cv::remap(grey, sampled, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    sampled.convertTo(profiles, CV_32F);
    return profiles;
}

struct Levels {
    double background = NONE;
    double object = NONE;
};

// Levels of a profile that starts in the background; depth is how far in from the edge
// the object reaches (half the slice).
Levels profile_levels(const float *profile, int depth) {
    Levels levels;
    std::vector<double> values(profile, profile + LEVEL_SAMPLES);
    levels.background = median_of(values);
    const int far = std::min(HALF, depth);
    if (far < 1)
        return levels;
    const int near = std::max(1, far - LEVEL_SAMPLES + 1);
    values.assign(profile + HALF + near, profile + HALF + far + 1);
    levels.object = median_of(values);
    return levels;
}

// Fractional index where a profile that starts in the background crosses mid, the
// crossing nearest the profile's centre; NaN when there is none.
double crossing(const float *profile, double mid, int depth) {
    double best = NONE;
    const int last = HALF + std::min(HALF, std::max(1, depth)) - 1;
    for (int i = LEVEL_SAMPLES - 1; i <= last && i + 1 < PROFILE; ++i) {
        const double a = profile[i];
        const double b = profile[i + 1];
        if (!(a >= mid && b < mid))
            continue;
        const double at = i + (a - mid) / (a - b);
        if (std::isnan(best) || std::abs(at - HALF) < std::abs(best - HALF))
            best = at;
    }
    return best;
}

// Running median of the levels over neighbouring slices, which steadies them against
// noise, a speck in the background or a single odd row.
std::vector<Levels> steadied(const std::vector<Levels> &levels) {
    std::vector<Levels> out(levels.size());
    const auto n = std::ptrdiff_t(levels.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        std::vector<double> background, object;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - LEVEL_SMOOTHING);
             j <= std::min(n - 1, i + LEVEL_SMOOTHING); ++j) {
            background.push_back(levels[std::size_t(j)].background);
            object.push_back(levels[std::size_t(j)].object);
        }
        out[std::size_t(i)] = {median_of(background), median_of(object)};
    }
    return out;
}

struct EdgeFound {
    double at = NONE;     // fractional profile index
    double spread = NONE; // from a quarter to three quarters of the way, in samples
    bool cut = false;
    bool shadowed = false; // beside a shadow that was cut away
    Levels levels;
};

std::vector<EdgeFound> find_edges(const cv::Mat &profiles, const std::vector<char> &outside,
                                  const std::vector<int> &depths) {
    std::vector<Levels> raw(depths.size());
    for (std::size_t i = 0; i < depths.size(); ++i)
        raw[i] = profile_levels(profiles.ptr<float>(int(i)), depths[i]);
    const std::vector<Levels> levels = steadied(raw);
    std::vector<EdgeFound> found(depths.size());
    for (std::size_t i = 0; i < depths.size(); ++i) {
        // Cut when the object reaches the picture's border; an object a few pixels from it
        // has the border's own level as its background there.
        found[i].cut = outside[i * PROFILE + HALF - 1] != 0;
        const Levels l = found[i].levels = levels[i];
        if (found[i].cut || !(l.background - l.object >= MIN_CONTRAST))
            continue;
        const float *profile = profiles.ptr<float>(int(i));
        const double contrast = l.background - l.object;
        found[i].at = crossing(profile, l.background - 0.5 * contrast, depths[i]);
        found[i].spread = crossing(profile, l.background - 0.75 * contrast, depths[i]) -
                          crossing(profile, l.background - 0.25 * contrast, depths[i]);
    }
    return found;
}

// One end of the object along the axis: profiles along it from outside inwards, a few
// beside one another where the end is wide, averaged.
struct End {
    double v = NONE;
    bool cut = false;
};

End find_end(const cv::Mat &grey, const Axis &axis, const Initial &initial, int end_v,
             int direction, double axis_u) {
    const int inner_v = std::clamp(end_v - direction * HALF, initial.first_v, initial.last_v());
    const double width = initial.right_at(inner_v) - initial.left_at(inner_v);
    const int beside = width >= 12 ? 2 : 0;
    std::vector<cv::Point2d> points;
    for (int j = -beside; j <= beside; ++j)
        for (int i = 0; i < PROFILE; ++i)
            points.push_back(axis.at(axis_u + j, end_v + direction * (HALF - i)));
    std::vector<char> outside;
    const cv::Mat profiles = sample_profiles(grey, points, &outside);
    End end;
    // Cut when the end reaches the picture's border, as for the edges across.
    for (std::size_t row = 0; row < outside.size() / PROFILE; ++row)
        end.cut = end.cut || outside[row * PROFILE + HALF - 1] != 0;
    cv::Mat mean;
    cv::reduce(profiles, mean, 0, cv::REDUCE_AVG);
    const int depth = (initial.last_v() - initial.first_v) / 2;
    const Levels l = profile_levels(mean.ptr<float>(), depth);
    double at = NONE;
    if (!end.cut && l.background - l.object >= MIN_CONTRAST)
        at = crossing(mean.ptr<float>(), 0.5 * (l.background + l.object), depth);
    // Without a crossing the end is taken at the outline's last pixel's outer side.
    end.v = std::isnan(at) ? end_v + direction * 0.5 : end_v + direction * (HALF - at);
    return end;
}

void fill_missing_radii(std::vector<Slice> &slices, const std::vector<char> &known) {
    const auto n = std::ptrdiff_t(slices.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (known[std::size_t(i)])
            continue;
        std::ptrdiff_t before = i - 1, after = i + 1;
        while (before >= 0 && !known[std::size_t(before)])
            --before;
        while (after < n && !known[std::size_t(after)])
            ++after;
        double r = 0;
        if (before >= 0 && after < n) {
            const double f = double(i - before) / double(after - before);
            r = (1 - f) * slices[std::size_t(before)].radius +
                f * slices[std::size_t(after)].radius;
        } else if (before >= 0) {
            r = slices[std::size_t(before)].radius;
        } else if (after < n) {
            r = slices[std::size_t(after)].radius;
        }
        slices[std::size_t(i)].radius = r;
    }
}

// An edge beside a shadow that was cut away is no edge of the object: its slice is
// measured on its other side, as one cut by the picture's edge is.
void mark_shadowed(std::vector<EdgeFound> &lefts, std::vector<EdgeFound> &rights,
                   const Initial &initial, const Axis &axis, const cv::Mat &shadow, int scale) {
    auto in_shadow = [&](cv::Point2d p) {
        const int x = int(std::floor((p.x + 0.5) / scale));
        const int y = int(std::floor((p.y + 0.5) / scale));
        return x >= 0 && y >= 0 && x < shadow.cols && y < shadow.rows &&
               shadow.at<std::uint8_t>(y, x) != 0;
    };
    const int beyond = 2 * scale + 1;
    for (std::size_t k = 0; k < lefts.size(); ++k) {
        const int v = initial.first_v + int(k);
        for (auto [edge, u] : {std::pair{&lefts[k], std::round(initial.left_at(v)) - beyond},
                               std::pair{&rights[k], std::round(initial.right_at(v)) + beyond}}) {
            if (!in_shadow(axis.at(u, v)))
                continue;
            edge->cut = edge->shadowed = true;
            edge->at = NONE;
        }
    }
}

} // namespace

Slices measure_slices(const cv::Mat &grey, const ObjectParts &parts, const Axis &axis,
                      const cv::Mat &shadow) {
    const Initial initial = initial_edges(parts, axis);
    const int count = int(initial.left.size());

    // Profiles across both edges of every slice, background first.
    std::vector<cv::Point2d> points;
    std::vector<int> depths;
    points.reserve(std::size_t(2 * count * PROFILE));
    for (int k = 0; k < count; ++k) {
        const int v = initial.first_v + k;
        const double left = std::round(initial.left_at(v));
        const double right = std::round(initial.right_at(v));
        for (int i = 0; i < PROFILE; ++i)
            points.push_back(axis.at(left + (i - HALF), v));
        for (int i = 0; i < PROFILE; ++i)
            points.push_back(axis.at(right - (i - HALF), v));
        const int depth = int(std::floor((right - left) / 2));
        depths.push_back(depth);
        depths.push_back(depth);
    }
    std::vector<char> outside;
    const cv::Mat profiles = sample_profiles(grey, points, &outside);
    // Left and right profiles alternate; steady their levels separately.
    auto side = [&](int which) {
        cv::Mat rows(count, PROFILE, CV_32F);
        std::vector<char> off(std::size_t(count * PROFILE));
        std::vector<int> d(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            profiles.row(2 * k + which).copyTo(rows.row(k));
            std::copy_n(outside.begin() + std::ptrdiff_t((2 * k + which) * PROFILE), PROFILE,
                        off.begin() + std::ptrdiff_t(k * PROFILE));
            d[std::size_t(k)] = depths[std::size_t(2 * k + which)];
        }
        return find_edges(rows, off, d);
    };
    std::vector<EdgeFound> lefts = side(0);
    std::vector<EdgeFound> rights = side(1);
    if (!shadow.empty())
        mark_shadowed(lefts, rights, initial, axis, shadow, parts.scale);

    Slices result;
    // The axis through the middle of the whole slices, now at sub-pixel level.
    double middle_sum = 0;
    int whole = 0;
    for (int k = 0; k < count; ++k) {
        const int v = initial.first_v + k;
        if (std::isnan(lefts[std::size_t(k)].at) || std::isnan(rights[std::size_t(k)].at))
            continue;
        middle_sum += 0.5 * (std::round(initial.left_at(v)) + lefts[std::size_t(k)].at - HALF +
                             std::round(initial.right_at(v)) - rights[std::size_t(k)].at + HALF);
        ++whole;
    }
    const double axis_u = whole > 0 ? middle_sum / whole : axis.offset;
    result.axis_u = axis_u;

    const End top = find_end(grey, axis, initial, initial.first_v, -1, axis_u);
    const End bottom = find_end(grey, axis, initial, initial.last_v(), 1, axis_u);
    result.top = top.v;
    result.bottom = std::max(bottom.v, top.v);
    result.top_cut = top.cut;
    result.bottom_cut = bottom.cut;

    const int first = int(std::floor(result.top + 0.5));
    const int last = int(std::floor(result.bottom + 0.5));
    std::vector<char> known;
    bool any_whole = false;
    std::vector<double> object_levels;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            if (!std::isnan(e.at))
                object_levels.push_back(e.levels.object);
    result.object_level = median_of(object_levels);
    std::vector<double> contrasts;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            if (!std::isnan(e.at))
                contrasts.push_back(e.levels.background - e.levels.object);
    result.edge_contrast = median_of(contrasts);
    std::vector<double> spreads;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            spreads.push_back(e.spread);
    // A Gaussian blur of sigma s spreads an edge from a quarter to three quarters over
    // 1.349 s.
    const double spread = median_of(spreads);
    result.blur = std::isnan(spread) ? 0 : std::max(0.0, spread) / 1.349;
    for (int v = first; v <= last; ++v) {
        Slice s;
        s.v = v;
        s.coverage = std::min(v + 0.5, result.bottom) - std::max(v - 0.5, result.top);
        if (s.coverage <= 0)
            continue;
        bool measured = false;
        if (initial.has(v)) {
            const auto k = std::size_t(v - initial.first_v);
            const EdgeFound l = lefts[k];
            const EdgeFound r = rights[k];
            s.left_found = !std::isnan(l.at);
            s.right_found = !std::isnan(r.at);
            s.left =
                s.left_found ? std::round(initial.left_at(v)) + l.at - HALF : initial.left_at(v);
            s.right =
                s.right_found ? std::round(initial.right_at(v)) - r.at + HALF : initial.right_at(v);
            any_whole = any_whole || (!l.cut && !r.cut);
            if (s.left_found && s.right_found) {
                s.radius = 0.5 * (s.right - s.left);
                measured = true;
            } else if (l.cut && s.right_found) {
                s.radius = s.right - axis_u;
                ((l.shadowed ? result.shadow_side : result.free_side)) = true;
                measured = true;
            } else if (r.cut && s.left_found) {
                s.radius = axis_u - s.left;
                ((r.shadowed ? result.shadow_side : result.free_side)) = true;
                measured = true;
            } else if (l.cut && r.cut) {
                s.radius = 0.5 * (s.right - s.left);
                measured = true;
            }
        }
        // The partial slices at the ends take the radius of the whole slice inside them.
        measured = measured && s.coverage >= 1 - 1e-9;
        result.slices.push_back(s);
        known.push_back(measured);
    }
    fill_missing_radii(result.slices, known);
    for (Slice &s : result.slices)
        s.radius = std::max(0.0, s.radius);
    result.none_whole = !any_whole;
    return result;
}

} // namespace kelvara::object
