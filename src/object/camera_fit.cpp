#include "camera_fit.h"

#include "numerics.h"
#include "surface.h"
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace kelvara::object {

using tuning::AREA_SMOOTHING;
using tuning::CAP_SLOPE_SLACK;
using tuning::END_MARGIN;
using tuning::MIN_BIN_WEIGHT;
using tuning::MOST_SLOPE;
using tuning::MOST_TOUCH;
using tuning::RIM_LEAST_ROWS;
using tuning::RIM_MOST_MISS;
using tuning::RIM_RADIUS_POINTS;
using tuning::RIM_RADIUS_RANGE;
using tuning::RIM_ROW_SLACK;
using tuning::RIM_STRAYS_ONE_IN;
using tuning::ROUNDS;
using tuning::SLOPE_BINS;
using tuning::SLOPE_DAMPING;

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// The camera's frame has x across the picture, y down it and z along the optical axis.
// The object's frame at the aim point has h up the axis, w across it away from the
// camera and x as the camera's; a point of it shows at u = f x / z, v = f y / z.
class View {
public:
    explicit View(const Pinhole &camera)
        : f_(camera.focal)
        , d_(camera.distance)
        , c_(std::cos(camera.pitch))
        , s_(std::sin(camera.pitch)) {}

    // The ray through the picture's point (u, v), as its parts along x, up the axis and
    // away from the camera, for each unit of depth.
    struct Ray {
        double x, up, away;
    };
    Ray ray(double u, double v) const {
        const double x = u / f_;
        const double y = v / f_;
        return {x, -y * c_ - s_, -y * s_ + c_};
    }

    double focal() const { return f_; }
    double camera_height() const { return d_ * s_; } // above the aim point
    double axis_distance() const { return d_ * c_; } // of the lens from the axis
    double depth(double h, double w) const { return d_ - h * s_ + w * c_; }
    double v_of(double h, double w) const { return f_ * (-h * c_ - w * s_) / depth(h, w); }
    // The height at which a point w across the axis shows at v.
    double height_at(double v, double w) const {
        return -(v * d_ + w * (v * c_ + f_ * s_)) / (f_ * c_ - v * s_);
    }
    // Across the axis, where the plane of height h meets the ray through row v.
    double across_at(double v, double h) const {
        return (v * h * s_ - f_ * h * c_ - v * d_) / (v * c_ + f_ * s_);
    }

private:
    double f_, d_, c_, s_;
};

struct Touch {
    double h = NONE;     // height of the point where the ray touches the surface
    double r = NONE;     // its distance from the axis
    double depth = NONE; // from the lens along the optical axis
};

// Where the ray through a side point of the outline touches a surface of revolution
// whose radius grows by slope for each unit of height: the point of the ray where its
// distance from the axis, less the surface's radius at its height, is least.
Touch touch(const View &view, double u, double v, double slope) {
    const View::Ray d = view.ray(std::abs(u), v);
    const double p = d.x * d.x + d.away * d.away;
    // Near a pole the profile's slope runs away; a ray touches the surface no farther
    // than this from its nearest approach to the axis.
    const double k =
        std::clamp(slope * d.up, -MOST_TOUCH * std::sqrt(p), MOST_TOUCH * std::sqrt(p));
    const double room = p - k * k;
    if (!(room > 0) || !(d.away > 0))
        return {};
    const double w0 = view.axis_distance();
    const double r = w0 * d.x / std::sqrt(room);
    const double t = (w0 * d.away + k * r) / p;
    return {view.camera_height() + t * d.up, r, t};
}

// The profile: the mean radius of the side points in bins of one step of height.
struct Bins {
    double low = 0; // height of bin 0's lower edge
    double step = 0;
    std::vector<double> radii;

    int count() const { return int(radii.size()); }
    double high() const { return low + count() * step; }
    double centre(int i) const { return low + (i + 0.5) * step; }
    double index_of(double h) const { return (h - low) / step - 0.5; }
    double at(double h) const {
        const double x = std::clamp(index_of(h), 0.0, count() - 1.0);
        const int i = std::min(int(x), count() - 2);
        return i < 0 ? radii.front() : radii[i] + (x - i) * (radii[i + 1] - radii[i]);
    }
    // dr/dh between the neighbouring bins, however steep.
    double steepness_at(double h) const {
        const int i = std::clamp(int(std::lround(index_of(h))), 0, count() - 1);
        const int a = std::max(0, i - 1);
        const int b = std::min(count() - 1, i + 1);
        return b > a ? (radii[b] - radii[a]) / ((b - a) * step) : 0;
    }
    // dr/dh over a few bins: of the slopes below and above, the one nearer 0, and 0
    // when they differ in sign, so that a sharp edge of the profile (a bottle's
    // shoulder meeting its body) does not lend either side the other's slope.
    double slope_at(double h) const {
        const int i = std::clamp(int(std::lround(index_of(h))), 0, count() - 1);
        const int a = std::max(0, i - SLOPE_BINS);
        const int b = std::min(count() - 1, i + SLOPE_BINS);
        const double below = i > a ? (radii[i] - radii[a]) / ((i - a) * step) : NONE;
        const double above = b > i ? (radii[b] - radii[i]) / ((b - i) * step) : NONE;
        double slope = 0;
        if (std::isnan(below) || std::isnan(above))
            slope = std::isnan(below) ? (std::isnan(above) ? 0 : above) : below;
        else if (below * above > 0)
            slope = std::abs(below) < std::abs(above) ? below : above;
        return std::clamp(slope, -MOST_SLOPE, MOST_SLOPE);
    }
};

struct SidePoint {
    double u = 0;
    double v = 0;
    Touch touch;
    double slope = 0;
    bool rim = false; // the row shows the rim of a flat end, not the side
};

// More bins than a picture has rows many times over.
constexpr double MOST_BINS = 1 << 24;

bool make_bins(const std::vector<SidePoint> &points, double step, Bins &bins) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const SidePoint &p : points)
        if (!p.rim) {
            low = std::min(low, p.touch.h);
            high = std::max(high, p.touch.h);
        }
    if (!(high - low >= 2 * step))
        return false;
    bins.step = step;
    // Each point is shared between the two bins whose middles it lies between, by how
    // near it is to each: with whole bins, rows a bin apart (as a distant camera shows
    // them) would fall on the bins' edges, where rounding moves some a bin up or down.
    bins.low = low - 0.5 * step;
    // A step so small against the heights (from a distance near a double's largest) that
    // the bins could not be counted gives no fit, rather than a count out of range.
    const double count = std::floor((high - bins.low) / step) + 1;
    if (!(count <= MOST_BINS))
        return false;
    const int n = int(count);
    std::vector<double> sum(std::size_t(n), 0.0);
    std::vector<double> weight(std::size_t(n), 0.0);
    for (const SidePoint &p : points)
        if (!p.rim) {
            const double at = std::clamp(bins.index_of(p.touch.h), 0.0, n - 1.0);
            const int i = std::min(int(at), n - 1);
            const double f = at - i;
            sum[std::size_t(i)] += (1 - f) * p.touch.r;
            weight[std::size_t(i)] += 1 - f;
            if (i + 1 < n) {
                sum[std::size_t(i + 1)] += f * p.touch.r;
                weight[std::size_t(i + 1)] += f;
            }
        }
    bins.radii.assign(std::size_t(n), NONE);
    for (int i = 0; i < n; ++i)
        if (weight[std::size_t(i)] > MIN_BIN_WEIGHT)
            bins.radii[std::size_t(i)] = sum[std::size_t(i)] / weight[std::size_t(i)];
    // An empty bin, between rows that fell either side of it, takes their mean.
    for (int i = 0; i < n; ++i) {
        if (!std::isnan(bins.radii[std::size_t(i)]))
            continue;
        int a = i - 1, b = i + 1;
        while (b < n && std::isnan(bins.radii[std::size_t(b)]))
            ++b;
        const double before = a >= 0 ? bins.radii[std::size_t(a)] : bins.radii[std::size_t(b)];
        const double after = b < n ? bins.radii[std::size_t(b)] : before;
        bins.radii[std::size_t(i)] = before + (after - before) / (b - a);
    }
    bins.radii = median_of_three(bins.radii);
    return true;
}

