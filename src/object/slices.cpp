#include "slices.h"

#include "numerics.h"
#include "transfer.h"
#include "tuning.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kelvara::object {

using tuning::ASKEW_REACH;
using tuning::ASKEW_SLOPE;
using tuning::ASLANT;
using tuning::DEPARTURE_REACH;
using tuning::EDGE_FIT_SAMPLES;
using tuning::END_BESIDE;
using tuning::END_SIDES_SHARE;
using tuning::END_WIDE;
using tuning::FAINT_SHARE;
using tuning::FRINGE_AGREEMENT;
using tuning::FRINGE_SLACK;
using tuning::FRINGE_SMOOTHING;
using tuning::HALF;
using tuning::HALO_REACH;
using tuning::LEAST_CONTRAST;
using tuning::LEAST_SOFT_SPREAD;
using tuning::LEVEL_SAMPLES;
using tuning::LEVEL_SMOOTHING;
using tuning::LIFT_SHARE;
using tuning::LIGHTER_STEPS;
using tuning::NOISE_SPREADS;
using tuning::REACH_PAST_BLUR;
using tuning::RIM_BODY_SHARE;
using tuning::SHADOW_BEYOND;
using tuning::SHIFT;
using tuning::SHIFTED_DEPTH;
using tuning::SHIFTS;
using tuning::SOFT_SIDE;
using tuning::SOFT_SPREADS;

