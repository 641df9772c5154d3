#include "axis.h"

#include "numerics.h"
#include "outline.h"
#include "tuning.h"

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
constexpr double SCAN_STEP = tuning::SCAN_STEP_DEGREES * DEGREE;

// Chords whose midpoints stray by less than this part of the widest one are centred on
// an axis as far as the outline can tell.
constexpr double SYMMETRIC = 0.01;
// How much less the shading must change along one direction than along the other to
// show it as the axis of a body of revolution, which is shaded alike along its length.
constexpr double SHADING_RATIO = 0.3;

// The tilt from the vertical of a line in direction (dx, dy), y downwards, in
// (-90, 90] degrees.
double tilt_of(double dx, double dy) {
    const double tilt = dy >= 0 ? std::atan2(-dx, dy) : std::atan2(dx, -dy);
    return tilt <= -CV_PI / 2 + 1e-12 ? tilt + CV_PI : tilt;
}

double normalised(double tilt) {
    return tilt_of(-std::sin(tilt), std::cos(tilt));
}

// The tilt of the object's major principal axis; none for a shape without one (a disc,
// a square), whose axis the symmetry search alone finds.
std::optional<double> major_tilt(const ObjectParts &parts) {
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
        return std::nullopt;
    // Angle of the major axis from the x axis (y downwards).
    const double angle = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    return tilt_of(std::cos(angle), std::sin(angle));
}

// The principal axis nearer the vertical, as a tilt; 0 for a shape without one.
double principal_tilt(const ObjectParts &parts) {
    const std::optional<double> major = major_tilt(parts);
    if (!major)
        return 0;
    const double minor = normalised(*major + CV_PI / 2);
    return std::abs(*major) <= std::abs(minor) ? *major : minor;
}

struct Fit {
    double cost = std::numeric_limits<double>::infinity(); // midpoint variance
    double offset = 0;                                     // u of the chords' centre
    double widest = 0;                                     // the widest chord
    double typical_stray = 0; // median distance of the midpoints from their mean
    double mean_stray = 0;    // mean distance of the midpoints from their mean
};

// How far the chords across an axis of this tilt are from sharing one centre: the
// variance of their midpoints, over the slices of the middle part of the object.
class Asymmetry {
public:
    // Each chord runs from the lowest u of low_ends in its slice to the highest of high_ends.
    Asymmetry(const std::vector<cv::Point2d> &low_ends, const std::vector<cv::Point2d> &high_ends,
              cv::Point2d origin, double reach)
        : low_ends_(low_ends)
        , high_ends_(high_ends)
        , origin_(origin)
        , reach_(int(std::ceil(reach)) + 2)
        , left_(std::size_t(2 * reach_ + 1))
        , right_(std::size_t(2 * reach_ + 1)) {}

    Fit operator()(double tilt) {
        // Axis::frame_of, with the angle's cosine and sine taken once for all points.
        const double c = std::cos(tilt), s = std::sin(tilt);
        const auto frame_of = [&](const cv::Point2d &p) {
            const cv::Point2d d = p - origin_;
            return cv::Point2d(d.x * c + d.y * s, d.y * c - d.x * s);
        };
        std::fill(left_.begin(), left_.end(), std::numeric_limits<double>::infinity());
        std::fill(right_.begin(), right_.end(), -std::numeric_limits<double>::infinity());
        // Points that end chords on either side are transformed once.
        const bool either = &low_ends_ == &high_ends_;
        for (const cv::Point2d &p : low_ends_) {
            const cv::Point2d f = frame_of(p);
            const std::size_t b = bin(f.y);
            left_[b] = std::min(left_[b], f.x);
            if (either)
                right_[b] = std::max(right_[b], f.x);
        }
        static const std::vector<cv::Point2d> none;
        for (const cv::Point2d &p : either ? none : high_ends_) {
            const cv::Point2d f = frame_of(p);
            double &u = right_[bin(f.y)];
            u = std::max(u, f.x);
        }
        return midpoint_variance();
    }

private:
    std::size_t bin(double v) const {
        return std::size_t(std::clamp(int(std::lround(v)) + reach_, 0, 2 * reach_));
    }

