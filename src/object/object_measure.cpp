#include "object/object_measure.h"

#include "axis.h"
#include "background.h"
#include "doubts.h"
#include "floor_line.h"
#include "numerics.h"
#include "parts.h"
#include "polarity.h"
#include "profile_fit.h"
#include "shadow.h"
#include "slices.h"
#include "surface.h"
#include "tuning.h"
#include "uncertainty.h"
#include "views.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <numbers>

namespace kelvara {

using object::Slice;

namespace {

using object::tuning::BRIGHT_LEAST;
using object::tuning::REDUCED_PIXELS;
using object::tuning::RIM_REACH;
using object::tuning::STANDING;

// The lighter parts that lie wholly near the dark ones: a reflection on the object lies
// along its outline, where a lit band of the backdrop (the line where a sweep meets the
// floor) runs on far beyond it.
cv::Mat lighter_beside(const cv::Mat &lighter, const cv::Mat &near) {
    cv::Mat labels;
    const int count = cv::connectedComponents(lighter, labels, 8, CV_32S);
    std::vector<char> far(std::size_t(count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int *label = labels.ptr<int>(y);
        const std::uint8_t *close = near.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x)
            far[std::size_t(label[x])] |= label[x] != 0 && !close[x];
    }
    cv::Mat kept = cv::Mat::zeros(lighter.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        const int *label = labels.ptr<int>(y);
        std::uint8_t *out = kept.ptr<std::uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x)
            out[x] = label[x] != 0 && !far[std::size_t(label[x])] ? 255 : 0;
    }
    return kept;
}

// The widest slice; the slices within the blur's reach of the object's ends are
// narrowed by it. Radii are indexed from the first slice.
double widest_radius(const std::vector<double> &radii, const object::Slices &s) {
    const int n = int(radii.size());
    if (n == 0)
        return 0;
    const int margin = int(std::ceil(2.5 * s.blur)) + 1;
    const int first = std::min(n - 1, margin);
    const double origin = s.slices.front().v;
    return object::widest_radius(radii, first, std::max(first, n - 1 - margin), s.top - origin,
                                 s.bottom - origin);
}

// Pappus: the surface swept by the profile from the axis at the top, down the side and
// back to the axis at the bottom.
double surface_area(const std::vector<Slice> &slices, const std::vector<double> &radii, double top,
                    double bottom) {
    if (slices.empty())
        return 0;
    std::vector<cv::Point2d> profile{{0, top}, {radii.front(), top}};
    for (std::size_t i = 0; i < slices.size(); ++i)
        profile.emplace_back(radii[i], std::clamp(double(slices[i].v), top, bottom));
    profile.emplace_back(radii.back(), bottom);
    profile.emplace_back(0, bottom);
    return object::revolved_area(profile);
}

// The diameter, height, volume and area of the body with these radii of the slices.
object::Results body_results(const object::Slices &s, const std::vector<double> &radii) {
    double volume = 0;
    for (std::size_t i = 0; i < s.slices.size(); ++i)
        volume += std::numbers::pi * radii[i] * radii[i] * s.slices[i].coverage;
    return {2 * widest_radius(radii, s), s.bottom - s.top, volume,
            surface_area(s.slices, object::parabola_smoothed(radii, 2), s.top, s.bottom)};
}

// The diameter, height, volume and area of the outline with these radii of its slices
// and these ends; slices beyond the ends are left out.
object::Results outline_results(const object::Slices &measured, const std::vector<double> &raw,
                                double top, double bottom) {
    object::Slices s = measured;
    std::vector<double> kept;
    s.slices.clear();
    for (std::size_t i = 0; i < measured.slices.size(); ++i) {
        Slice slice = measured.slices[i];
        slice.coverage = std::min(slice.v + 0.5, bottom) - std::max(slice.v - 0.5, top);
        if (slice.coverage <= 0)
            continue;
        s.slices.push_back(slice);
        kept.push_back(raw[i]);
    }
    s.top = top;
    s.bottom = bottom;
    if (s.slices.empty())
        return {0, bottom - top, 0, 0};
    return body_results(s, object::median_of_three(kept));
}

unsigned edges_touched(const cv::Rect &box, const cv::Size &picture) {
    unsigned edges = 0;
    edges |= box.x == 0 ? EDGE_LEFT : 0u;
    edges |= box.br().x == picture.width ? EDGE_RIGHT : 0u;
    edges |= box.y == 0 ? EDGE_TOP : 0u;
    edges |= box.br().y == picture.height ? EDGE_BOTTOM : 0u;
    return edges;
}

// A shadow on the floor: under the object's base, a band across its whole width that is
// clearly darker than the background around it.
bool shadow_under(const cv::Mat &grey, const object::Background &background,
                  const object::Axis &axis, const object::Slices &s, double base_radius) {
    const double height = s.bottom - s.top;
    const int rows = std::max(3, int(0.05 * height));
    const double contrast = 1 - s.object_level / background.reference();
    // About a hundred samples across, ten rows deep, are plenty.
    const int row_step = std::max(1, rows / 10);
    const double step = std::max(1.0, base_radius / 60);
    std::vector<double> darkening;
    for (int j = 0; j < rows; j += row_step) {
        for (double u = -0.8 * base_radius; u <= 0.8 * base_radius; u += step) {
            const cv::Point2d p = axis.at(s.axis_u + u, s.bottom + 4 + j);
            const int x = int(std::lround(p.x));
            const int y = int(std::lround(p.y));
            if (x < 0 || y < 0 || x >= grey.cols || y >= grey.rows)
                return false;
            darkening.push_back(1 - grey.at<std::uint8_t>(y, x) / background.at(p.x, p.y));
        }
    }
    if (darkening.empty() || !(contrast > 0))
        return false;
    const double least = std::max(0.04, 0.1 * contrast);
    const auto dark =
        std::count_if(darkening.begin(), darkening.end(), [&](double d) { return d >= least; });
    return double(dark) >= 0.8 * double(darkening.size());
}

// The picture's edges in the order they are named.
constexpr std::pair<unsigned, const char *> PICTURE_EDGES[] = {
    {EDGE_LEFT, "left"}, {EDGE_RIGHT, "right"}, {EDGE_TOP, "top"}, {EDGE_BOTTOM, "bottom"}};

using object::tuning::LOW_CONTRAST;
using object::tuning::SMALL;

// What the measurement doubts beside the edges touched, gathered in the frame it was
// measured in and told once the picture is the right way round again.
struct Doubts {
    bool none_whole = false;
    bool height_cut = false; // an end of the object is beyond the picture's edge
    bool shadow_left_out = false;
    bool two_axes = false;
    bool sides_differ = false;
    bool widest_stands_out = false;
    bool low_contrast = false;
    bool elliptic_end = false;
    bool wide_foot = false; // with no shadow left out
    bool bright_rim = false;
    bool clear = false; // the background shows through the object's middle
    bool small = false;
    bool stacked = false;       // two dark parts on one axis measured as one object
    bool near_tie = false;      // another reading fitted nearly as well
    bool ground_tie = false;    // the band across the foot fits nearly as well read otherwise
    bool threshold_tie = false; // the parts nearer the background's light fit nearly as well
    // Of the object's own size, what lies beside it between its threshold and one nearer
    // the background's light (fainter_beside).
    double fainter = 0;
};

// Whether a reading kept among the alternatives fitted nearly as well as the one given,
// for its choice; the other mirror axis is no such choice, the fit cannot tell the two
// apart.
bool tied(const ObjectReading &r, const Doubts &d) {
    switch (r.choice) {
    case ObjectReading::Choice::Parts:
        return d.near_tie;
    case ObjectReading::Choice::Ground:
        return d.ground_tie;
    case ObjectReading::Choice::Threshold:
        return d.threshold_tie;
    case ObjectReading::Choice::Axis:
        break;
    }
    return false;
}

constexpr const char *WIDEST_STANDS_OUT = "the widest slice stands out from its neighbours";
constexpr const char *ELLIPTIC_END =
    "a flat end shows as an ellipse: the picture is not a side-on view";

void add_warnings(ObjectMeasurement &m, const Doubts &d) {
    const auto warn = [&m](bool doubt, const char *text) {
        if (doubt)
            m.warnings.push_back(text);
    };
    for (const auto &[bit, name] : PICTURE_EDGES)
        if (m.touched_edges & bit)
            m.warnings.push_back(std::string("the object touches the picture's ") + name + " edge");
    warn(d.none_whole, "no slice is whole: only the part in the picture is measured");
    warn(!d.none_whole && m.free_side,
         "slices cut by the picture's edge are measured on their free side");
    warn(d.height_cut, "the height and volume cover only the part in the picture");
    warn(d.shadow_left_out, "a shadow joined to the object was left out of its outline");
    warn(m.shadow && !d.shadow_left_out, "a dark region under the object looks like a shadow");
    warn(d.two_axes, "the outline is mirror-symmetric about two axes: it is measured about the "
                     "one nearer upright");
    warn(d.sides_differ, "the object's two sides are not mirror images about its axis");
    warn(d.widest_stands_out, WIDEST_STANDS_OUT);
    warn(d.low_contrast, "the object's edges have low contrast");
    warn(d.elliptic_end, ELLIPTIC_END);
    warn(d.bright_rim, "a band lighter than the background runs along the object's outline: a "
                       "shine there may hide its edge");
    warn(d.clear, "the object's middle is nearly as light as the background beside it and its "
                  "rims are dark: it may be clear, as glass is, and its outline bent by it");
    warn(d.small, "the object is less than 24 pixels across: a fraction of a pixel on its edges "
                  "is a good part of its volume");
    warn(d.stacked, "two dark parts stacked on one axis are measured as one object: the light "
                    "band between them is taken for a label round it");
    for (const ObjectReading &r : m.fit.alternatives)
        if (tied(r, d))
            m.warnings.push_back("another reading of the picture fits nearly as well: " +
                                 r.hypothesis);
    if (m.fit.fitted && m.fit.points > 0) {
        const double miss = std::sqrt(m.fit.capped_squares / m.fit.points);
        const double allowed = std::max(object::tuning::MISFIT_PIXELS,
                                        object::tuning::MISFIT_NOISES * m.fit.edge_noise);
        if (miss > allowed)
            m.warnings.push_back("the outline does not fit a body of revolution: its edges miss "
                                 "the fitted body by " +
                                 std::to_string(std::lround(100 * miss) / 100.0).substr(0, 4) +
                                 " px, root mean square");
        if (m.fit.outlier_share >= object::tuning::OUTLIER_SHARE_WARNED)
            m.warnings.push_back(
                "a part of the outline (" + std::to_string(std::lround(100 * m.fit.outlier_share)) +
                " %) lies off the fitted body: a shadow, a reflection or a neighbour may join it "
                "there");
    }
    warn(d.wide_foot && !d.shadow_left_out,
         "the object's foot reaches out beyond its waist: a shadow may join it there");
}

// A size of 0, or one that is no number, is given as zeros and says why.
void no_size_without_a_reason(ObjectMeasurement &m) {
    for (double *size : {&m.diameter, &m.height, &m.volume, &m.area})
        *size = std::isfinite(*size) ? std::max(0.0, *size) : 0;
    if (m.diameter > 0 && m.volume > 0)
        return;
    m.diameter = m.volume = m.area = 0;
    // A line a pixel wide still has its length.
    if (m.height > 0) {
        m.warnings.push_back("no edge could be placed across the object: it is too thin or too "
                             "faint to measure across, and its diameter and volume are 0");
        return;
    }
    m.warnings.push_back("no edge of the object could be placed: it is too small or too faint "
                         "to measure, and its size is 0");
}

// Half the difference of a reading's result from the one given, as a part of it.
double half_part(double reading, double given) {
    return given > 0 ? 0.5 * (reading - given) / given : 0;
}

// The readings of the picture that fit nearly as well as the one given: each moves the
// results by half its difference from it. A reading of another choice counts only in a
// near tie; the other mirror axis always, since the fit cannot tell the two apart.
void add_near_readings(ObjectMeasurement &m, const Doubts &d) {
    for (const ObjectReading &r : m.fit.alternatives) {
        if (r.choice != ObjectReading::Choice::Axis && !tied(r, d))
            continue;
        const object::Shift shift{half_part(r.diameter, m.diameter), half_part(r.height, m.height),
                                  half_part(r.volume, m.volume), half_part(r.area, m.area)};
        for (auto *c : {&m.relative_covariance, &m.relative_covariance_in_view})
            if (*c)
                object::add_shift(**c, shift);
    }
}

// The 95 % intervals of the results; none, and a warning that says so, for a size of 0
// or where too few edges were placed to tell their noise.
void add_intervals(ObjectMeasurement &m, const Doubts &d) {
    add_near_readings(m, d);
    const object::Results pixels{m.diameter, m.height, m.volume, m.area};
    const object::FitMiss miss{m.fit.points > 0 ? std::sqrt(m.fit.capped_squares / m.fit.points)
                                                : 0,
                               m.fit.edge_noise, m.fit.volume_sd};
    if (m.fit.fitted)
        for (auto *c : {&m.relative_covariance, &m.relative_covariance_in_view})
            if (*c)
                object::add_fit_miss(**c, miss, pixels);
    if (m.relative_covariance && m.diameter > 0 && m.volume > 0)
        m.u95 = object::half_widths(pixels, *m.relative_covariance);
    else
        m.relative_covariance.reset(), m.relative_covariance_in_view.reset();
    if (!m.u95.volume)
        m.warnings.push_back("too few edge points were placed to tell how far the results may be "
                             "off: they have no interval");
    else if (m.fit.fitted && object::volume_off_by_miss(miss, pixels) >
                                 object::tuning::MISS_BEYOND_INTERVAL * *m.u95.volume / m.volume)
        m.warnings.push_back("the edges scatter about the fitted body by " +
                             std::to_string(std::lround(100 * miss.miss) / 100.0).substr(0, 4) +
                             " px, root mean square: a shine or a texture along them may move the "
                             "results by more than their intervals");
}

void add_geometry(ObjectMeasurement &m, const object::Axis &axis, const object::Slices &s) {
    for (const Slice &slice : s.slices) {
        // The slices at the very ends are partly background: their edges mean little.
        if (slice.coverage < 1)
            continue;
        if (slice.left_found) {
            const cv::Point2d p = axis.at(slice.left, slice.v);
            m.left_edge.push_back({p.x, p.y});
        }
        if (slice.right_found) {
            const cv::Point2d p = axis.at(slice.right, slice.v);
            m.right_edge.push_back({p.x, p.y});
        }
    }
    const cv::Point2d top = axis.at(s.axis_u, s.top);
    const cv::Point2d bottom = axis.at(s.axis_u, s.bottom);
    m.axis_top = {top.x, top.y};
    m.axis_bottom = {bottom.x, bottom.y};
}

} // namespace

