#include "shadow.h"

#include "numerics.h"
#include "object/object_measure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara::object {

namespace {

// Levels closer than this cannot be parted reliably.
constexpr double MIN_SHADOW_CONTRAST = 16;
// A shadow smaller than this part of the object is none worth leaving out.
constexpr double MIN_SHADOW_AREA = 0.01;

// The object's pixels in the reduced picture, within its box.
cv::Mat kept_mask(const ObjectParts &parts) {
    const cv::Rect box = parts.reduced_box;
    std::vector<char> left_out(std::size_t(parts.stats.rows), 0);
    for (const int label : parts.left_out_labels)
        left_out[std::size_t(label)] = 1;
    cv::Mat kept(box.size(), CV_8U);
    for (int y = 0; y < box.height; ++y) {
        const int *labels = parts.labels.ptr<int>(box.y + y) + box.x;
        std::uint8_t *out = kept.ptr<std::uint8_t>(y);
        for (int x = 0; x < box.width; ++x)
            out[x] = labels[x] != 0 && !left_out[std::size_t(labels[x])] ? 255 : 0;
    }
    return kept;
}

// Each row filled between its outermost set pixels.
cv::Mat rows_filled(const cv::Mat &mask) {
    cv::Mat filled = cv::Mat::zeros(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y) {
        const std::uint8_t *row = mask.ptr<std::uint8_t>(y);
        int left = 0, right = mask.cols - 1;
        while (left < mask.cols && !row[left])
            ++left;
        while (right > left && !row[right])
            --right;
        if (left < mask.cols)
            filled.row(y).colRange(left, right + 1) = 255;
    }
    return filled;
}

std::vector<double> levels_under(const cv::Mat &evened, const cv::Mat &mask) {
    std::vector<double> levels;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<std::uint8_t>(y, x))
                levels.push_back(evened.at<std::uint8_t>(y, x));
    return levels;
}

} // namespace

std::optional<LighterShadow> find_lighter_shadow(const cv::Mat &evened, const ObjectParts &parts,
                                                 int threshold) {
    const cv::Rect box = parts.reduced_box;
    const cv::Mat kept = kept_mask(parts);
    const cv::Mat levels = evened(box);
    // Off the blurred ring along the outline, whose levels lie between too.
    cv::Mat inner;
    cv::erode(kept, inner, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT, cv::Scalar(0));
    const double area = cv::countNonZero(kept);
    if (area < 100)
        return std::nullopt;
    const double object = median_of(levels_under(levels, inner));
    if (!(threshold - object >= MIN_SHADOW_CONTRAST))
        return std::nullopt;
    cv::Mat lighter;
    cv::compare(levels, object + 0.5 * (threshold - object), lighter, cv::CMP_GE);
    lighter &= inner;
    cv::morphologyEx(lighter, lighter, cv::MORPH_OPEN, cv::Mat());
    const double shadow = median_of(levels_under(levels, lighter));
    if (!(shadow - object >= 0.75 * MIN_SHADOW_CONTRAST))
        return std::nullopt;
    LighterShadow found;
    found.parting = int(std::lround(0.5 * (object + shadow)));
    // What the stricter level takes away from the rows must be a region beside the
    // object, not a lit part of it, and lie where the floor and the object's foot are:
    // low down, not along its sides, where a shiny object's rims are lighter.
    cv::Mat core;
    cv::compare(levels, found.parting, core, cv::CMP_LT);
    core &= kept;
    cv::Mat beyond = kept & ~rows_filled(core);
    // A shadow is a region of its own, where the lit rim of a shiny object is a band
    // along its outline.
    const int thick = std::max(3, int(std::lround(0.02 * std::min(box.width, box.height))));
    cv::morphologyEx(beyond, beyond, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(thick, thick)));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(beyond, labels, stats, centroids, 8, CV_32S);
    // A contact shadow right at the foot, where the object meets the floor, is small and
    // still widens the foot's slices: there a smaller one is left out too.
    double shadow_area = 0, foot_area = 0;
    found.first_row = box.br().y;
    found.last_row = box.y - 1;
    for (int label = 1; label < count; ++label) {
        const int part_area = stats.at<int>(label, cv::CC_STAT_AREA);
        const double middle = centroids.at<double>(label, 1);
        const bool at_foot = middle >= 0.9 * (box.height - 1);
        if (part_area < (at_foot ? 0.2 : 0.5) * MIN_SHADOW_AREA * area ||
            middle < 0.7 * (box.height - 1))
            continue;
        shadow_area += part_area;
        foot_area += at_foot ? part_area : 0;
        const int top = box.y + stats.at<int>(label, cv::CC_STAT_TOP);
        found.first_row = std::min(found.first_row, top);
        found.last_row =
            std::max(found.last_row, top + stats.at<int>(label, cv::CC_STAT_HEIGHT) - 1);
    }
    if (shadow_area < MIN_SHADOW_AREA * area && foot_area < 0.5 * MIN_SHADOW_AREA * area)
        return std::nullopt;
    return found;
}