    Fit midpoint_variance() {
        Fit fit;
        middles_.clear();
        int first = -1;
        int last = -1;
        for (int b = 0; b <= 2 * reach_; ++b) {
            const double width = right_[std::size_t(b)] - left_[std::size_t(b)];
            if (std::isfinite(width) && width >= 0) {
                fit.widest = std::max(fit.widest, width);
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
            if (!std::isfinite(width) || width < 0.2 * fit.widest)
                continue;
            const double middle = 0.5 * (right_[std::size_t(b)] + left_[std::size_t(b)]);
            sum += middle;
            squares += middle * middle;
            ++count;
            middles_.push_back(middle);
        }
        if (count == 0)
            return fit;
        fit.offset = sum / count;
        fit.cost = squares / count - fit.offset * fit.offset;
        double strays = 0;
        for (double &middle : middles_) {
            middle = std::abs(middle - fit.offset);
            strays += middle;
        }
        fit.mean_stray = strays / count;
        fit.typical_stray = median_of(std::move(middles_));
        return fit;
    }

    const std::vector<cv::Point2d> &low_ends_;
    const std::vector<cv::Point2d> &high_ends_;
    cv::Point2d origin_;
    int reach_;
    std::vector<double> left_;
    std::vector<double> right_;
    std::vector<double> middles_;
};

struct Found {
    double tilt = 0;
    Fit fit;
    // Robust to a stray row, which a hair or a speck on the edge makes. Chords of no
    // width (a line a pixel wide) are as centred as can be.
    double asymmetry() const {
        if (!std::isfinite(fit.cost))
            return std::numeric_limits<double>::infinity();
        return fit.widest > 0 ? fit.typical_stray / fit.widest : 0;
    }
};

// The tilt within SEARCH_RANGE of start about which an outline is most nearly mirror-
// symmetric, as asymmetry() reads it, for an object of the given extent along it. A
// slight pull towards start settles shapes that are symmetric about many axes (a ball)
// without moving a real tilt by more than a percent of itself. The coarse steps are
// tried at once, each stripe of them with an asymmetry of its own (asymmetry() makes
// one), and the first least of them taken, as one after another would; then refined,
// unless refining costs more.
template <typename MakeAsymmetry>
double least_near(const MakeAsymmetry &asymmetry, double start, double extent) {
    const double pull = 0.01 * extent * extent / 12.0;
    const auto cost_with = [&](auto &of, double tilt) {
        return of(tilt).cost + pull * (tilt - start) * (tilt - start);
    };
    std::vector<double> tilts;
    for (double tilt = start - SEARCH_RANGE; tilt <= start + SEARCH_RANGE + 1e-12;
         tilt += COARSE_STEP)
        tilts.push_back(tilt);
    std::vector<double> costs(tilts.size());
    cv::parallel_for_(cv::Range(0, int(tilts.size())), [&](const cv::Range &range) {
        auto own = asymmetry();
        for (int i = range.start; i < range.end; ++i)
            costs[std::size_t(i)] = cost_with(own, tilts[std::size_t(i)]);
    });
    auto of = asymmetry();
    const auto cost = [&](double tilt) { return cost_with(of, tilt); };
    double best = start;
    double best_cost = cost(start);
    for (std::size_t i = 0; i < tilts.size(); ++i) {
        if (costs[i] < best_cost) {
            best_cost = costs[i];
            best = tilts[i];
        }
    }
    const double fine =
        golden_section_least(cost, best - COARSE_STEP, best + COARSE_STEP, FINE_STEP);
    const double c = cost(fine);
    return std::isfinite(c) && c <= best_cost ? fine : best;
}

// The mirror axis of the outline's chords within SEARCH_RANGE of start (least_near).
Found search_near(const ChordEnds &outline, cv::Point2d origin, double reach, double start,
                  double extent) {
    const auto asymmetry = [&] { return Asymmetry(outline.first, outline.second, origin, reach); };
    const double tilt = least_near(asymmetry, start, extent);
    return {tilt, asymmetry()(tilt)};
}

cv::Point2d centre_of(const cv::Rect &box) {
    return {std::round(box.x + 0.5 * (box.width - 1)), std::round(box.y + 0.5 * (box.height - 1))};
}

// The mirror axis near start in the reduced picture: across the rows for an axis nearer
// the vertical, across the columns for one nearer the horizontal.
Found search_reduced(const ObjectParts &parts, double start) {
    const cv::Rect box = parts.reduced_box;
    const double reach = 0.5 * std::hypot(box.width, box.height) + 1;
    if (std::abs(std::sin(start)) <= std::abs(std::cos(start)))
        return search_near(row_ends(parts.reduced_spans, box, parts.labels.cols, true),
                           centre_of(box), reach, start, box.height);
    ChordEnds columns = reduced_column_ends(parts);
    // u runs along (cos tilt, sin tilt): the top ends are on its low side when it points
    // down.
    if (std::sin(start) < 0)
        std::swap(columns.first, columns.second);
    return search_near(columns, centre_of(box), reach, start, box.width);
}

// The object's outline in the reduced picture as points that may end a chord on either
// side: the ends of every step-th row and column, so that the chords across an axis of
// any tilt are read from the same points, in units of step pixels. Where the picture's
// border cuts the object, the border is no part of its outline.
std::vector<cv::Point2d> reduced_outline(const ObjectParts &parts, int step) {
    const cv::Rect box = parts.reduced_box;
    const ChordEnds rows = row_ends(parts.reduced_spans, box, parts.labels.cols, false);
    const ChordEnds columns = reduced_column_ends(parts);
    const auto inside = [&](const cv::Point2d &p) {
        return p.x > 0 && p.y > 0 && p.x < parts.labels.cols - 1 && p.y < parts.labels.rows - 1;
    };
    std::vector<cv::Point2d> points, on_border;
    const auto add = [&](const std::vector<cv::Point2d> &ends, bool by_row) {
        for (const cv::Point2d &p : ends)
            if ((by_row ? int(p.y) - box.y : int(p.x) - box.x) % step == 0)
                (inside(p) ? points : on_border).push_back(p / step);
    };
    add(rows.first, true);
    add(rows.second, true);
    add(columns.first, false);
    add(columns.second, false);
    return points.empty() ? on_border : points;
}

// The grid the direction is read on: whole pixels of the reduced picture, or as many as
// keep the object's longer side within DIRECTION_SIDE of them.
int direction_step(const cv::Rect &box) {
    return std::max(
        1, int(std::ceil(std::max(box.width, box.height) / double(tuning::DIRECTION_SIDE))));
}

// The mirror axes of the object's outline in the reduced picture, whatever their tilt.
class MirrorSearch {
public:
    explicit MirrorSearch(const ObjectParts &parts)
        : step_(direction_step(parts.reduced_box))
        , outline_(reduced_outline(parts, step_))
        , asymmetry_(outline_, outline_, centre_of(parts.reduced_box) / step_,
                     (0.5 * std::hypot(parts.reduced_box.width, parts.reduced_box.height) + 1) /
                         step_)
        , extent_(std::max(parts.reduced_box.width, parts.reduced_box.height) / double(step_)) {}