bool doubts_only_a_side_on_view(const std::string &warning) {
    return warning == ELLIPTIC_END || warning == WIDEST_STANDS_OUT;
}

std::string picture_edges_text(unsigned edges) {
    std::string text;
    for (const auto &[bit, name] : PICTURE_EDGES)
        if (edges & bit) {
            if (!text.empty())
                text += ',';
            text += name;
        }
    return text;
}

namespace {

// The whole factor by which the picture is reduced to find its parts; 1 when a side is
// too short for it, and the picture is searched as it is.
int reduction_factor(int width, int height) {
    const int scale =
        std::max(1, int(std::ceil(std::sqrt(double(width) * height / REDUCED_PIXELS) - 1e-9)));
    return width / scale > 0 && height / scale > 0 ? scale : 1;
}

} // namespace

std::int64_t object_memory(int width, int height) {
    // The reduced copy, its evened form, mask and labels, about 8 bytes a pixel of the
    // reduced picture, and the profiles and outline; and two copies of the picture at
    // most: with its floor evened, and that copy transposed for a lying object.
    const int scale = reduction_factor(width, height);
    const auto reduced = (std::int64_t(width) / scale) * (std::int64_t(height) / scale);
    return 8 * reduced + 64 * (std::int64_t(width) + height) + 2 * std::int64_t(width) * height;
}