// An end of the body: its height, and its rim's radius (the radius of the profile there).
struct End {
    double h = 0;
    double radius = 0;
    double rim_v = 0; // rows beyond this one show the rim, not the side
};

// The end, of the given radius, whose outermost point on the axis shows at v: the
// height at which the nearer or the farther point of its rim, whichever shows farther
// out, lies on that row.
End end_of(const View &view, double radius, double slope, double v, bool top) {
    End end;
    end.radius = radius;
    const double near = view.height_at(v, -radius);
    const double far = view.height_at(v, radius);
    end.h = top ? std::min(near, far) : std::max(near, far);
    // The side's outline ends where the ray touches the rim's circle.
    const double w =
        -radius * (radius - slope * (end.h - view.camera_height())) / view.axis_distance();
    end.rim_v = view.v_of(end.h, w);
    return end;
}

// How far the rim's ellipse reaches across the axis on row v: the point of the rim's
// circle on that row.
double rim_across(const View &view, const End &end, double v) {
    const double w = view.across_at(v, end.h);
    if (!(std::abs(w) < end.radius))
        return 0;
    const double x = std::sqrt(end.radius * end.radius - w * w);
    return view.focal() * x / view.depth(end.h, w);
}

// The distance of the point (u, v) from the rim's ellipse, square to it: where the
// ellipse runs nearly along the rows, a small step down them is a long one across.
double rim_miss(const View &view, const End &end, double u, double v) {
    const double across = rim_across(view, end, v);
    const double step = 0.25;
    const double slope =
        (rim_across(view, end, v + step) - rim_across(view, end, v - step)) / (2 * step);
    return (std::abs(u) - across) / std::sqrt(1 + slope * slope);
}

