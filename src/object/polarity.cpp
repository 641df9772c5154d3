#include "polarity.h"

#include "core/otsu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kelvara::object {

namespace {

// The part of the picture's outermost pixels that lie at or above level.
double border_part_at_or_above(const cv::Mat &picture, int level) {
    std::int64_t at_or_above = 0, count = 0;
    auto add = [&](int x, int y) {
        at_or_above += picture.at<std::uint8_t>(y, x) >= level;
        ++count;
    };
    for (int x = 0; x < picture.cols; ++x) {
        add(x, 0);
        if (picture.rows > 1)
            add(x, picture.rows - 1);
    }
    for (int y = 1; y + 1 < picture.rows; ++y) {
        add(0, y);
        if (picture.cols > 1)
            add(picture.cols - 1, y);
    }
    return count > 0 ? double(at_or_above) / double(count) : 1;
}

} // namespace

int evened_threshold(const cv::Mat &evened) {
    // The histogram of bands of rows at once, added up: counts, the same in any order.
    constexpr int ROWS_A_BAND = 64;
    const int bands = std::max(1, (evened.rows + ROWS_A_BAND - 1) / ROWS_A_BAND);
    std::vector<std::array<std::uint64_t, 256>> counts(static_cast<std::size_t>(bands));
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range &range) {
        for (int band = range.start; band < range.end; ++band) {
            const int first = band * ROWS_A_BAND;
            const int rows = std::min(ROWS_A_BAND, evened.rows - first);
            counts[std::size_t(band)] =
                grey_histogram({evened.ptr(first), evened.cols, rows, std::ptrdiff_t(evened.step)});
        }
    });
    std::array<std::uint64_t, 256> histogram{};
    for (const auto &band : counts)
        for (std::size_t level = 0; level < histogram.size(); ++level)
            histogram[level] += band[level];
    return otsu_threshold(histogram);
}

Ground find_ground(const cv::Mat &reduced, int scale, cv::Size full) {
    Ground ground;
    ground.reduced = reduced;
    ground.background = Background::fit(reduced, scale, full);
    ground.evened = ground.background.evened(reduced, scale);
    ground.threshold = evened_threshold(ground.evened);
    // A picture a pixel or two across is all border, the object's too: it cannot tell
    // which side is background, and the object is taken as the darker one.
    if (reduced.cols < 3 || reduced.rows < 3)
        return ground;
    // Most of the border on the dark side: the background is the darker one.
    if (border_part_at_or_above(ground.evened, ground.threshold) >= 0.5)
        return ground;
    ground.light_object = true;
    // A negative of its own: the reduced picture may be the caller's picture itself.
    ground.reduced = cv::Mat();
    cv::bitwise_not(reduced, ground.reduced);
    ground.background = Background::fit(ground.reduced, scale, full);
    ground.evened = ground.background.evened(ground.reduced, scale);
    ground.threshold = evened_threshold(ground.evened);
    return ground;
}

} // namespace kelvara::object
