/*
 * Picks the largest connected dark component of a mask, gathers the stripes that belong to it, and
 * describes the result as one inclusive column span per row. At a scale above 1 that first result
 * is in reduced coordinates, and a second pass over the full grey picture searches near it for the
 * exact spans. Components left out can be outlined, or tested for lying above or below the main
 * one and then joined to it by painting the gap in the mask. All of these steps share one
 * ObjectParts, whose labels, stats and reduced box come from the first search and must be filled
 * before the others run.
 */
#include "parts.h"

#include "tuning.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace kelvara::object {

namespace {

cv::Rect box_of(const cv::Mat &stats, int label) {
    return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

int area_of(const cv::Mat &stats, int label) {
    return stats.at<int>(label, cv::CC_STAT_AREA);
}

// A stripe of the same object: most of its rows are the object's rows, it stands close
// beside it, it is not small, and it is no thin line such as a hair.
bool belongs_to(const cv::Mat &stats, int part, int main) {
    const cv::Rect p = box_of(stats, part);
    const cv::Rect m = box_of(stats, main);
    // Negative when the two share no row. A part on rows 10 to 29 against a main part on rows 15
    // to 114 gives 30 - 15 = 15, which passes since 0.6 * 20 is 12.
    const int shared_rows = std::min(p.br().y, m.br().y) - std::max(p.y, m.y);
    // Negative when the columns of the two boxes overlap, so a part within the main box's width
    // passes the test for closeness.
    const int gap = std::max(p.x, m.x) - std::min(p.br().x, m.br().x);
    const double main_mean_width = double(area_of(stats, main)) / m.height;
    const double part_mean_width = double(area_of(stats, part)) / p.height;
    return shared_rows >= 0.6 * p.height && gap <= 0.1 * m.width &&
           area_of(stats, part) >= 0.02 * area_of(stats, main) &&
           part_mean_width >= std::max(3.0, 0.1 * main_mean_width);
}

// Entry y of the result is row box.y + y, while the columns stored are those of the whole picture.
// kept is indexed by label; its entry 0, the background, must be 0 or the spans would run to the
// box's sides.
std::vector<Span> row_spans(const cv::Mat &labels, const cv::Rect &box,
                            const std::vector<char> &kept) {
    std::vector<Span> spans(std::size_t(box.height));
    for (int y = 0; y < box.height; ++y) {
        const int *row = labels.ptr<int>(box.y + y) + box.x;
        int left = 0;
        while (left < box.width && !kept[std::size_t(row[left])])
            ++left;
        // Stopping at left is enough, as that pixel is already known to be kept. On a row without
        // kept pixels left equals the width and this loop does not run.
        int right = box.width - 1;
        while (right > left && !kept[std::size_t(row[right])])
            --right;
        // A row with nothing kept stays at the default span, which is empty, so the indices still
        // match the rows.
        if (left < box.width)
            spans[std::size_t(y)] = {box.x + left, box.x + right};
    }
    return spans;
}

} // namespace

ObjectParts find_main_object(const cv::Mat &mask, int scale) {
    ObjectParts parts;
    parts.scale = scale;
    cv::Mat centroids;
    const int count =
        cv::connectedComponentsWithStats(mask, parts.labels, parts.stats, centroids, 8, CV_32S);
    // Label 0 is the background, so it can also stand for no part found. The strict comparison
    // lets the lowest label win among equal areas.
    int main = 0;
    for (int label = 1; label < count; ++label)
        if (main == 0 || area_of(parts.stats, label) > area_of(parts.stats, main))
            main = label;
    // Nothing dark in the mask: found stays false, though labels and stats are already filled.
    if (main == 0)
        return parts;

    std::vector<char> kept(std::size_t(count), 0);
    kept[std::size_t(main)] = 1;
    parts.reduced_box = box_of(parts.stats, main);
    for (int label = 1; label < count; ++label) {
        if (label == main)
            continue;
        // Each part is compared with the main one alone, not with the box grown so far, so the
        // order of the labels does not change what is kept.
        if (belongs_to(parts.stats, label, main)) {
            kept[std::size_t(label)] = 1;
            parts.reduced_box |= box_of(parts.stats, label);
        } else {
            parts.left_out_labels.push_back(label);
            // A reduced pixel covers scale * scale full ones: 50 pixels at scale 3 count as 450.
            // The cast comes first so that the product is formed in 64 bits.
            parts.left_out_area += std::int64_t(area_of(parts.stats, label)) * scale * scale;
        }
    }
    std::stable_sort(parts.left_out_labels.begin(), parts.left_out_labels.end(), [&](int a, int b) {
        return area_of(parts.stats, a) > area_of(parts.stats, b);
    });
    // This must follow the loop, since both the box and the kept flags are final only there.
    parts.reduced_spans = row_spans(parts.labels, parts.reduced_box, kept);
    // At scale 1 the reduced picture is the full one. At other scales spans and box stay empty
    // until find_full_spans fills them, although found is already true.
    if (scale == 1) {
        parts.spans = parts.reduced_spans;
        parts.box = parts.reduced_box;
    }
    parts.found = true;
    return parts;
}

void find_full_spans(ObjectParts &parts, const cv::Mat &grey, bool negative,
                     const std::function<double(double x, double y)> &limit,
                     const std::function<double(double x, double y)> &bright) {
    const int s = parts.scale;
    if (s == 1)
        return;
    const int reduced_rows = int(parts.reduced_spans.size());
    // The search takes in one reduced row more above and below, as the true edge may lie there. A
    // box from row 10 with 5 rows at scale 4 covers full rows 40 to 59, and rows 36 to 63 are
    // searched.
    const int first = std::max(0, (parts.reduced_box.y - 1) * s);
    const int last = std::min(grey.rows - 1, (parts.reduced_box.y + reduced_rows + 1) * s - 1);
    parts.spans.clear();
    int left_most = grey.cols, right_most = -1, top_row = -1, bottom_row = -1;
    for (int y = first; y <= last; ++y) {
        // The widest of the reduced rows around this one.
        Span near{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
        // y / s is the reduced row holding y, and k counts from the top of reduced_box. Taking its
        // neighbours too gives rows just outside the reduced outline a span to search near.
        for (int k = y / s - parts.reduced_box.y - 1; k <= y / s - parts.reduced_box.y + 1; ++k) {
            if (k < 0 || k >= reduced_rows || parts.reduced_spans[std::size_t(k)].empty())
                continue;
            near.left = std::min(near.left, parts.reduced_spans[std::size_t(k)].left);
            near.right = std::max(near.right, parts.reduced_spans[std::size_t(k)].right);
        }
        Span span;
        if (!near.empty()) {
            const std::uint8_t *row = grey.ptr<std::uint8_t>(y);
            // One reduced pixel of margin on both sides: a near span of 5 to 8 at scale 4 covers
            // columns 20 to 35 and is searched from 16 to 39.
            const int from = std::max(0, (near.left - 1) * s);
            const int to = std::min(grey.cols - 1, (near.right + 2) * s - 1);
            // The limits are taken once per row, at the middle of the reduced pixel at either end,
            // and then hold for the whole scan from that side.
            const double left_limit = limit((near.left + 0.5) * s, y);
            const double right_limit = limit((near.right + 0.5) * s, y);
            const double left_bright = bright((near.left + 0.5) * s, y);
            const double right_bright = bright((near.right + 0.5) * s, y);
            // XOR with 255 turns a byte into its negative, 40 into 215, so the limits must be
            // given in the negative's levels when negative is set.
            const int flip = negative ? 255 : 0;
            const auto outside = [&](int x, double dark, double light) {
                const int level = row[x] ^ flip;
                // A level equal to either limit still counts as background.
                return !(level < dark || level > light);
            };
            int left = from;
            while (left <= to && outside(left, left_limit, left_bright))
                ++left;
            int right = to;
            while (right > left && outside(right, right_limit, right_bright))
                --right;
            // If no pixel passes, left has run past to and the span stays empty.
            if (left <= to)
                span = {left, right};
        }
        if (!span.empty()) {
            left_most = std::min(left_most, span.left);
            right_most = std::max(right_most, span.right);
            top_row = top_row < 0 ? y : top_row;
            bottom_row = y;
        }
        // Empty spans are stored too, so that entry i is row first + i, which the trimming below
        // relies on.
        parts.spans.push_back(span);
    }
    if (top_row < 0) {
        parts.found = false;
        return;
    }
    // Keep only the rows from the first to the last that hold the object.
    parts.spans.erase(parts.spans.begin() + (bottom_row - first + 1), parts.spans.end());
    // The tail has to go first, as removing the head shifts the indices. With first 36, top row 41
    // and bottom row 58, the list is cut to 23 entries, then loses 5 in front, leaving the 18 rows
    // of the box.
    parts.spans.erase(parts.spans.begin(), parts.spans.begin() + (top_row - first));
    parts.box = cv::Rect(left_most, top_row, right_most - left_most + 1, bottom_row - top_row + 1);
}

std::vector<cv::Point> outline_of(const ObjectParts &parts, int label) {
    const cv::Rect box = box_of(parts.stats, label);
    // The comparison makes a new mask of 0 and 255, so other labels inside the box drop out and
    // parts.labels is not changed by the resize.
    cv::Mat part = parts.labels(box) == label;
    // Each pixel of the reduced picture stands for a square of scale x scale pixels of
    // the full one: the outline is traced around those squares.
    const int s = parts.scale;
    if (s > 1)
        cv::resize(part, part, box.size() * s, 0, 0, cv::INTER_NEAREST);
    std::vector<std::vector<cv::Point>> contours;
    // The offset moves the contour from the box's own coordinates to those of the full picture.
    cv::findContours(part, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl() * s);
    if (contours.empty())
        return {};
    // Size here is the number of stored points, and straight runs keep just their ends.
    return *std::max_element(contours.begin(), contours.end(),
                             [](const auto &a, const auto &b) { return a.size() < b.size(); });
}

} // namespace kelvara::object

namespace kelvara::object {

namespace {

// The outermost pixels of a part on one row of the reduced picture; empty when none.
Span row_span(const cv::Mat &labels, int y, const std::vector<int> &wanted) {
    Span span;
    const int *row = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x)
        if (std::find(wanted.begin(), wanted.end(), row[x]) != wanted.end()) {
            // Setting left alone leaves the span empty until right follows. Later hits move right
            // only, so gaps between wanted labels are bridged.
            if (span.empty())
                span.left = x;
            span.right = x;
        }
    return span;
}

// The widest of a part's spans on its rows nearest the other part, from row y inwards
// (step +1 or -1): its outermost row may be a speck of a rounded edge.
Span row_of(const cv::Mat &labels, int y, const std::vector<int> &wanted, int step) {
    Span widest;
    for (int k = 0; k < tuning::STACKED_FACING_ROWS; ++k) {
        const int row = y + k * step;
        if (row < 0 || row >= labels.rows)
            break;
        const Span span = row_span(labels, row, wanted);
        // Among equally wide rows the one nearest the gap is kept.
        if (!span.empty() &&
            (widest.empty() || span.right - span.left > widest.right - widest.left))
            widest = span;
    }
    return widest;
}

// Rebuilds the set of kept labels, the main part and its stripes, as whatever was not left out.
std::vector<int> main_labels(const ObjectParts &parts) {
    std::vector<int> labels;
    for (int label = 1; label < parts.stats.rows; ++label)
        if (std::find(parts.left_out_labels.begin(), parts.left_out_labels.end(), label) ==
            parts.left_out_labels.end())
            labels.push_back(label);
    return labels;
}

// The part and the left-out parts beside it on that row: a highlight may split the stacked
// part into stripes as it splits the main one.
std::vector<int> beside(const ObjectParts &parts, int label, int row) {
    std::vector<int> labels{label};
    for (const int other : parts.left_out_labels) {
        const cv::Rect box = box_of(parts.stats, other);
        if (other != label && row >= box.y && row < box.br().y)
            labels.push_back(other);
    }
    return labels;
}

struct Facing {
    int main_row = 0, part_row = 0; // the rows of each nearest the other
    // With the part below, the main part's inner rows lie upwards, hence -1. Callers negate it for
    // the other part.
    int inwards() const { return part_row > main_row ? -1 : 1; } // for the main part
};

// For a main box on rows 10 to 29 and a part starting at row 35 this gives rows 29 and 35. Boxes
// that share a row give nothing, as neither is above the other.
std::optional<Facing> facing_rows(const ObjectParts &parts, int label) {
    const cv::Rect m = parts.reduced_box;
    const cv::Rect p = box_of(parts.stats, label);
    if (p.y >= m.br().y)
        return Facing{m.br().y - 1, p.y};
    if (p.br().y <= m.y)
        return Facing{m.y, p.br().y - 1};
    return std::nullopt;
}

} // namespace

// Candidates come largest first and the first to pass every test is returned, so a smaller one is
// never preferred.
int stacked_part(const ObjectParts &parts) {
    if (!parts.found || parts.left_out_labels.empty())
        return 0;
    const cv::Rect m = parts.reduced_box;
    // This is the area of the box, not the count of dark pixels in it.
    const std::int64_t main_area = parts.reduced_box.area();
    for (const int label : parts.left_out_labels) {
        const cv::Rect p = box_of(parts.stats, label);
        const auto facing = facing_rows(parts, label);
        if (!facing || area_of(parts.stats, label) < tuning::STACKED_LEAST_AREA * main_area)
            continue;
        // Counts the rows strictly between the two: rows 29 and 35 leave a gap of 5.
        const int gap = std::abs(facing->part_row - facing->main_row) - 1;
        if (gap < 1 || gap > std::max(m.height, p.height))
            continue;
        const Span near =
            row_of(parts.labels, facing->main_row, main_labels(parts), facing->inwards());
        const Span far = row_of(parts.labels, facing->part_row,
                                beside(parts, label, facing->part_row), -facing->inwards());
        if (near.empty() || far.empty())
            continue;
        const double near_width = near.right - near.left + 1;
        const double far_width = far.right - far.left + 1;
        // The distance between the spans' middles: 10 to 29 and 14 to 31 give half of 45 - 39,
        // which is 3.
        const double offset = 0.5 * std::abs((near.left + near.right) - (far.left + far.right));
        const double wider = std::max(near_width, far_width);
        if (std::min(near_width, far_width) >= tuning::STACKED_WIDTH_SHARE * wider &&
            offset <= tuning::STACKED_OFFSET * wider)
            return label;
    }
    return 0;
}

// The spans are in reduced coordinates, so mask must be of the same size as parts.labels. stacked
// is a label found by stacked_part, not its 0.
void join_stacked(cv::Mat &mask, const ObjectParts &parts, int stacked) {
    const auto facing = facing_rows(parts, stacked);
    if (!facing)
        return;
    const Span near = row_of(parts.labels, facing->main_row, main_labels(parts), facing->inwards());
    const Span far = row_of(parts.labels, facing->part_row,
                            beside(parts, stacked, facing->part_row), -facing->inwards());
    // The corners run round the band, left to right on one row and back on the other; another
    // order would cross the sides. Both facing rows are painted too, so the band meets the parts.
    const cv::Point corners[] = {{near.left, facing->main_row},
                                 {near.right, facing->main_row},
                                 {far.right, facing->part_row},
                                 {far.left, facing->part_row}};
    cv::fillConvexPoly(mask, corners, 4, cv::Scalar(255));
}

} // namespace kelvara::object