void leave_out_lighter_shadow(cv::Mat &mask, const cv::Mat &evened, const LighterShadow &shadow) {
    for (int y = std::max(0, shadow.first_row); y <= std::min(mask.rows - 1, shadow.last_row);
         ++y) {
        const std::uint8_t *level = evened.ptr<std::uint8_t>(y);
        std::uint8_t *dark = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < mask.cols; ++x)
            dark[x] = level[x] < shadow.parting ? dark[x] : 0;
    }
}

namespace {

// A line x = a + b y fitted to the middles of the given rows.
struct MiddleLine {
    double a = 0, b = 0;
    double at(double y) const { return a + b * y; }
};

std::optional<MiddleLine> fit_middles(const std::vector<Span> &spans, int top,
                                      const std::vector<char> &use) {
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (!use[k])
            continue;
        const double y = top + double(k);
        const double x = 0.5 * (spans[k].left + spans[k].right);
        n += 1, sy += y, sx += x, syy += y * y, sxy += x * y;
    }
    const double det = n * syy - sy * sy;
    if (n < 3 || det <= 0)
        return std::nullopt;
    MiddleLine line;
    line.b = (n * sxy - sy * sx) / det;
    line.a = (sx - line.b * sy) / n;
    return line;
}

// The same, fitted only to the rows whose middles lie near the median middle: a shadow
// that reaches into the upper part moves the middles of its rows, and an upright line
// through the median is a fair start for an object standing on a floor. None when most
// rows stray from it.
std::optional<MiddleLine> robust_fit_middles(const std::vector<Span> &spans, int top,
                                             std::vector<char> use, double tolerance) {
    std::vector<double> middles;
    for (std::size_t k = 0; k < spans.size(); ++k)
        if (use[k])
            middles.push_back(0.5 * (spans[k].left + spans[k].right));
    const double middle = median_of(middles);
    if (std::isnan(middle))
        return std::nullopt;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        use[k] = use[k] && std::abs(0.5 * (spans[k].left + spans[k].right) - middle) <= tolerance;
        kept += use[k] ? 1 : 0;
    }
    // Most rows of an upright object's upper part share a middle; a tilted object's
    // middles run aslant.
    if (double(kept) < 0.75 * double(middles.size()))
        return std::nullopt;
    return fit_middles(spans, top, use);
}

enum Side : char { NEITHER = 0, LEFT = 1, RIGHT = 2, AT_BORDER = 3 };

// Which side of each row reaches out beyond the mirror image of the other. A border the
// object's upper part itself touches is that side's end, not a cut.
std::vector<char> reaching_sides(const std::vector<Span> &spans, int top, const MiddleLine &line,
                                 int picture_width, double tolerance, char own_border) {
    std::vector<char> sides(spans.size(), NEITHER);
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span s = spans[k];
        if (s.empty())
            continue;
        const double middle = line.at(top + double(k));
        const double left = middle - s.left;
        const double right = s.right - middle;
        sides[k] = right - left > tolerance ? RIGHT : left - right > tolerance ? LEFT : NEITHER;
        // A shadow may run on beyond the border; a row cut short by it tells nothing.
        const bool left_cut = s.left == 0 && sides[k] != LEFT && own_border != LEFT;
        const bool right_cut =
            s.right == picture_width - 1 && sides[k] != RIGHT && own_border != RIGHT;
        if (left_cut || right_cut || (s.left == 0 && s.right == picture_width - 1))
            sides[k] = AT_BORDER;
    }
    return sides;
}

// The run of rows reaching out on side that goes down to the object's foot, passing over
// a few rows that do not, and over the last `lead` rows before it starts: its first row
// and one past its last, both sides.size() for none.
std::pair<std::size_t, std::size_t> run_to_foot(const std::vector<char> &sides, char side,
                                                std::size_t lead = 0) {
    const std::size_t n = sides.size();
    const std::size_t passed_over = std::max<std::size_t>(2, n / 50);
    std::size_t first = n, end = n;
    std::size_t gap = 0;
    for (std::size_t k = n; k-- > 0;) {
        if (sides[k] == side) {
            end = first == n ? k + 1 : end;
            first = k;
            gap = 0;
        } else if (first == n && n - k <= lead) {
            continue;
        } else if (++gap > passed_over) {
            break;
        }
    }
    return {first, first == n ? n : end};
}