    // Of all tilts, the one about which the outline is most nearly mirror-symmetric: of
    // the least midpoint variances of a scan every SCAN_STEP, the one whose chords'
    // middles stray least, refined. No pull: the middles of a nearly round outline stray
    // little about any axis, and a pull would outweigh its own.
    Found most_symmetric() {
        const int steps = int(std::lround(CV_PI / SCAN_STEP));
        std::vector<Found> scan(static_cast<std::size_t>(steps));
        // The steps at once, each stripe of them with an asymmetry of its own.
        cv::parallel_for_(cv::Range(0, steps), [&](const cv::Range &range) {
            Asymmetry own = asymmetry_;
            for (int k = range.start; k < range.end; ++k) {
                const double tilt = -CV_PI / 2 + k * SCAN_STEP;
                scan[std::size_t(k)] = {tilt, own(tilt)};
            }
        });
        std::optional<Found> least;
        for (int k = 0; k < steps; ++k) {
            const Fit &fit = scan[std::size_t(k)].fit;
            if (std::isfinite(fit.cost) &&
                fit.cost <= scan[std::size_t((k + steps - 1) % steps)].fit.cost &&
                fit.cost <= scan[std::size_t((k + 1) % steps)].fit.cost &&
                (!least || fit.mean_stray < least->fit.mean_stray))
                least = scan[std::size_t(k)];
        }
        if (!least)
            return {};
        return refined([&](double tilt) { return asymmetry_(tilt).cost; }, least->tilt,
                       least->fit.cost, SCAN_STEP);
    }