namespace {

ObjectFitStatistics statistics_of(const object::ProfileFit &fit, const object::Slices &s) {
    ObjectFitStatistics f;
    f.blur = s.blur;
    f.blur_sd = s.blur_sd;
    f.soft_side_points = s.soft_side_edges;
    if (!fit.fitted)
        return f;
    f.fitted = true;
    f.points = fit.points;
    f.residual_rms = fit.residual_rms;
    f.edge_noise = fit.edge_noise;
    f.outlier_share = fit.outlier_share;
    f.cost = fit.cost;
    f.outlier_cost = fit.outlier_cost;
    f.capped_squares = fit.capped_squares;
    f.volume_sd = fit.volume_sd;
    f.diameter_sd = 2 * fit.radius_sd;
    // The ends are placed along the axis as the sides are across it, with the same noise:
    // the height has two such edges, and the volume moves with each by its end's
    // cross-section.
    f.height_sd = std::sqrt(2.0) * fit.edge_noise;
    if (!fit.radii.empty()) {
        const double top =
            std::numbers::pi * fit.radii.front() * fit.radii.front() * fit.edge_noise;
        const double bottom =
            std::numbers::pi * fit.radii.back() * fit.radii.back() * fit.edge_noise;
        f.volume_sd = std::sqrt(f.volume_sd * f.volume_sd + top * top + bottom * bottom);
    }
    f.tilt_sd_degrees = fit.axis_slope_sd * 180 / std::numbers::pi;
    return f;
}

// Which of the object's rows (of its full spans) have a shadow cut away beside them.
std::vector<char> rows_beside(const cv::Mat &cut, const object::ObjectParts &parts) {
    std::vector<char> rows;
    if (cut.empty())
        return rows;
    for (std::size_t k = 0; k < parts.spans.size(); ++k) {
        const int y = (parts.box.y + int(k)) / parts.scale;
        rows.push_back(y < cut.rows && cv::countNonZero(cut.row(y)) > 0);
    }
    return rows;
}

// An object standing on a floor, in a picture taken with the camera level or nearly so.
bool standing(const object::Direction &direction) {
    return std::abs(direction.tilt) <= STANDING;
}

// Runs two independent parts of the measurement at once where there are threads for it.
void at_once(const std::function<void()> &first, const std::function<void()> &second) {
    cv::parallel_for_(
        cv::Range(0, 2),
        [&](const cv::Range &range) {
            for (int part = range.start; part < range.end; ++part)
                (part == 0 ? first : second)();
        },
        2);
}

bool upright(const object::Direction &direction) {
    return std::abs(std::sin(direction.tilt)) <= std::abs(std::cos(direction.tilt));
}

// An object lying nearer the horizontal is measured in the transposed picture, where
// its rows run across its axis as an upright object's do.
struct Turn {
    bool allowed = true;         // this pass may give the picture back to be transposed
    bool wanted = false;         // set when it does
    object::Direction direction; // as the first pass found it
    // Where this pass may not turn the picture: the tilt of the axis a pass before chose,
    // in the picture this one reads; none to take the principal axis nearer upright.
    std::optional<double> tilt;
};

// Which parts make the object, as one reading of the picture has it.
struct Reading {
    bool join_stacked = false; // a dark part stacked on the main one belongs to it
    int stacked_points = 0;    // set: the outline points of such a part, its two sides
    // The direction of the main part alone: a light band across the object changes its
    // shading along the axis, which would otherwise turn the joined parts on their side.
    std::optional<object::Direction> direction;
    // The picture is evened below this line across it, a floor the object may stand on.
    std::optional<object::FloorLine> floor;
    // Where the object is parted from its background: at Otsu's threshold of the evened
    // picture (1), or this share of the way to it from the background's level.
    double threshold_share = 1;
};

// The evened picture's threshold a share of the way from its background's level to Otsu's.
int threshold_toward(const object::Ground &ground, double share) {
    const double reference = ground.background.reference();
    return int(std::lround(reference - share * (reference - ground.threshold)));
}

// The level as far above the evened background's as threshold lies below it: a part
// lighter than it is as far from the background, on its lighter side.
double mirrored(const object::Ground &ground, int threshold) {
    return 2 * ground.background.reference() - threshold;
}

// Of the object's own size in the reduced picture, what lies beside it between its
// threshold and nearer, a threshold nearer the background's light, or above lighter, as
// far above the background: a crisp object has only its edges' blur there, an object
// whose lit side is nearly as light as the background, or lighter, that side, an object
// in a soft shadow the shadow. Counted in its box widened by its width either side, where
// a lost lit side lies.
double fainter_beside(const cv::Mat &evened, const object::ObjectParts &parts, int threshold,
                      int nearer, double lighter) {
    std::int64_t area = 0;
    for (const object::Span &span : parts.reduced_spans)
        area += span.empty() ? 0 : span.right - span.left + 1;
    const cv::Rect &box = parts.reduced_box;
    const cv::Rect around =
        cv::Rect(box.x - box.width, box.y - box.height / 8, 3 * box.width, box.height * 5 / 4) &
        cv::Rect(0, 0, evened.cols, evened.rows);
    if (area == 0 || around.empty())
        return 0;
    cv::Mat below_nearer, below_threshold, above_lighter;
    cv::compare(evened(around), nearer, below_nearer, cv::CMP_LT);
    cv::compare(evened(around), threshold, below_threshold, cv::CMP_LT);
    cv::compare(evened(around), lighter, above_lighter, cv::CMP_GT);
    return double(cv::countNonZero(below_nearer) - cv::countNonZero(below_threshold) +
                  cv::countNonZero(above_lighter)) /
           double(area);
}

ObjectMeasurement measure_picture(const cv::Mat &grey, const ObjectOptions &options, Turn &turn,
                                  Doubts &doubts, Reading &reading) {
    ObjectMeasurement m;
    // The dark parts are found in a reduced copy of a large picture, the object's edges
    // in the picture itself.
    const int scale = reduction_factor(grey.cols, grey.rows);
    cv::Mat reduced = grey;
    if (scale > 1)
        cv::resize(grey(cv::Rect(0, 0, grey.cols / scale * scale, grey.rows / scale * scale)),
                   reduced, cv::Size(grey.cols / scale, grey.rows / scale), 0, 0, cv::INTER_AREA);
    object::Ground ground = object::find_ground(reduced, scale, grey.size());
    reduced.release();
    const object::Background &background = ground.background;
    // A light object is found in the negative, where its threshold is turned over too.
    const auto turned = [&](int level) { return ground.light_object ? 255 - level : level; };
    object::ObjectParts parts;
    std::optional<object::LighterShadow> shadow;
    cv::Mat cut; // a one-sided shadow cut away, in the reduced picture
    double bright = 256;
    int working_threshold = 0; // in the evened picture, or its negative for a light object
    // The direction of the parts, read from their reduced form and the shading: found once
    // for each set of parts the search settles on.
    std::optional<object::Direction> direction;
    const auto direction_of_parts = [&] {
        if (!direction)
            direction = reading.direction ? *reading.direction
                                          : object::choose_direction(parts, ground.reduced);
        return *direction;
    };
    {
        const cv::Mat &evened = ground.evened;
        const int threshold = options.threshold ? turned(*options.threshold)
                                                : threshold_toward(ground, reading.threshold_share);
        m.threshold = turned(threshold);
        // A shiny object's reflections at its rim may be lighter than its background:
        // parts of it too, well above the background and close beside the dark parts
        // (not a lit patch of floor further off).
        bright = background.reference() +
                 std::max(BRIGHT_LEAST, 0.5 * (background.reference() - threshold));
        cv::Mat mask, lighter;
        cv::compare(evened, threshold, mask, cv::CMP_LT);
        // Nearer the background's light, a side lit lighter than the background by as
        // much as the threshold lies below it is the object's too.
        if (reading.threshold_share < 1) {
            cv::Mat lit;
            cv::compare(evened, mirrored(ground, threshold), lit, cv::CMP_GT);
            mask |= lit;
        }
        if (bright < 255)
            cv::compare(evened, bright, lighter, cv::CMP_GT);
        if (!lighter.empty() && cv::countNonZero(lighter) > 0) {
            const int reach = std::max(3, int(RIM_REACH * std::max(mask.cols, mask.rows)));
            cv::Mat near;
            cv::dilate(mask, near,
                       cv::getStructuringElement(cv::MORPH_RECT, {2 * reach + 1, 2 * reach + 1}));
            mask |= lighter_beside(lighter, near);
        }
        lighter.release();
        parts = object::find_main_object(mask, scale);
        if (parts.found && !options.threshold && reading.threshold_share == 1) {
            const int nearer = threshold_toward(ground, object::tuning::NEAR_BACKGROUND_SHARE);
            doubts.fainter =
                fainter_beside(evened, parts, threshold, nearer, mirrored(ground, nearer));
        }
        if (const int stacked = turn.allowed ? object::stacked_part(parts) : 0) {
            reading.stacked_points = 2 * parts.stats.at<int>(stacked, cv::CC_STAT_HEIGHT) * scale;
            if (reading.join_stacked) {
                object::join_stacked(mask, parts, stacked);
                parts = object::find_main_object(mask, scale);
            }
        }
        // Only an object standing on the floor once the shadow is cut away has one beside
        // it; a light object on a dark ground casts none that shows.
        const bool shadows = turn.allowed && !ground.light_object;
        if (parts.found && shadows) {
            cut = object::cut_one_sided_shadow(mask, parts);
            object::ObjectParts uncut;
            if (!cut.empty()) {
                uncut = std::move(parts);
                parts = object::find_main_object(mask, scale);
            }
            if (!cut.empty() && !(parts.found && standing(direction_of_parts()))) {
                parts = std::move(uncut);
                direction.reset();
                cut = cv::Mat();
            }
            doubts.shadow_left_out = !cut.empty();
        }
        // A contact shadow round the foot of an object standing on the floor: it stands
        // so with its shadow and without it.
        // The shadow is looked for while the direction is read, and kept only for an
        // object that stands.
        if (parts.found && shadows) {
            std::optional<object::LighterShadow> found;
            at_once([&] { direction_of_parts(); },
                    [&] { found = object::find_lighter_shadow(evened, parts, threshold); });
            if (standing(direction_of_parts()))
                shadow = found;
        }
        if (shadow) {
            cv::Mat without = mask.clone();
            object::leave_out_lighter_shadow(without, evened, *shadow);
            object::ObjectParts kept = object::find_main_object(without, scale);
            const object::Direction kept_direction =
                kept.found ? object::choose_direction(kept, ground.reduced) : object::Direction{};
            if (kept.found && standing(kept_direction)) {
                parts = std::move(kept);
                direction = kept_direction;
                doubts.shadow_left_out = true;
            } else {
                shadow.reset();
            }
        }
        working_threshold = threshold;
    }
    if (parts.found) {
        const auto limit = [&](double x, double y) {
            const bool in_shadow =
                shadow && y >= shadow->first_row * scale && y < (shadow->last_row + 1) * scale;
            return (in_shadow ? shadow->parting : working_threshold) * background.at(x, y) /
                   background.reference();
        };
        const double lightest = std::max(bright, 256.0);
        object::find_full_spans(parts, grey, ground.light_object, limit, [&](double x, double y) {
            return lightest * background.at(x, y) / background.reference();
        });
    }
    if (!parts.found) {
        m.warnings.push_back(ground.light_object ? "no light object found"
                                                 : "no dark object found");
        return m;
    }
    std::optional<double> start;
    object::Direction &axis_doubt = turn.direction;
    if (turn.allowed) {
        axis_doubt = direction_of_parts();
        if (!upright(axis_doubt)) {
            turn.wanted = true;
            return m;
        }
        start = axis_doubt.tilt;
    } else {
        start = turn.tilt;
    }
    m.found = true;
    m.parts_left_out = int(parts.left_out_labels.size());
    m.left_out_area = parts.left_out_area;
    m.touched_edges = edges_touched(parts.box, grey.size());

    const object::Axis axis = object::find_axis(parts, grey.cols, start, rows_beside(cut, parts));
    const object::Transfer transfer(options.light_curve, ground.light_object);
    object::Slices s =
        object::measure_slices(grey, transfer, parts, axis, cut, reading.threshold_share < 1);
    if (reading.floor)
        object::stand_on_floor(s, axis, *reading.floor);
    std::vector<double> measured_radii;
    for (const Slice &slice : s.slices)
        measured_radii.push_back(slice.radius);
    const auto results_of = [&s](const std::vector<double> &radii, double top, double bottom) {
        return outline_results(s, radii, top, bottom);
    };
    // The body fitted to the slices' edges, and at once what the slices tell apart from
    // it: their outline's terms of the intervals and their doubts.
    object::ProfileFit fit;
    object::BudgetTerms terms;
    std::vector<double> measured;
    at_once([&] { fit = object::fit_profile(s); },
            [&] {
                terms = object::outline_terms(s, measured_radii, {}, results_of);
                measured = object::median_of_three(measured_radii);
                doubts.sides_differ = object::sides_differ(s);
                doubts.widest_stands_out = object::widest_stands_out(measured, s);
                // A light object's shine is lighter still than the object, not than its
                // dark ground.
                doubts.bright_rim = !ground.light_object && object::bright_rim(grey, axis, s);
                doubts.clear = object::clear_middle(grey, ground.light_object, axis, s);
            });
    // The fitted body's radii for the results; the slices' own, as their edges give them,
    // where there is no fit, and for the doubts of what the picture shows.
    const object::Results results =
        fit.fitted ? body_results(s, fit.radii) : results_of(measured_radii, s.top, s.bottom);
    m.diameter = results[object::DIAMETER];
    m.height = results[object::HEIGHT];
    m.volume = results[object::VOLUME];
    m.area = results[object::AREA];
    m.fit = statistics_of(fit, s);
    const std::vector<double> &radii = fit.fitted ? fit.radii : measured;
    object::EndCaps caps;
    if (!s.slices.empty()) {
        const object::Profile profile{radii, double(s.slices.front().v), s.top, s.bottom, s.blur};
        caps.top = s.top_cut ? 0 : object::elliptic_cap(profile, -1);
        caps.bottom = s.bottom_cut ? 0 : object::elliptic_cap(profile, 1);
    }
    object::add_end_caps(terms, s, measured_radii, caps, results_of);
    m.relative_covariance = object::combined(terms);
    m.relative_covariance_in_view = object::combined(terms, false);
    m.tilt_degrees = axis.tilt * 180 / std::numbers::pi;
    m.free_side = s.free_side;
    m.shadow = doubts.shadow_left_out ||
               (!ground.light_object && !s.slices.empty() && !(m.touched_edges & EDGE_BOTTOM) &&
                shadow_under(grey, background, axis, s, radii.back()));
    doubts.none_whole = s.none_whole;
    doubts.wide_foot = turn.allowed && !ground.light_object && object::thin_wide_foot(parts.spans);
    doubts.height_cut = (m.touched_edges & (EDGE_TOP | EDGE_BOTTOM)) != 0;
    doubts.two_axes = axis_doubt.two_axes;
    doubts.low_contrast = s.edge_contrast < LOW_CONTRAST; // none when no edge was placed
    doubts.small = m.diameter < SMALL;
    doubts.elliptic_end = caps.top > 0 || caps.bottom > 0;
    add_geometry(m, axis, s);
    if (options.outlines_of_left_out) {
        for (const int label : parts.left_out_labels) {
            std::vector<PointF> outline;
            for (const cv::Point &p : object::outline_of(parts, label))
                outline.push_back({double(p.x), double(p.y)});
            m.left_out_outlines.push_back(std::move(outline));
        }
    }
    return m;
}

PointF swapped(PointF p) {
    return {p.y, p.x};
}

// The measurement of the transposed picture, told of the picture itself.
void transpose_back(ObjectMeasurement &m) {
    m.tilt_degrees =
        object::transposed_tilt(m.tilt_degrees * std::numbers::pi / 180) * 180 / std::numbers::pi;
    unsigned edges = 0;
    for (const auto &[from, to] :
         {std::pair{EDGE_LEFT, EDGE_TOP}, std::pair{EDGE_TOP, EDGE_LEFT},
          std::pair{EDGE_RIGHT, EDGE_BOTTOM}, std::pair{EDGE_BOTTOM, EDGE_RIGHT}})
        edges |= m.touched_edges & from ? unsigned(to) : 0u;
    m.touched_edges = edges;
    for (auto *points : {&m.left_edge, &m.right_edge})
        std::transform(points->begin(), points->end(), points->begin(), swapped);
    for (auto &outline : m.left_out_outlines)
        std::transform(outline.begin(), outline.end(), outline.begin(), swapped);
    m.axis_top = swapped(m.axis_top);
    m.axis_bottom = swapped(m.axis_bottom);
}

constexpr const char *ONE_PART = "the upper or lower dark part alone, the other left out";
constexpr const char *STACKED = "two dark parts stacked on one axis, and the light band between "
                                "them (a label), as one object";

ObjectReading reading_of(const ObjectMeasurement &m, ObjectReading::Choice choice,
                         const char *hypothesis, double cost) {
    return {choice, hypothesis, m.tilt_degrees, m.diameter, m.height, m.volume, m.area, cost};
}

// Of the two readings of a picture with a dark part stacked on the main one, the one
// whose body fits better: the points of the part a reading leaves out cost it as much as
// any point its body misses by the reach. The other is kept among the alternatives.
ObjectMeasurement stacked_or_not(const cv::Mat &grey, const ObjectOptions &options,
                                 ObjectMeasurement alone, Doubts &doubts, Reading reading,
                                 const object::Direction &direction) {
    Turn turn;
    reading.direction = direction;
    Doubts joined_doubts;
    reading.join_stacked = true;
    ObjectMeasurement joined = measure_picture(grey, options, turn, joined_doubts, reading);
    if (turn.wanted || !joined.found || !joined.fit.fitted || !alone.fit.fitted)
        return alone;
    const double evidence = alone.fit.points + reading.stacked_points;
    const double reach = object::tuning::COMPARED_REACH;
    const double alone_cost =
        (alone.fit.capped_squares + reach * reach * reading.stacked_points) / evidence;
    const double joined_cost = joined.fit.capped_squares / evidence;
    const bool join = joined_cost < alone_cost;
    ObjectMeasurement &kept = join ? joined : alone;
    kept.fit.alternatives.push_back(
        join ? reading_of(alone, ObjectReading::Choice::Parts, ONE_PART, alone_cost)
             : reading_of(joined, ObjectReading::Choice::Parts, STACKED, joined_cost));
    if (join)
        doubts = joined_doubts;
    doubts.stacked = join;
    doubts.near_tie = std::abs(joined_cost - alone_cost) <=
                      object::tuning::NEAR_TIE * std::min(joined_cost, alone_cost);
    return std::move(kept);
}

// The picture measured transposed, told of the picture itself.
ObjectMeasurement measure_turned(const cv::Mat &grey, const ObjectOptions &options, Turn &turn,
                                 Doubts &doubts, Reading &reading) {
    cv::Mat transposed;
    cv::transpose(grey, transposed);
    ObjectMeasurement m = measure_picture(transposed, options, turn, doubts, reading);
    transpose_back(m);
    return m;
}

double cost_per_point(const ObjectMeasurement &m) {
    return m.fit.points > 0 ? m.fit.capped_squares / m.fit.points : 0;
}

// An outline mirror-symmetric about two axes, measured about the one its shading or
// uprightness chose, measured about the other too and kept as another reading with its
// cost. A body of revolution fits such an outline as well either way (a bar, a
// cylinder as tall as it is wide): the fit cannot choose, so the choice stands, and both
// volumes go to the uncertainty.
ObjectMeasurement either_axis(const cv::Mat &grey, const ObjectOptions &options,
                              ObjectMeasurement chosen, bool turned,
                              const std::optional<object::FloorLine> &floor, double share) {
    Turn turn;
    turn.allowed = false;
    const double other_tilt =
        object::perpendicular_tilt(chosen.tilt_degrees * std::numbers::pi / 180);
    turn.tilt = turned ? other_tilt : object::transposed_tilt(other_tilt);
    Doubts doubts;
    Reading reading;
    reading.threshold_share = share;
    if (turned)
        reading.floor = floor;
    const ObjectMeasurement other = turned ? measure_picture(grey, options, turn, doubts, reading)
                                           : measure_turned(grey, options, turn, doubts, reading);
    if (other.found && other.fit.fitted)
        chosen.fit.alternatives.push_back(reading_of(
            other, ObjectReading::Choice::Axis,
            "the outline's other mirror axis taken for the object's", cost_per_point(other)));
    return chosen;
}

// The picture read as it is: which parts belong, upright or lying, about which mirror
// axis.
ObjectMeasurement measure_reading(const cv::Mat &grey, const ObjectOptions &options, Doubts &doubts,
                                  Reading reading) {
    Turn turn;
    ObjectMeasurement m = measure_picture(grey, options, turn, doubts, reading);
    if (!turn.wanted && m.found && reading.stacked_points > 0)
        m = stacked_or_not(grey, options, std::move(m), doubts, reading, turn.direction);
    const bool turned = turn.wanted;
    const std::optional<object::FloorLine> floor = reading.floor;
    if (turned) {
        turn.allowed = false;
        turn.tilt = object::transposed_tilt(turn.direction.tilt);
        doubts = {};
        reading.floor.reset(); // a lying object's axis runs along the floor line
        m = measure_turned(grey, options, turn, doubts, reading);
    }
    if (m.found && doubts.two_axes)
        m = either_axis(grey, options, std::move(m), turned, floor, reading.threshold_share);
    return m;
}

// Keeps the other reading among the kept one's alternatives, with its cost; whether it
// doubts the kept one: it fits nearly as well or better, and their volumes differ.
bool keep_other(ObjectMeasurement &kept, const ObjectMeasurement &other,
                ObjectReading::Choice choice, const char *hypothesis, double kept_cost,
                double other_cost) {
    kept.fit.alternatives.push_back(reading_of(other, choice, hypothesis, other_cost));
    const bool alike =
        std::abs(other.volume - kept.volume) <= object::tuning::FLOOR_READINGS_AGREE * kept.volume;
    return !alike && other_cost <= (1 + object::tuning::NEAR_TIE) * kept_cost;
}

constexpr const char *BAND_IN_OBJECT =
    "the band across the picture's foot taken for a part of the object";
constexpr const char *BAND_A_FLOOR =
    "the band across the picture's foot taken for a floor the object stands on";

// What a reading of the ground costs, per side of each of its slices: a placed edge its
// squared miss of the body, capped at the reach; a side where its body has no edge
// (beyond the picture's edges, or too faint) as much as the reach squared, and so does
// an edge on a side spread far more than the other, which a lens's blur does not explain.
// A body claimed without edges to show it is no better than one that misses them.
double ground_cost(const ObjectMeasurement &m) {
    const double reach2 = object::tuning::COMPARED_REACH * object::tuning::COMPARED_REACH;
    if (!m.found || !m.fit.fitted || m.fit.points <= 0)
        return reach2;
    const double placed = double(m.left_edge.size() + m.right_edge.size());
    const double sides = std::max(placed, 2 * std::ceil(m.height));
    const double soft = std::min(placed, double(m.fit.soft_side_points));
    const double per_point = m.fit.capped_squares / m.fit.points;
    return (per_point * (placed - soft) + reach2 * (sides - placed + soft)) / sides;
}

// Of the two readings of a picture whose foot is a band across it, the band a part of the
// object or a floor (the picture with the floor's light evened to the wall's), the one
// whose body fits better (ground_cost). The other is kept among the alternatives; a near
// tie whose volumes differ is a doubt.
ObjectMeasurement floor_or_not(const cv::Mat &grey, const ObjectOptions &options,
                               ObjectMeasurement uncut, Doubts &doubts,
                               const object::FloorLine &floor, double share) {
    Doubts floor_doubts;
    Reading reading;
    reading.floor = floor;
    reading.threshold_share = share;
    ObjectMeasurement standing =
        measure_reading(object::floor_evened(grey, floor), options, floor_doubts, reading);
    if (!standing.found || !standing.fit.fitted)
        return uncut;
    const double uncut_cost = ground_cost(uncut);
    const double standing_cost = ground_cost(standing);
    const bool stands = standing_cost < uncut_cost;
    ObjectMeasurement &kept = stands ? standing : uncut;
    const ObjectMeasurement &other = stands ? uncut : standing;
    if (stands)
        doubts = floor_doubts;
    if (other.found)
        doubts.ground_tie = keep_other(
            kept, other, ObjectReading::Choice::Ground, stands ? BAND_IN_OBJECT : BAND_A_FLOOR,
            stands ? standing_cost : uncut_cost, stands ? uncut_cost : standing_cost);
    return std::move(kept);
}

// The picture read with its object parted from the background at a threshold a share of
// the way from the background's level to Otsu's: which parts belong, upright or lying,
// about which mirror axis, and whether a band across its foot is a floor.
ObjectMeasurement read_whole(const cv::Mat &grey, const ObjectOptions &options, Doubts &doubts,
                             double share) {
    Reading reading;
    reading.threshold_share = share;
    ObjectMeasurement m = measure_reading(grey, options, doubts, reading);
    if (const std::optional<object::FloorLine> floor = object::find_floor_line(grey))
        m = floor_or_not(grey, options, std::move(m), doubts, *floor, share);
    return m;
}

constexpr const char *AT_OTSU = "only the parts clearly darker than the background taken for "
                                "the object";
constexpr const char *NEARER =
    "the parts nearly as light as the background beside it taken for a part of the object";

// Of the two readings of a picture whose object has much beside it nearly as light as the
// background (a side lit nearly as light, or a soft shadow), parted from it at Otsu's
// threshold or nearer the background's light, the one whose body fits better
// (ground_cost), Otsu's in a near tie. The other is kept among the alternatives; a near
// tie whose volumes differ is a doubt.
ObjectMeasurement nearer_or_not(const cv::Mat &grey, const ObjectOptions &options,
                                ObjectMeasurement at_otsu, Doubts &doubts) {
    Doubts nearer_doubts;
    ObjectMeasurement nearer =
        read_whole(grey, options, nearer_doubts, object::tuning::NEAR_BACKGROUND_SHARE);
    if (!nearer.found || !nearer.fit.fitted)
        return at_otsu;
    const double otsu_cost = ground_cost(at_otsu);
    const double nearer_cost = ground_cost(nearer);
    // Otsu's reading stands unless the other fits clearly better: a shadow's edge taken
    // in nearer the background fits about as well as the object's own.
    const bool near = (1 + object::tuning::NEARER_CLEARLY_BETTER) * nearer_cost < otsu_cost;
    ObjectMeasurement &kept = near ? nearer : at_otsu;
    const ObjectMeasurement &other = near ? at_otsu : nearer;
    if (near)
        doubts = nearer_doubts;
    // Otsu's stands against a nearer reading that fits better, not clearly so: a doubt.
    if (other.found)
        doubts.threshold_tie =
            keep_other(kept, other, ObjectReading::Choice::Threshold, near ? AT_OTSU : NEARER,
                       near ? nearer_cost : otsu_cost, near ? otsu_cost : nearer_cost);
    return std::move(kept);
}

ObjectMeasurement measure(const GreyView &view, const ObjectOptions &options) {
    if (view.width <= 0 || view.height <= 0 || view.data == nullptr) {
        ObjectMeasurement m;
        m.warnings.push_back("the picture is empty");
        return m;
    }
    const cv::Mat grey(view.height, view.width, CV_8U, const_cast<std::uint8_t *>(view.data),
                       std::size_t(view.stride));
    Doubts doubts;
    ObjectMeasurement m = read_whole(grey, options, doubts, 1);
    if (m.found && doubts.fainter > object::tuning::NEAR_BACKGROUND_GROWTH)
        m = nearer_or_not(grey, options, std::move(m), doubts);
    if (m.found) {
        add_warnings(m, doubts);
        no_size_without_a_reason(m);
        add_intervals(m, doubts);
    }
    return m;
}

} // namespace