// A shadow on one side: the axis as a line through the rows' middles, the side, and the
// first row of the run of rows it widens down to the foot.
struct OneSided {
    MiddleLine line;
    char side = NEITHER;
    std::size_t first = 0;
    std::size_t end = 0; // one past the run's last row
    // Rows above the run, below the upper part, that the shadow widens too (a bottle's
    // neck casts its own).
    std::vector<std::size_t> also;
    bool to_border = false; // it runs on to the picture's border
};

// How far row k's end on side reaches beyond the mirror image of its other end.
double reach(const std::vector<Span> &spans, int top, const MiddleLine &line, char side,
             std::size_t k) {
    const double middle = line.at(top + double(k));
    const Span s = spans[k];
    return side == RIGHT ? (s.right - middle) - (middle - s.left)
                         : (middle - s.left) - (s.right - middle);
}

// With border_as_side, an upper part that touches one border all along has it for its
// side.
std::optional<OneSided> find_one_sided(const std::vector<Span> &spans, int top, int picture_width,
                                       bool border_as_side) {
    const std::size_t n = spans.size();
    if (n < 20)
        return std::nullopt;
    // The upper part: the first 30 % of the rows, those that are whole.
    std::vector<char> use(n, 0);
    std::vector<double> widths;
    std::size_t whole = 0, at_left = 0, at_right = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Span s = spans[k];
        if (s.empty())
            continue;
        widths.push_back(s.right - s.left);
        if (k >= n * 3 / 10)
            continue;
        use[k] = s.left > 0 && s.right < picture_width - 1;
        whole += use[k];
        at_left += s.left == 0 && s.right < picture_width - 1;
        at_right += s.right == picture_width - 1 && s.left > 0;
    }
    // An upper part that touches one border over most of its rows, as an object standing
    // against it does, has that border for its side there.
    char own_border = NEITHER;
    if (border_as_side && at_left + at_right > whole && (at_left == 0) != (at_right == 0)) {
        own_border = at_left > 0 ? LEFT : RIGHT;
        for (std::size_t k = 0; k < n * 3 / 10; ++k)
            use[k] = !spans[k].empty() &&
                     (own_border == LEFT ? spans[k].right < picture_width - 1 : spans[k].left > 0);
    }
    const double width = median_of(widths);
    std::optional<MiddleLine> line =
        robust_fit_middles(spans, top, use, std::max(2.0, 0.05 * width));
    if (!line || !(width > 0) || std::abs(line->b) > 0.05)
        return std::nullopt;
    const double tolerance = std::max(2.0, 0.03 * width);
    std::vector<char> sides =
        reaching_sides(spans, top, *line, picture_width, tolerance, own_border);
    // Again, the axis now from every row that reaches out on neither side.
    for (std::size_t k = 0; k < n; ++k)
        use[k] = !spans[k].empty() && sides[k] == NEITHER;
    line = fit_middles(spans, top, use);
    if (!line)
        return std::nullopt;
    sides = reaching_sides(spans, top, *line, picture_width, tolerance, own_border);
    // A shadow reaches far out over a good part of the object's height; the last rows of
    // a slightly tilted flat foot only show one of its corners. One that runs on to the
    // picture's border is a shadow on the floor even when it spans only a few rows, and
    // when the camera looks down on the floor, rows behind the foot rather than beside
    // it: a body cut by the border is cut on both sides of its mirror image alike.
    const auto run = [&](std::size_t lead) -> std::optional<OneSided> {
        const auto left = run_to_foot(sides, LEFT, lead);
        const auto right = run_to_foot(sides, RIGHT, lead);
        const bool on_left = lead == 0 ? left.first <= right.first
                                       : left.second - left.first >= right.second - right.first;
        const std::size_t from = on_left ? left.first : right.first;
        // Without a lead the run is taken down to the foot, past any rows it passed over.
        const std::size_t end = lead == 0 ? n : on_left ? left.second : right.second;
        OneSided found{*line, on_left ? LEFT : RIGHT, from, end, {}, false};
        std::vector<double> reaches;
        for (std::size_t k = from; k < end; ++k)
            if (sides[k] == found.side) {
                reaches.push_back(reach(spans, top, *line, found.side, k));
                found.to_border =
                    found.to_border || (found.side == RIGHT ? spans[k].right == picture_width - 1
                                                            : spans[k].left == 0);
            }
        const std::size_t least_rows = found.to_border ? std::max<std::size_t>(3, n / 50) : n / 10;
        if (end - from < least_rows || !(median_of(reaches) >= 0.1 * width) ||
            (lead > 0 && !found.to_border))
            return std::nullopt;
        return found;
    };
    std::optional<OneSided> shadow = run(0);
    if (!shadow)
        shadow = run(n / 10);
    if (!shadow)
        return std::nullopt;
    OneSided &found = *shadow;
    // The run begins where that side first reaches out at all.
    while (found.first > 0 && !spans[found.first - 1].empty() &&
           reach(spans, top, *line, found.side, found.first - 1) > 1)
        --found.first;
    for (std::size_t k = n * 3 / 10; k < found.first; ++k)
        if (sides[k] == found.side)
            found.also.push_back(k);
    return shadow;
}

} // namespace