    // The mirror axis within SEARCH_RANGE of start (least_near).
    Found near(double start) {
        const double tilt = normalised(least_near([this] { return asymmetry_; }, start, extent_));
        return {tilt, asymmetry_(tilt)};
    }

private:
    template <typename Cost>
    Found refined(const Cost &cost, double coarse, double coarse_cost, double step) {
        double tilt = golden_section_least(cost, coarse - step, coarse + step, FINE_STEP);
        if (!(cost(tilt) <= coarse_cost))
            tilt = coarse;
        tilt = normalised(tilt);
        return {tilt, asymmetry_(tilt)};
    }

    int step_;
    std::vector<cv::Point2d> outline_;
    Asymmetry asymmetry_;
    double extent_;
};

// How much the shading inside the object changes along an axis of tilt a against one of
// tilt b: a body of revolution is shaded alike along its axis. Measured in the reduced
// picture, away from the outline.
double shading_change_ratio(const ObjectParts &parts, const cv::Mat &reduced, double a, double b) {
    const cv::Rect box = parts.reduced_box;
    cv::Mat inside = cv::Mat::zeros(box.size(), CV_8U);
    for (std::size_t k = 0; k < parts.reduced_spans.size(); ++k) {
        const Span s = parts.reduced_spans[k];
        if (!s.empty())
            inside.row(int(k)).colRange(s.left - box.x, s.right - box.x + 1) = 255;
    }
    cv::Mat smooth, gx, gy;
    // Shading changes slowly across an object, noise from pixel to pixel. The smoothing
    // must not carry the outline's own step into what is read.
    const double sigma = std::max(1.0, std::min(box.width, box.height) / 25.0);
    const int margin =
        std::max({2, std::min(box.width, box.height) / 8, int(std::ceil(3 * sigma)) + 2});
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), margin, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    cv::GaussianBlur(reduced(box), smooth, cv::Size(), sigma);
    cv::Sobel(smooth, gx, CV_32F, 1, 0);
    cv::Sobel(smooth, gy, CV_32F, 0, 1);
    double along_a = 0, along_b = 0;
    const double sin_a = std::sin(a), cos_a = std::cos(a);
    const double sin_b = std::sin(b), cos_b = std::cos(b);
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            if (!inside.at<std::uint8_t>(y, x))
                continue;
            const double dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
            const double ga = -dx * sin_a + dy * cos_a;
            const double gb = -dx * sin_b + dy * cos_b;
            along_a += ga * ga;
            along_b += gb * gb;
        }
    return along_b > 0 ? along_a / along_b : 1;
}

} // namespace

double perpendicular_tilt(double tilt) {
    return normalised(tilt + CV_PI / 2);
}

double transposed_tilt(double tilt) {
    return tilt_of(std::cos(tilt), -std::sin(tilt));
}