// The widest radius, carried to the ends where the body is widest there.
double widest_radius(const Bins &bins, const End &bottom, const End &top) {
    const int n = bins.count();
    const int first = std::min(n - 1, END_MARGIN);
    return object::widest_radius(bins.radii, first, std::max(first, n - 1 - END_MARGIN),
                                 bins.index_of(bottom.h), bins.index_of(top.h));
}

// Pappus: the surface swept by the profile from the axis at the bottom, up the side and
// back to the axis at the top.
double surface_area(const Bins &bins, const End &bottom, const End &top) {
    // Smoothed a little: the noise of the edges would lengthen the profile.
    std::vector<cv::Point2d> profile{{0, bottom.h}, {bottom.radius, bottom.h}};
    const int n = bins.count();
    for (int i = 0; i < n; ++i)
        profile.emplace_back(parabola_value(bins.radii, std::max(0, i - AREA_SMOOTHING),
                                            std::min(n - 1, i + AREA_SMOOTHING), i),
                             bins.centre(i));
    profile.emplace_back(top.radius, top.h);
    profile.emplace_back(0, top.h);
    return revolved_area(profile);
}

double body_volume(const Bins &bins, const End &bottom, const End &top) {
    double sum = 0;
    for (const double r : bins.radii)
        sum += r * r * bins.step;
    sum += bottom.radius * bottom.radius * (bins.low - bottom.h);
    sum += top.radius * top.radius * (top.h - bins.high());
    return std::numbers::pi * sum;
}

// Whether the rows at one end of the outline show the rim of a flat end, and which:
// order holds the points from that end inwards. A rim of radius R, seen at the end's
// row, covers the rows out to where the side's outline meets it; the outermost points
// show it when, with R the side's radius just inside them, they are exactly those rows
// and lie on its ellipse. The widest such rim is the end's; none: a rounded or pointed
// end, whose rows are all side.
struct Rim {
    int points = 0; // from the end, that show the rim
    End end;
};