// OpenCV's own out-of-memory error is the standard one to callers.
ObjectMeasurement measure_object(const GreyView &view, const ObjectOptions &options) {
    try {
        return measure(view, options);
    } catch (const cv::Exception &e) {
        if (e.code == cv::Error::StsNoMem)
            throw std::bad_alloc();
        throw;
    }
}

std::optional<ObjectRealResults> object_real_units(const ObjectMeasurement &measured,
                                                   std::optional<double> true_diameter,
                                                   std::optional<double> pixels_per_unit,
                                                   const GivenUncertainty &given) {
    if (!measured.found)
        return std::nullopt;
    double unit = 0; // units per pixel
    const bool by_diameter = true_diameter && *true_diameter > 0 && measured.diameter > 0;
    if (by_diameter)
        unit = *true_diameter / measured.diameter;
    else if (pixels_per_unit && *pixels_per_unit > 0)
        unit = 1 / *pixels_per_unit;
    if (!(unit > 0))
        return std::nullopt;
    // A unit beyond a double's range (a scale of a tiny fraction of a pixel a unit)
    // makes a result beyond it too, infinite; none of nothing.
    const auto times = [](double value, double factor) { return value == 0 ? 0 : value * factor; };
    ObjectRealResults real{times(measured.diameter, unit),
                           times(measured.height, unit),
                           times(times(times(measured.volume, unit), unit), unit),
                           times(times(measured.area, unit), unit),
                           {}};
    real.u95 = object::real_intervals(
        measured.relative_covariance, {real.diameter, real.height, real.volume, real.area},
        by_diameter ? object::UnitFrom::Diameter : object::UnitFrom::Scale,
        by_diameter ? object::relative_u95(given.diameter_u95, *true_diameter)
                    : object::relative_u95(given.scale_u95, *pixels_per_unit));
    return real;
}

} // namespace kelvara