namespace {

// Whether chords straying by stray (of the widest) are clearly less centred than ones
// straying by than: an egg is nearly symmetric about its short axis too, but clearly
// less so; chords of whole pixels stray by a fraction of one, the floor.
bool clearly_less_centred(double stray, double than, double floor) {
    return stray > tuning::CLEARLY_LESS_SYMMETRIC * than + floor;
}

// Two mirror axes at a right angle and how far each one's chords stray.
struct Candidates {
    double tilt = 0, across = 0;
    double stray = 0, across_stray = 0;
};

// An outline the picture's border cuts is mirror-symmetric about no axis of its own (a
// band across the picture is so about any line across it): its principal axes are
// searched near, as the best guess there is, each along its own chords.
std::optional<Candidates> principal_candidates(const ObjectParts &parts) {
    const std::optional<double> major = major_tilt(parts);
    if (!major)
        return std::nullopt;
    const double minor = normalised(*major + CV_PI / 2);
    return Candidates{*major, minor, search_reduced(parts, *major).asymmetry(),
                      search_reduced(parts, minor).asymmetry()};
}

// The outline's mirror axis among all tilts, and the one across it. The upright axis
// unless it is clearly less symmetric: a shape symmetric about many axes (a ball, a
// square) stands as it is drawn, and so does one symmetric about none, as a shadow
// joined or a lit side left out makes an upright object. None where a shape without
// principal axes (a disc, a square) stays upright: it is measured upright as drawn.
std::optional<Candidates> mirror_candidates(const ObjectParts &parts, double floor) {
    MirrorSearch search(parts);
    const Found best = search.most_symmetric();
    if (!std::isfinite(best.fit.cost))
        return std::nullopt;
    // All against the same chord: the mean stray of the middles in pixels, as a part of
    // the object's width across the best axis.
    const double widest = std::max(best.fit.widest, 1.0);
    const auto part = [&](const Found &found) {
        return std::isfinite(found.fit.cost) ? found.fit.mean_stray / widest
                                             : std::numeric_limits<double>::infinity();
    };
    const Found upright = search.near(0);
    const bool upright_kept = !clearly_less_centred(part(upright), part(best), floor);
    if (upright_kept && !major_tilt(parts))
        return std::nullopt;
    const Found &chosen = upright_kept ? upright : best;
    const Found across = search.near(normalised(chosen.tilt + CV_PI / 2));
    return Candidates{chosen.tilt, across.tilt, part(chosen), part(across)};
}

} // namespace

Direction choose_direction(const ObjectParts &parts, const cv::Mat &reduced) {
    if (parts.reduced_spans.empty())
        return {};
    const cv::Rect box = parts.reduced_box;
    const double floor = 0.5 / std::max(1, std::min(box.width, box.height));
    const bool cut = box.x <= 0 || box.y <= 0 || box.br().x >= parts.labels.cols ||
                     box.br().y >= parts.labels.rows;
    const std::optional<Candidates> c =
        cut ? principal_candidates(parts) : mirror_candidates(parts, floor);
    if (!c)
        return {};
    const double a = c->stray, b = c->across_stray;
    if (std::max(a, b) >= SYMMETRIC || clearly_less_centred(std::max(a, b), std::min(a, b), floor))
        return {b < a ? c->across : c->tilt, false};
    const double ratio = shading_change_ratio(parts, reduced, c->tilt, c->across);
    if (ratio < SHADING_RATIO)
        return {c->tilt, false};
    if (ratio > 1 / SHADING_RATIO)
        return {c->across, false};
    return {std::abs(c->tilt) <= std::abs(c->across) ? c->tilt : c->across, true};
}

cv::Point2d Axis::at(double u, double v) const {
    const double c = std::cos(tilt), s = std::sin(tilt);
    return origin + u * cv::Point2d(c, s) + v * cv::Point2d(-s, c);
}

cv::Point2d Axis::frame_of(const cv::Point2d &point) const {
    const double c = std::cos(tilt), s = std::sin(tilt);
    const cv::Point2d d = point - origin;
    return {d.x * c + d.y * s, d.y * c - d.x * s};
}

Axis find_axis(const ObjectParts &parts, int picture_width, std::optional<double> start,
               const std::vector<char> &beside_shadow) {
    const cv::Rect box = parts.box;
    Axis axis;
    axis.origin = centre_of(box);
    const Found found = search_near(row_ends(parts.spans, box, picture_width, true, beside_shadow),
                                    axis.origin, 0.5 * std::hypot(box.width, box.height) + 1,
                                    start ? *start : principal_tilt(parts), box.height);
    axis.tilt = found.tilt;
    axis.offset = found.fit.offset;
    return axis;
}

} // namespace kelvara::object