// The median of the radius and height of the flat touches of order[first, first + count).
cv::Point2d median_touch(const std::vector<Touch> &flat, const std::vector<int> &order, int first,
                         int count) {
    std::vector<double> r, h;
    for (int k = first; k < first + count; ++k) {
        r.push_back(flat[std::size_t(order[std::size_t(k)])].r);
        h.push_back(flat[std::size_t(order[std::size_t(k)])].h);
    }
    std::nth_element(r.begin(), r.begin() + count / 2, r.end());
    std::nth_element(h.begin(), h.begin() + count / 2, h.end());
    return {r[std::size_t(count / 2)], h[std::size_t(count / 2)]};
}

// The root mean square of the squares but for the worst one in RIM_STRAYS_ONE_IN, and the
// worst one of six or more: a few stray points (where a shadow was cut off the outline, or
// the dark crevice where a base meets the floor widens its last row) do not hide the rim
// the rest lie on.
double trimmed_rms(std::vector<double> squares) {
    const int n = int(squares.size());
    const int kept = n - std::max(n / RIM_STRAYS_ONE_IN, n >= 6 ? 1 : 0);
    std::nth_element(squares.begin(), squares.begin() + (kept - 1), squares.end());
    return std::sqrt(std::accumulate(squares.begin(), squares.begin() + kept, 0.0) / kept);
}

// flat: where each point's ray touches a surface of no slope, which every point has.
Rim find_rim(const View &view, const std::vector<SidePoint> &points, const std::vector<Touch> &flat,
             const std::vector<int> &order, double end_v, bool top) {
    const auto outward = [&](double v) { return top ? -v : v; };
    const int n = int(order.size());
    Rim best;
    double most_across = 0;
    for (const SidePoint &p : points)
        most_across = std::max(most_across, std::abs(p.u));
    int rows = 0;
    for (int j = 1; j + 2 * RIM_RADIUS_POINTS < n; ++j) {
        const SidePoint &inner = points[std::size_t(order[std::size_t(j)])];
        const SidePoint &outer = points[std::size_t(order[std::size_t(j - 1)])];
        if (j == 1 || std::abs(outer.v - points[std::size_t(order[std::size_t(j - 2)])].v) > 0.5)
            ++rows;
        if (rows < RIM_LEAST_ROWS)
            continue;
        if (std::abs(inner.v - end_v) > most_across)
            break;
        const cv::Point2d near = median_touch(flat, order, j, RIM_RADIUS_POINTS);
        const cv::Point2d next =
            median_touch(flat, order, j + RIM_RADIUS_POINTS, RIM_RADIUS_POINTS);
        const double slope = next.y != near.y ? (next.x - near.x) / (next.y - near.y) : 0;
        const End end = end_of(view, near.x, slope, end_v, top);
        // The rim's rows end between the last point outside and the first inside.
        if (outward(outer.v) < outward(end.rim_v) - RIM_ROW_SLACK ||
            outward(inner.v) > outward(end.rim_v) + RIM_ROW_SLACK)
            continue;
        // The rim's radius that puts its ellipse through these points.
        const auto miss = [&](double radius) {
            const End e = end_of(view, radius, slope, end_v, top);
            std::vector<double> left, right;
            for (int i = 0; i < j; ++i) {
                const SidePoint &p = points[std::size_t(order[std::size_t(i)])];
                const double off = rim_miss(view, e, p.u, p.v);
                (p.u < 0 ? left : right).push_back(off * off);
            }
            // The first rows after a shadow cut off one side may stray on that side.
            if (int(left.size()) < RIM_LEAST_ROWS || int(right.size()) < RIM_LEAST_ROWS) {
                left.insert(left.end(), right.begin(), right.end());
                return trimmed_rms(left);
            }
            return std::min(trimmed_rms(left), trimmed_rms(right));
        };
        const double radius =
            golden_section_least(miss, (1 - RIM_RADIUS_RANGE) * near.x,
                                 (1 + RIM_RADIUS_RANGE) * near.x, 1e-6 * RIM_RADIUS_RANGE * near.x);
        const End fitted = end_of(view, radius, slope, end_v, top);
        if (miss(radius) <= RIM_MOST_MISS &&
            outward(outer.v) >= outward(fitted.rim_v) - RIM_ROW_SLACK &&
            outward(inner.v) <= outward(fitted.rim_v) + RIM_ROW_SLACK)
            best = {j, fitted};
    }
    return best;
}

