#include "shadow.h"

#include "median.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
    cv::morphologyEx(beyond, beyond, cv::MORPH_OPEN, cv::Mat());
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(beyond, labels, stats, centroids, 8, CV_32S);
    double shadow_area = 0;
    found.first_row = box.br().y;
    found.last_row = box.y - 1;
    for (int label = 1; label < count; ++label) {
        const int part_area = stats.at<int>(label, cv::CC_STAT_AREA);
        if (part_area < 0.5 * MIN_SHADOW_AREA * area ||
            centroids.at<double>(label, 1) < 0.7 * (box.height - 1))
            continue;
        shadow_area += part_area;
        const int top = box.y + stats.at<int>(label, cv::CC_STAT_TOP);
        found.first_row = std::min(found.first_row, top);
        found.last_row =
            std::max(found.last_row, top + stats.at<int>(label, cv::CC_STAT_HEIGHT) - 1);
    }
    if (std::getenv("KELVARA_DEBUG_SHADOW"))
        std::fprintf(stderr, "T %d object %g shadow %g parting %d: %g of %g in rows %d to %d\n",
                     threshold, object, shadow, found.parting, shadow_area, area, found.first_row,
                     found.last_row);
    if (shadow_area < MIN_SHADOW_AREA * area)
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

} // namespace kelvara::object