cv::Mat cut_one_sided_shadow(cv::Mat &mask, const ObjectParts &parts) {
    const std::vector<Span> &spans = parts.reduced_spans;
    const int top = parts.reduced_box.y;
    const std::size_t n = spans.size();
    const std::optional<OneSided> shadow = find_one_sided(spans, top, mask.cols, true);
    if (!shadow)
        return {};
    const char side = shadow->side;
    const MiddleLine &line = shadow->line;
    // Marked a few pixels beyond the rows' ends too, where the slices look for the edge.
    cv::Mat cut = cv::Mat::zeros(mask.size(), CV_8U);
    cv::Mat marked = cv::Mat::zeros(mask.size(), CV_8U);
    double cut_area = 0, area = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (!spans[k].empty())
            area += spans[k].right - spans[k].left + 1;
    std::vector<std::size_t> rows = shadow->also;
    for (std::size_t k = shadow->first; k < shadow->end; ++k)
        rows.push_back(k);
    for (const std::size_t k : rows) {
        const Span s = spans[k];
        if (s.empty())
            continue;
        const int y = top + int(k);
        const double middle = line.at(y);
        // The mirror image of the other side, and a pixel to spare for its blur.
        if (side == RIGHT) {
            const int end = std::clamp(int(std::ceil(2 * middle - s.left)) + 1, s.left, s.right);
            cut.row(y).colRange(end + 1, s.right + 1) = 255;
            marked.row(y).colRange(std::min(end + 1, mask.cols), std::min(s.right + 4, mask.cols)) =
                255;
            cut_area += s.right - end;
        } else {
            const int end = std::clamp(int(std::floor(2 * middle - s.right)) - 1, s.left, s.right);
            cut.row(y).colRange(s.left, end) = 255;
            marked.row(y).colRange(std::max(0, s.left - 3), end) = 255;
            cut_area += end - s.left;
        }
    }
    // However small, a shadow that runs on to the border would have the object touch it.
    if (cut_area < MIN_SHADOW_AREA * area && !shadow->to_border)
        return {};
    mask.setTo(0, cut);
    return marked;
}

// A foot that reaches out abruptly: wider than the rows above it lead to.
bool thin_wide_foot(const std::vector<Span> &spans) {
    const std::size_t n = spans.size();
    if (n < 20)
        return false;
    const std::size_t foot = std::max<std::size_t>(2, n * 8 / 100);
    const std::size_t above = std::max<std::size_t>(foot + 2, n / 4);
    // A line through the widths of the rows above the foot, carried down to it: a cone
    // widens steadily to its base, a ball narrows to its foot.
    double count = 0, sk = 0, sw = 0, skk = 0, skw = 0;
    for (std::size_t k = n - above; k < n - foot; ++k) {
        if (spans[k].empty())
            continue;
        const double w = spans[k].right - spans[k].left + 1;
        const double x = double(k);
        count += 1, sk += x, sw += w, skk += x * x, skw += x * w;
    }
    const double det = count * skk - sk * sk;
    if (count < 3 || det <= 0)
        return false;
    const double slope = (count * skw - sk * sw) / det;
    const double intercept = (sw - slope * sk) / count;
    for (std::size_t k = n - foot; k < n; ++k) {
        const double w = spans[k].right - spans[k].left + 1;
        const double led_to = intercept + slope * double(k);
        if (!spans[k].empty() && w >= 1.2 * std::max(led_to, 0.0) + 2 && led_to > 0)
            return true;
    }
    return false;
}

} // namespace kelvara::object

namespace kelvara {

bool shadow_joins_silhouette(const std::vector<SilhouetteRow> &rows, int picture_width) {
    std::vector<object::Span> spans;
    spans.reserve(rows.size());
    std::vector<double> widths;
    for (const SilhouetteRow &row : rows) {
        spans.push_back({row.left, row.right});
        if (row.left <= row.right)
            widths.push_back(row.right - row.left + 1);
    }
    // Only an object standing on the floor has its foot at the bottom; one lying on its
    // side, wider than tall, has its rows along its axis.
    if (!(double(rows.size()) >= 0.8 * object::median_of(widths)))
        return false;
    // The rows method's warning stays as it was for an object against the border.
    return object::find_one_sided(spans, 0, picture_width, false).has_value() ||
           object::thin_wide_foot(spans);
}

} // namespace kelvara