// A rounded end: the outline's last rows touch it short of its pole, and the ray along
// the axis to the end's row grazes it; the rest is hidden behind. It is taken to go on
// as the sphere, centred on the axis, through the profile's last radius and touching
// that ray, and is added to the bins; without such a sphere, the end is flat.
End rounded_end(const View &view, Bins &bins, double end_v, bool top) {
    const View::Ray ray = view.ray(0, end_v);
    const double radius = top ? bins.radii.back() : bins.radii.front();
    const double from = top ? bins.high() : bins.low;
    // The ray in the plane of the axis and the lens: from (camera height, -axis distance)
    // along (up, away). A centre c on the axis is as far from it, squared, as
    // ((c - hc) away - w0 up)^2 / n2, and from the profile's last point as
    // (from - c)^2 + radius^2.
    const double up = ray.up, away = ray.away, n2 = up * up + away * away;
    const double hc = view.camera_height(), w0 = view.axis_distance();
    const double k = w0 * up + hc * away;
    const double a = away * away / n2 - 1;
    const double b = -2 * away * k / n2 + 2 * from;
    const double c = k * k / n2 - from * from - radius * radius;
    const double room = b * b - 4 * a * c;
    End end = end_of(view, radius, 0, end_v, top);
    if (!(room >= 0) || a == 0)
        return end;
    double centre = NONE;
    for (const double root : {(-b + std::sqrt(room)) / (2 * a), (-b - std::sqrt(room)) / (2 * a)})
        if (std::isnan(centre) || std::abs(root - from) < std::abs(centre - from))
            centre = root;
    const double sphere = std::sqrt((from - centre) * (from - centre) + radius * radius);
    const double pole = top ? centre + sphere : centre - sphere;
    if (!(top ? pole >= from : pole <= from) || std::abs(pole - from) > sphere)
        return end;
    // The sphere must carry the profile on as it runs: a flat end seen edge on, whose rim
    // shows on no row, would otherwise be rounded off in the last pixel.
    const double sphere_slope = radius > 0 ? (centre - from) / radius : NONE;
    const double own_slope = bins.steepness_at(top ? bins.high() : bins.low);
    if (!(std::abs(sphere_slope - own_slope) <= CAP_SLOPE_SLACK * (1 + std::abs(own_slope))))
        return end;
    const int added = int(std::floor(std::abs(pole - from) / bins.step));
    for (int i = 0; i < added; ++i) {
        const double h = top ? from + (i + 0.5) * bins.step : from - (i + 0.5) * bins.step;
        const double r = std::sqrt(std::max(0.0, sphere * sphere - (h - centre) * (h - centre)));
        if (top) {
            bins.radii.push_back(r);
        } else {
            bins.radii.insert(bins.radii.begin(), r);
            bins.low -= bins.step;
        }
    }
    end.h = pole;
    end.radius = 0;
    return end;
}

// Whether the whole body lies before the lens, its ends the right way round and with a
// size: a distance shorter than the body's own depth turns its rays back on themselves,
// and the profile they give runs backwards.
bool in_front_of(const View &view, const Bins &bins, const End &bottom, const End &top) {
    if (!(top.h > bottom.h) || !(body_volume(bins, bottom, top) > 0))
        return false;
    for (int i = 0; i < bins.count(); ++i)
        if (!(view.depth(bins.centre(i), -bins.radii[std::size_t(i)]) > 0))
            return false;
    return view.depth(bottom.h, -bottom.radius) > 0 && view.depth(top.h, -top.radius) > 0;
}

BodyFit failed(const char *why) {
    BodyFit fit;
    fit.failure = why;
    return fit;
}

} // namespace