namespace {

constexpr int PROFILE = 2 * HALF + 1;

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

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

// Whether a point of the full picture lies on one of the object's own dark parts, as the
// reduced picture holds them: unlike its rows, filled between their outermost pixels,
// they leave out the background in a notch of its outline.
class OnParts {
public:
    explicit OnParts(const ObjectParts &parts)
        : parts_(parts)
        , kept_(std::size_t(parts.stats.rows), 1) {
        kept_[0] = 0;
        for (const int label : parts.left_out_labels)
            kept_[std::size_t(label)] = 0;
    }
    bool operator()(cv::Point2d p) const {
        const int x = int(std::floor((p.x + 0.5) / parts_.scale));
        const int y = int(std::floor((p.y + 0.5) / parts_.scale));
        if (x < 0 || y < 0 || x >= parts_.labels.cols || y >= parts_.labels.rows)
            return false;
        return kept_[std::size_t(parts_.labels.at<int>(y, x))] != 0;
    }

private:
    const ObjectParts &parts_;
    std::vector<char> kept_;
};

// Each slice's outermost pixels of the object, walked along it from both sides.
void walk_slices(Initial &initial, const ObjectParts &parts, const Axis &axis) {
    const OnParts on_parts(parts);
    const auto inside = [&](cv::Point2d p) { return inside_spans(parts, p) && on_parts(p); };
    const double reach = 0.5 * std::hypot(parts.box.width, parts.box.height) + 2;
    const cv::Point2d centre = axis.frame_of(
        {parts.box.x + 0.5 * (parts.box.width - 1), parts.box.y + 0.5 * (parts.box.height - 1)});
    for (std::size_t i = 0; i < initial.left.size(); ++i) {
        const double v = initial.first_v + double(i);
        double u = std::floor(centre.x - reach);
        while (u <= centre.x + reach && !inside(axis.at(u, v)))
            ++u;
        if (u > centre.x + reach)
            continue;
        initial.left[i] = u;
        u = std::ceil(centre.x + reach);
        while (!inside(axis.at(u, v)))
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
    // Without a slice that has both edges, a slice keeps the one it has.
    for (std::size_t i = 0; i < n; ++i) {
        if (initial.left[i] <= initial.right[i])
            continue;
        if (std::isfinite(initial.left[i]))
            initial.right[i] = initial.left[i];
        else if (std::isfinite(initial.right[i]))
            initial.left[i] = initial.right[i];
        else
            initial.left[i] = initial.right[i] = lefts.front().x;
    }
    return initial;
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
// crossing nearest the profile's centre, or with first the one nearest the background;
// NaN when there is none.
double crossing(const float *profile, double mid, int depth, bool first = false) {
    double best = NONE;
    const int last = HALF + std::min(HALF, std::max(1, depth)) - 1;
    for (int i = LEVEL_SAMPLES - 1; i <= last && i + 1 < PROFILE; ++i) {
        const double a = profile[i];
        const double b = profile[i + 1];
        if (!(a >= mid && b < mid))
            continue;
        const double at = i + (a - mid) / (a - b);
        if (first)
            return at;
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

// The spread of the background's levels on the profiles (noise, grain), robustly: the
// median over the profiles of each one's deviation about its own background level.
double background_spread(const cv::Mat &profiles) {
    std::vector<double> spreads;
    for (int r = 0; r < profiles.rows; ++r) {
        const float *profile = profiles.ptr<float>(r);
        std::vector<double> values(profile, profile + LEVEL_SAMPLES);
        const double middle = median_of(values);
        for (double &v : values)
            v = std::abs(v - middle);
        spreads.push_back(1.4826 * median_of(values));
    }
    const double spread = median_of(spreads);
    return std::isnan(spread) ? 0 : spread;
}

// The least difference of light between object and background that is taken for an edge.
struct Contrast {
    const Transfer *transfer = nullptr;
    double spread = 0;
    bool lit_sides = false; // a side lighter than the background is the object's
    double least(double background) const {
        return std::max(LEAST_CONTRAST * transfer->step_at(background), NOISE_SPREADS * spread);
    }
    bool enough(const Levels &l) const { return l.background - l.object >= least(l.background); }
    // The object lighter than the background here, by as clear a step: a side lit
    // lighter than the background behind it.
    bool lighter(const Levels &l) const { return l.object - l.background >= least(l.background); }
};

// Where a profile that starts in the background rises through mid, as crossing.
double rising_crossing(const float *profile, double mid, int depth) {
    std::array<float, PROFILE> negative;
    std::transform(profile, profile + PROFILE, negative.begin(), [](float x) { return -x; });
    return crossing(negative.data(), -mid, depth);
}

struct EdgeFound {
    double at = NONE;     // fractional profile index
    bool lighter = false; // found where a reflection lighter than the background begins
    double rise = NONE;   // where that reflection rises, as a fractional profile index
    double spread = NONE; // from a quarter to three quarters of the way, in samples
    bool cut = false;
    bool shadowed = false;     // beside a shadow that was cut away
    bool short_fringe = false; // a fringe that runs on past the profile's start
    double fringe = NONE;      // a faint fringe's own width on this slice
    double steady = NONE;      // that width steadied over the neighbouring slices, as placed
    bool lit = false;          // the object lighter than the background here (a lit side)
    Levels levels;
};

// Running median over neighbouring slices, reach either side.
std::vector<double> steadied(const std::vector<double> &values, int reach = LEVEL_SMOOTHING) {
    std::vector<double> out(values.size());
    const auto n = std::ptrdiff_t(values.size());
    for (std::ptrdiff_t i = 0; i < n; ++i)
        out[std::size_t(i)] = median_of({values.begin() + std::max<std::ptrdiff_t>(0, i - reach),
                                         values.begin() + std::min(n, i + reach + 1)});
    return out;
}

// The lightest light of a profile past its background samples, within the object.
double lightest(const float *profile, int depth) {
    const int last = std::min(PROFILE - 1, HALF + std::max(1, depth));
    return *std::max_element(profile + LEVEL_SAMPLES, profile + last + 1);
}

// The rim of an object lighter than its background (a reflection there): where the
// profile first rises through the mid level between the background and the reflection,
// and where a dark fringe before it, by at least faint, falls through the mid level
// between the background and that fringe (the rise itself without a fringe); clear when
// the fringe is darker than the background by at least clear. NaN when the profile falls
// through body before it rises: the reflection lies inside the object, past its edge.
// Index of the darkest sample past the background samples, up to and including last.
int darkest_at(const float *profile, int last) {
    return int(std::min_element(profile + LEVEL_SAMPLES - 1, profile + last + 1) - profile);
}

// Where the dark run that holds the sample at darkest begins, falling through mid: a
// JPEG's ringing dip beside a thin fringe, parted from it by lighter samples, is not
// part of it.
double fringe_start(const float *profile, double mid, int darkest) {
    int i = darkest;
    while (i >= LEVEL_SAMPLES && profile[i - 1] < mid)
        --i;
    if (i < LEVEL_SAMPLES)
        return NONE;
    const double a = profile[i - 1];
    const double b = profile[i];
    return i - 1 + (a - mid) / (a - b);
}

struct LighterRim {
    double rise = NONE;
    double outer = NONE;
    bool clear = false;
    bool short_of_background = false; // the fringe runs on into the background samples
};

// A picture's sharpening sets a band lighter than the background outside an edge and one
// darker than the object inside it, alike in the picture's own levels (an unsharp mask is
// antisymmetric about the edge); a reflection on a shiny rim sets only the lighter one, a
// matte object neither. Each band's depth, as a part of the step between the levels.
struct Bands {
    double lighter = NONE, darker = NONE;
    double gap = NONE; // from the lighter band's peak to the darker one's trough, pixels
};

Bands bands_beside(const float *profile, const Levels &l, int depth, const Transfer &transfer) {
    // The edge lies near the profile's middle: the lighter band before it, the darker
    // one after it.
    const int last = std::min({PROFILE - 1, HALF + std::max(1, depth), HALF + HALO_REACH});
    const float *peak = std::max_element(profile + LEVEL_SAMPLES, profile + HALF + 2);
    const float *trough = std::min_element(profile + HALF - 1, profile + last + 1);
    const double background = transfer.level_of(l.background);
    const double object = transfer.level_of(l.object);
    const double step = background - object;
    if (!(step > 0))
        return {};
    return {(transfer.level_of(*peak) - background) / step,
            (object - transfer.level_of(*trough)) / step, double(trough - peak)};
}

// The level below which a reflection at the rim has fallen into the object's body: most
// of the way from the background down to it.
double rim_body(const Levels &l, double body) {
    return l.background - RIM_BODY_SHARE * (l.background - body);
}

// How far above the background a reflection at the rim rises, at the least: a clear step,
// and a part of the object's own step below it.
double reflection_lift(const Contrast &contrast, const Levels &l, double body) {
    return std::max(LIGHTER_STEPS * contrast.least(l.background),
                    LIFT_SHARE * (l.background - body));
}

bool shows_sharpening(const Bands &b) {
    return b.lighter >= tuning::HALO_LEAST && b.darker >= tuning::HALO_MIRROR * b.lighter;
}

LighterRim lighter_rim(const float *profile, double background, double peak, double body,
                       double faint, double clear, int depth) {
    const int last = HALF + std::min(HALF, std::max(1, depth)) - 1;
    const double mid = 0.5 * (background + peak);
    double darkest = background;
    int rise = -1;
    for (int i = LEVEL_SAMPLES - 1; i <= last && i + 1 < PROFILE; ++i) {
        darkest = std::min(darkest, double(profile[i]));
        if (darkest < body)
            return {};
        if (profile[i] < mid && profile[i + 1] >= mid) {
            rise = i;
            break;
        }
    }
    if (rise < 0)
        return {};
    LighterRim rim;
    rim.rise = rise + (mid - profile[rise]) / (profile[rise + 1] - profile[rise]);
    rim.outer = rim.rise;
    rim.clear = background - darkest >= clear;
    if (background - darkest >= faint) {
        const double start =
            fringe_start(profile, 0.5 * (background + darkest), darkest_at(profile, rise));
        rim.outer = std::min(rim.rise, start);
        // Only a clear fringe: a faint one's start is lost in the grain anyway.
        rim.short_of_background = rim.clear && std::isnan(start);
    }
    return rim;
}

// Where a profile first leaves the background by a quarter of the step to the object.
double departure(const float *profile, const Levels &l, int depth) {
    return crossing(profile, l.background - 0.25 * (l.background - l.object), depth, true);
}

// How far a profile's edge is spread, as the sigma of a Gaussian, from its outermost
// part alone: from a tenth of the step to its departure. Further in, a shiny object's
// rim or its shading changes the light.
double outer_spread(const float *profile, const Levels &l, int depth) {
    const double step = l.background - l.object;
    return (departure(profile, l, depth) -
            crossing(profile, l.background - 0.1 * step, depth, true)) /
           0.6071;
}

// How far past its departure from the background an edge of this spread has left its
// blur behind.
double reach_past_departure(double spread) {
    return REACH_PAST_BLUR + DEPARTURE_REACH * (std::isnan(spread) ? 0 : std::max(0.0, spread));
}

// The object's light at the edge itself: the line through the profile just past the
// edge's blur, carried back to the edge. A glossy object brightens towards its rim, where
// it mirrors the background at a grazing angle; its light a few pixels further in would
// put the mid level, and so the edge, inside the object.
double light_at_edge(const float *profile, double at, double reach, int depth) {
    if (!(at >= 0 && at + reach < PROFILE))
        return NONE;
    const int from = int(std::ceil(at + reach));
    const int to = std::min({from + EDGE_FIT_SAMPLES - 1, PROFILE - 1, HALF + depth});
    if (to - from < 2)
        return NONE;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = from; i <= to; ++i) {
        const double x = i - at;
        n += 1, sx += x, sy += profile[i], sxx += x * x, sxy += x * profile[i];
    }
    return (sy * sxx - sx * sxy) / (n * sxx - sx * sx);
}

// The edges of one side from its profiles; band_gap, where the side is sharpened, the
// typical gap between the bands either side of its edges, else NaN.
std::vector<EdgeFound> find_edges(const cv::Mat &profiles, const std::vector<char> &outside,
                                  const std::vector<int> &depths, const Contrast &contrast,
                                  double &band_gap) {
    std::vector<Levels> raw(depths.size());
    for (std::size_t i = 0; i < depths.size(); ++i)
        raw[i] = profile_levels(profiles.ptr<float>(int(i)), depths[i]);
    const std::vector<Levels> levels = steadied(raw);
    // The object's own level on this side: where a wide reflection lies at the rim, the
    // profiles across it do not reach it.
    std::vector<double> bodies;
    for (const Levels &l : levels)
        if (contrast.enough(l))
            bodies.push_back(l.object);
    const double body = median_of(bodies);
    // This side's edges are sharpened when most of them have both bands, the darker one
    // nearly as deep as the lighter: their edges are then where the light falls from the
    // one to the other, as any edge's, against the levels beyond both.
    std::vector<double> lighter, darker, gaps;
    for (std::size_t i = 0; i < depths.size(); ++i) {
        if (!contrast.enough(levels[i]) || outside[i * PROFILE + HALF - 1])
            continue;
        const Bands b =
            bands_beside(profiles.ptr<float>(int(i)), levels[i], depths[i], *contrast.transfer);
        lighter.push_back(b.lighter);
        darker.push_back(b.darker);
        gaps.push_back(b.gap);
    }
    const bool sharpened = shows_sharpening({median_of(lighter), median_of(darker)});
    std::vector<EdgeFound> found(depths.size());
    band_gap = sharpened ? median_of(gaps) : NONE;
    std::vector<double> rises(depths.size(), NONE), fringes(depths.size(), NONE);
    for (std::size_t i = 0; i < depths.size(); ++i) {
        // Cut when the object reaches the picture's border; an object a few pixels from it
        // has the border's own level as its background there.
        found[i].cut = outside[i * PROFILE + HALF - 1] != 0;
        const Levels l = found[i].levels = levels[i];
        if (found[i].cut)
            continue;
        const float *profile = profiles.ptr<float>(int(i));
        // The object itself lighter than the background beside it, well in past the
        // edge, not a reflection on its rim: the edge is where the light rises halfway.
        if (contrast.lit_sides && contrast.lighter(l)) {
            const double step = l.object - l.background;
            found[i].lit = true;
            found[i].at = rising_crossing(profile, l.background + 0.5 * step, depths[i]);
            found[i].spread = rising_crossing(profile, l.background + 0.75 * step, depths[i]) -
                              rising_crossing(profile, l.background + 0.25 * step, depths[i]);
            continue;
        }
        // A reflection at the rim lighter than the background, by a clear step: the
        // edge is where it begins.
        const double peak = lightest(profile, depths[i]);
        const double lift = reflection_lift(contrast, l, body);
        if (!sharpened && peak - l.background >= lift) {
            const LighterRim rim = lighter_rim(profile, l.background, peak, rim_body(l, body),
                                               contrast.least(l.background), lift, depths[i]);
            found[i].at = rim.outer;
            found[i].rise = rim.rise;
            found[i].short_fringe = rim.short_of_background;
            if (!rim.clear) {
                rises[i] = rim.rise;
                fringes[i] = found[i].fringe = rim.rise - rim.outer;
            }
            found[i].lighter = !std::isnan(rim.rise);
            if (found[i].lighter)
                continue;
        }
        if (!contrast.enough(l))
            continue;
        const double step = l.background - l.object;
        found[i].at = crossing(profile, l.background - 0.5 * step, depths[i]);
        found[i].spread = crossing(profile, l.background - 0.75 * step, depths[i]) -
                          crossing(profile, l.background - 0.25 * step, depths[i]);
    }
    // A faint fringe is a pixel or two wide and hardly darker than the background, so
    // that grain or a JPEG's ringing beside it moves its outer side by as much: its width
    // is steadied over many slices.
    fringes = steadied(fringes, FRINGE_SMOOTHING);
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!std::isnan(rises[i])) {
            found[i].at = rises[i] - fringes[i];
            found[i].steady = fringes[i];
        }
    // A sharpened edge's light just inside it is the mask's darker band, not the
    // object's: the mid level lies between the levels either side, beyond both bands.
    if (sharpened)
        return found;
    // Against the object's light at the edge, where it departs from the background, not
    // further in.
    std::vector<double> spreads(found.size(), NONE), departs(found.size(), NONE);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (std::isnan(found[i].at) || found[i].lighter || found[i].lit)
            continue;
        const float *profile = profiles.ptr<float>(int(i));
        spreads[i] = outer_spread(profile, found[i].levels, depths[i]);
        departs[i] = departure(profile, found[i].levels, depths[i]);
    }
    // Where the outline runs askew to the profiles (near the top of a ball) its edges
    // spread further than the side's usual blur.
    const double spread = median_of(spreads);
    std::vector<double> at_edge(found.size(), NONE);
    for (std::size_t i = 0; i < found.size(); ++i)
        at_edge[i] = light_at_edge(profiles.ptr<float>(int(i)), departs[i],
                                   reach_past_departure(std::max(spread, spreads[i])), depths[i]);
    at_edge = steadied(at_edge);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Levels l{found[i].levels.background, at_edge[i]};
        if (std::isnan(found[i].at) || found[i].lighter || found[i].lit || !contrast.enough(l))
            continue;
        const double at =
            crossing(profiles.ptr<float>(int(i)), 0.5 * (l.background + l.object), depths[i], true);
        if (!std::isnan(at))
            found[i].at = at;
    }
    return found;
}

// One end of the object along the axis: profiles along it from outside inwards, a few
// beside one another where the end is wide, averaged.
struct End {
    double v = NONE;
    bool cut = false;
};

End find_end(const cv::Mat &grey, const Contrast &contrast, const Axis &axis,
             const Initial &initial, int end_v, int direction, double axis_u, double body) {
    const int inner_v = std::clamp(end_v - direction * HALF, initial.first_v, initial.last_v());
    const double width = initial.right_at(inner_v) - initial.left_at(inner_v);
    const int beside = width >= END_WIDE ? END_BESIDE : 0;
    std::vector<cv::Point2d> points;
    for (int j = -beside; j <= beside; ++j)
        for (int i = 0; i < PROFILE; ++i)
            points.push_back(axis.at(axis_u + j, end_v + direction * (HALF - i)));
    std::vector<char> outside;
    const cv::Mat profiles = sample_light(grey, *contrast.transfer, points, PROFILE, &outside);
    End end;
    // Cut when the end reaches the picture's border, as for the edges across.
    for (std::size_t row = 0; row < outside.size() / PROFILE; ++row)
        end.cut = end.cut || outside[row * PROFILE + HALF - 1] != 0;
    cv::Mat mean;
    cv::reduce(profiles, mean, 0, cv::REDUCE_AVG);
    const int depth = (initial.last_v() - initial.first_v) / 2;
    const Levels l = profile_levels(mean.ptr<float>(), depth);
    double at = NONE;
    const float *rim = mean.ptr<float>();
    const double peak = lightest(rim, depth);
    const double lift = reflection_lift(contrast, l, body);
    // A sharpened end, as a sharpened side, is where the light falls between its bands.
    const bool sharpened =
        contrast.enough(l) && shows_sharpening(bands_beside(rim, l, depth, *contrast.transfer));
    if (!end.cut && !sharpened && peak - l.background >= lift)
        at = lighter_rim(rim, l.background, peak, rim_body(l, body), contrast.least(l.background),
                         lift, depth)
                 .outer;
    if (!end.cut && std::isnan(at) && contrast.enough(l)) {
        const float *profile = mean.ptr<float>();
        at = crossing(profile, 0.5 * (l.background + l.object), depth);
        const Levels edge =
            sharpened ? Levels{}
                      : Levels{l.background,
                               light_at_edge(profile, departure(profile, l, depth),
                                             reach_past_departure(outer_spread(profile, l, depth)),
                                             depth)};
        const double again =
            contrast.enough(edge)
                ? crossing(profile, 0.5 * (edge.background + edge.object), depth, true)
                : NONE;
        at = std::isnan(again) ? at : again;
    }
    // Without a crossing the end is taken at the outline's last pixel's outer side.
    end.v = std::isnan(at) ? end_v + direction * 0.5 : end_v + direction * (HALF - at);
    return end;
}

// Profiles that start on a glossy rim's light or on a wide fringe, well short of the
// background, where the outline at pixel level lies that far inside the object: the slices
// whose background beside the edge is darker than the side's own by a clear step.
std::vector<std::size_t> short_of_background(const std::vector<EdgeFound> &found,
                                             const std::vector<int> &depths,
                                             const std::vector<int> &shifts,
                                             const Contrast &contrast) {
    std::vector<double> backgrounds;
    for (const EdgeFound &e : found)
        if (!e.cut)
            backgrounds.push_back(e.levels.background);
    const double background = median_of(backgrounds);
    const double step = LIGHTER_STEPS * contrast.least(background);
    std::vector<std::size_t> slices;
    for (std::size_t k = 0; k < found.size(); ++k)
        if (!found[k].cut && depths[k] - shifts[k] >= SHIFTED_DEPTH &&
            (background - found[k].levels.background >= step || found[k].short_fringe))
            slices.push_back(k);
    return slices;
}

// Where the outline runs askew to the slices, as at the rim of a flat end, a profile across
// a slice runs along the edge rather than across it, and falls short of the background for
// that reason alone.
bool askew(const Initial &initial, int which, std::size_t k) {
    const int v = initial.first_v + int(k);
    const int before = std::max(initial.first_v, v - ASKEW_REACH);
    const int after = std::min(initial.last_v(), v + ASKEW_REACH);
    const auto at = [&](int w) { return which == 0 ? initial.left_at(w) : initial.right_at(w); };
    return std::abs(at(after) - at(before)) > ASKEW_SLOPE * (after - before);
}

// The edges of one side (0 left, 1 right) from its profiles; where a profile falls short
// of the background, it is taken again further out, up to SHIFTS times. The indices found
// are those of the profiles about the outline at pixel level. band_gap as find_edges.
std::vector<EdgeFound> edges_of_side(const cv::Mat &grey, const Contrast &contrast,
                                     const Axis &axis, const Initial &initial, int which,
                                     cv::Mat &rows, std::vector<char> &off, std::vector<int> &d,
                                     double &band_gap) {
    std::vector<EdgeFound> found = find_edges(rows, off, d, contrast, band_gap);
    std::vector<int> shifts(found.size(), 0);
    const double direction = which == 0 ? 1 : -1;
    for (int pass = 0; pass < SHIFTS; ++pass) {
        std::vector<std::size_t> slices = short_of_background(found, d, shifts, contrast);
        std::erase_if(slices, [&](std::size_t k) { return askew(initial, which, k); });
        if (slices.empty())
            break;
        std::vector<cv::Point2d> points;
        for (const std::size_t k : slices) {
            const int v = initial.first_v + int(k);
            const double edge = std::round(which == 0 ? initial.left_at(v) : initial.right_at(v));
            for (int i = 0; i < PROFILE; ++i)
                points.push_back(axis.at(edge + direction * (i - HALF - shifts[k] - SHIFT), v));
        }
        std::vector<char> outside;
        const cv::Mat again = sample_light(grey, *contrast.transfer, points, PROFILE, &outside);
        bool any = false;
        for (std::size_t n = 0; n < slices.size(); ++n) {
            const std::size_t k = slices[n];
            const float *profile = again.ptr<float>(int(n));
            std::vector<double> ground(profile, profile + LEVEL_SAMPLES);
            const double further = median_of(ground);
            const double before = found[k].levels.background;
            if (!(further - before >= LIGHTER_STEPS * contrast.least(further)) &&
                !found[k].short_fringe)
                continue;
            any = true;
            shifts[k] += SHIFT;
            again.row(int(n)).copyTo(rows.row(int(k)));
            std::copy_n(outside.begin() + std::ptrdiff_t(n * PROFILE), PROFILE,
                        off.begin() + std::ptrdiff_t(k * PROFILE));
            d[k] += SHIFT;
        }
        if (!any)
            break;
        found = find_edges(rows, off, d, contrast, band_gap);
    }
    for (std::size_t k = 0; k < found.size(); ++k)
        found[k].at -= shifts[k];
    return found;
}

// The faint fringes' widths of one side, when they agree along it: most within half a
// pixel of their median. NaN when they do not.
double agreed_fringe(const std::vector<EdgeFound> &edges) {
    std::vector<double> widths;
    for (const EdgeFound &e : edges)
        if (!std::isnan(e.fringe) && !std::isnan(e.steady))
            widths.push_back(e.fringe);
    const double typical = median_of(widths);
    const auto near = std::count_if(widths.begin(), widths.end(), [&](double w) {
        return std::abs(w - typical) <= FRINGE_SLACK;
    });
    return near >= FRINGE_AGREEMENT * double(widths.size()) ? typical : NONE;
}

// A body of revolution seen side-on has the same rim on both sides. Where one side's faint
// fringe is plain along it and the other's is not (a JPEG's ringing beside it, a
// reflection bleeding into it), the other side takes the plain side's width.
void share_fringe(std::vector<EdgeFound> &lefts, std::vector<EdgeFound> &rights) {
    const double left = agreed_fringe(lefts);
    const double right = agreed_fringe(rights);
    if (std::isnan(left) == std::isnan(right))
        return;
    const double width = std::isnan(left) ? right : left;
    for (EdgeFound &e : std::isnan(left) ? lefts : rights)
        if (!std::isnan(e.steady))
            e.at += e.steady - width;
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
    const int beyond = SHADOW_BEYOND * scale + 1;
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

// Placed where the light crosses between the object's and the background's, not where a
// reflection at the rim begins.
bool placed(const EdgeFound &e) {
    return !std::isnan(e.at) && !e.lighter;
}

// An edge both faint and soft beside the object's own edges is no edge of it: where a
// contact shadow on the floor spreads out round its foot, the light falls gradually from
// the floor's to the shadow's, a small step across many pixels.
void drop_faint_soft_edges(std::vector<EdgeFound> &lefts, std::vector<EdgeFound> &rights) {
    const auto step = [](const EdgeFound &e) {
        return std::abs(e.levels.background - e.levels.object);
    };
    std::vector<double> spreads, steps;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            if (placed(e) && !std::isnan(e.spread)) {
                spreads.push_back(e.spread);
                steps.push_back(step(e));
            }
    const double blur = median_of(spreads);
    const double typical = median_of(steps);
    if (std::isnan(blur) || std::isnan(typical))
        return;
    // A spread that does not reach from a quarter to three quarters of the step within
    // the profile is softer still.
    for (auto *edges : {&lefts, &rights})
        for (EdgeFound &e : *edges)
            if (placed(e) && step(e) < FAINT_SHARE * typical &&
                !(e.spread <= SOFT_SPREADS * std::max(blur, LEAST_SOFT_SPREAD)))
                e.at = NONE;
}

// The edges placed on the softer side when its typical spread is SOFT_SIDE times the
// sharper side's or more; 0 otherwise.
int soft_side_edges(const std::vector<EdgeFound> &lefts, const std::vector<EdgeFound> &rights) {
    std::array<double, 2> spread{};
    std::array<int, 2> spread_edges{};
    for (int which = 0; which < 2; ++which) {
        std::vector<double> spreads;
        for (const EdgeFound &e : which == 0 ? lefts : rights)
            if (placed(e) && !std::isnan(e.spread)) {
                spreads.push_back(e.spread);
                ++spread_edges[std::size_t(which)];
            }
        spread[std::size_t(which)] = median_of(spreads);
    }
    if (std::isnan(spread[0]) || std::isnan(spread[1]))
        return 0;
    const int softer = spread[0] > spread[1] ? 0 : 1;
    const double sharper = std::max(spread[std::size_t(1 - softer)], LEAST_SOFT_SPREAD);
    return spread[std::size_t(softer)] >= SOFT_SIDE * sharper ? spread_edges[std::size_t(softer)]
                                                              : 0;
}

} // namespace

Slices measure_slices(const cv::Mat &grey, const Transfer &transfer, const ObjectParts &parts,
                      const Axis &axis, const cv::Mat &shadow, bool lit_sides) {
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
    const cv::Mat profiles = sample_light(grey, transfer, points, PROFILE, &outside);
    const Contrast contrast{&transfer, background_spread(profiles), lit_sides};
    // Left and right profiles alternate; steady their levels separately.
    std::array<double, 2> band_gaps{NONE, NONE};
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
        return edges_of_side(grey, contrast, axis, initial, which, rows, off, d,
                             band_gaps[std::size_t(which)]);
    };
    // The two sides are found apart from each other, at once.
    std::vector<EdgeFound> lefts, rights;
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range &range) {
        for (int which = range.start; which < range.end; ++which)
            (which == 0 ? lefts : rights) = side(which);
    });
    share_fringe(lefts, rights);
    if (!shadow.empty())
        mark_shadowed(lefts, rights, initial, axis, shadow, parts.scale);
    drop_faint_soft_edges(lefts, rights);

    Slices result;
    // The axis through the middle of the whole slices, now at sub-pixel level.
    // Whole slices only at the ends show a tilted flat end cut by the picture's border, not
    // the sides: as in the search for the axis, they place none.
    double middle_sum = 0;
    int whole = 0, whole_sides = 0;
    for (int k = 0; k < count; ++k) {
        const int v = initial.first_v + k;
        if (std::isnan(lefts[std::size_t(k)].at) || std::isnan(rights[std::size_t(k)].at))
            continue;
        middle_sum += 0.5 * (std::round(initial.left_at(v)) + lefts[std::size_t(k)].at - HALF +
                             std::round(initial.right_at(v)) - rights[std::size_t(k)].at + HALF);
        ++whole;
        whole_sides += k >= count / END_SIDES_SHARE && k < count - count / END_SIDES_SHARE;
    }
    if (whole_sides == 0)
        whole = 0;
    const double axis_u = whole > 0 ? middle_sum / whole : axis.offset;
    result.axis_u = axis_u;

    std::vector<double> bodies;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            if (placed(e))
                bodies.push_back(e.levels.object);
    const double body = median_of(bodies);
    const End top = find_end(grey, contrast, axis, initial, initial.first_v, -1, axis_u, body);
    const End bottom = find_end(grey, contrast, axis, initial, initial.last_v(), 1, axis_u, body);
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
    result.object_level = transfer.level_of(median_of(object_levels));
    // In grey levels, as the contrast is judged, whichever side is the lighter.
    std::vector<double> contrasts;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            if (!std::isnan(e.at))
                contrasts.push_back(std::abs(transfer.level_of(e.levels.background) -
                                             transfer.level_of(e.levels.object)));
    result.edge_contrast = median_of(contrasts);
    std::vector<double> spreads;
    for (const auto *edges : {&lefts, &rights})
        for (const EdgeFound &e : *edges)
            spreads.push_back(e.spread);
    // A Gaussian blur of sigma s spreads an edge from a quarter to three quarters over
    // 1.349 s.
    const double spread = median_of(spreads);
    result.blur = std::isnan(spread) ? 0 : std::max(0.0, spread) / 1.349;
    result.soft_side_edges = soft_side_edges(lefts, rights);
    const double gap = median_of({band_gaps.begin(), band_gaps.end()});
    result.sharpening = std::isnan(gap) ? 0 : gap;
    std::erase_if(spreads, [](double x) { return std::isnan(x); });
    if (spreads.size() > 1) {
        for (double &x : spreads)
            x = std::abs(x - spread);
        // A median's standard deviation is about 1.25 times the mean's.
        result.blur_sd =
            1.25 * 1.4826 * median_of(spreads) / 1.349 / std::sqrt(double(spreads.size()));
    }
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
            // With no whole slice to place the axis, a slice cut on one side is measured
            // as the part of it in the picture.
            if ((s.left_found && s.right_found) || (whole == 0 && (l.cut || r.cut))) {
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
        s.measured = measured;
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