BodyFit fit_body(const AxisOutline &outline, const Pinhole &camera) {
    if (!(camera.focal > 0) || !(camera.distance > 0) || !(std::abs(camera.pitch) < CV_PI / 2))
        return failed("the camera's focal length, distance and pitch do not make a view");
    const View view(camera);
    std::vector<SidePoint> points;
    for (const auto *side : {&outline.left, &outline.right})
        for (const cv::Point2d &p : *side)
            points.push_back({p.x, p.y, {}, 0, false});
    if (points.size() < 6)
        return failed("too few points of the outline");
    // One bin a pixel at the aim point.
    const double step = camera.distance / camera.focal;
    std::vector<int> downwards(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        downwards[i] = int(i);
    std::sort(downwards.begin(), downwards.end(),
              [&](int a, int b) { return points[std::size_t(a)].v < points[std::size_t(b)].v; });
    const std::vector<int> upwards(downwards.rbegin(), downwards.rend());
    std::vector<Touch> flat;
    for (const SidePoint &p : points) {
        flat.push_back(touch(view, p.u, p.v, 0));
        if (std::isnan(flat.back().r))
            return failed("no surface seen from that distance gives the outline");
    }
    const Rim top_rim = find_rim(view, points, flat, downwards, outline.top, true);
    const Rim bottom_rim = find_rim(view, points, flat, upwards, outline.bottom, false);
    for (int i = 0; i < top_rim.points; ++i)
        points[std::size_t(downwards[std::size_t(i)])].rim = true;
    for (int i = 0; i < bottom_rim.points; ++i)
        points[std::size_t(upwards[std::size_t(i)])].rim = true;
    Bins bins;
    End top, bottom;
    for (int round = 0; round < ROUNDS; ++round) {
        for (SidePoint &p : points) {
            p.touch = touch(view, p.u, p.v, p.slope);
            if (std::isnan(p.touch.r))
                return failed("no surface seen from that distance gives the outline");
        }
        // A side point that touches beyond a flat end's rim shows the rim after all.
        for (SidePoint &p : points)
            p.rim = p.rim || (top_rim.points > 0 && p.touch.h > top_rim.end.h) ||
                    (bottom_rim.points > 0 && p.touch.h < bottom_rim.end.h);
        if (!make_bins(points, step, bins))
            return failed("the outline's sides are too short");
        top = top_rim.points > 0
                  ? top_rim.end
                  : end_of(view, bins.radii.back(), bins.slope_at(bins.high()), outline.top, true);
        bottom = bottom_rim.points > 0 ? bottom_rim.end
                                       : end_of(view, bins.radii.front(), bins.slope_at(bins.low),
                                                outline.bottom, false);
        top.h = std::max(top.h, bins.high());
        bottom.h = std::min(bottom.h, bins.low);
        for (SidePoint &p : points)
            // Part of the way to the new slope: near a pole, where the points' heights run
            // against their rows', the full step swings to and fro.
            p.slope = (1 - SLOPE_DAMPING) * p.slope + SLOPE_DAMPING * bins.slope_at(p.touch.h);
    }
    // The residual is of the outline's points against the profile they gave; the hidden
    // part of a rounded end is added after.
    const Bins seen = bins;
    double squares = 0;
    for (const SidePoint &p : points) {
        double miss = 0;
        if (p.rim) {
            const End &end = p.v < 0.5 * (outline.top + outline.bottom) ? top : bottom;
            miss = rim_miss(view, end, p.u, p.v);
        } else {
            // Square to the profile, which near a pole runs nearly across the axis.
            const double slope = seen.steepness_at(p.touch.h);
            miss = (p.touch.r - seen.at(p.touch.h)) / std::sqrt(1 + slope * slope) * camera.focal /
                   p.touch.depth;
        }
        squares += miss * miss;
    }
    if (top_rim.points == 0)
        top = rounded_end(view, bins, outline.top, true);
    if (bottom_rim.points == 0)
        bottom = rounded_end(view, bins, outline.bottom, false);
    if (!in_front_of(view, bins, bottom, top))
        return failed("the camera is closer than the object: no body of revolution seen from "
                      "that distance gives the outline");
    BodyFit fit;
    fit.fitted = true;
    fit.diameter = 2 * widest_radius(bins, bottom, top);
    fit.height = top.h - bottom.h;
    fit.volume = body_volume(bins, bottom, top);
    fit.area = surface_area(bins, bottom, top);
    fit.residual = std::sqrt(squares / double(points.size()));
    return fit;
}

} // namespace kelvara::object
