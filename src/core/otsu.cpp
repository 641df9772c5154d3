/*
 * Counts how often each grey level occurs and picks from those counts the level that best parts
 * dark from light. The histogram is all the second step needs, so choosing a threshold costs the
 * same for a picture of any size.
 */
#include "core/otsu.h"

namespace kelvara {

std::array<std::uint64_t, 256> grey_histogram(const GreyView &grey) {
    std::array<std::uint64_t, 256> histogram{};
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t *row = grey.row(y);
        for (int x = 0; x < grey.width; ++x)
            ++histogram[row[x]];
    }
    return histogram;
}

int otsu_threshold(const std::array<std::uint64_t, 256> &histogram) {
    double total = 0;
    double level_sum = 0;
    for (int level = 0; level < 256; ++level) {
        total += double(histogram[std::size_t(level)]);
        level_sum += double(level) * double(histogram[std::size_t(level)]);
    }
    double dark_count = 0;
    double dark_sum = 0;
    // Below any real variance, which is at least 0; if it is still negative after the loop, no
    // split had pixels on both sides.
    double best_variance = -1;
    int best_threshold = 0;
    // Threshold t puts levels 0 .. t - 1 in the dark class.
    for (int t = 1; t < 256; ++t) {
        dark_count += double(histogram[std::size_t(t - 1)]);
        dark_sum += double(t - 1) * double(histogram[std::size_t(t - 1)]);
        const double light_count = total - dark_count;
        if (dark_count == 0 || light_count == 0)
            continue;
        // The dark mean minus the light mean. Two pixels at level 10 and two at 200 give -190 and
        // a variance of 2 * 2 * 36100 = 144400 for every t from 11 to 200; the strict comparison
        // below keeps 11.
        const double difference = dark_sum / dark_count - (level_sum - dark_sum) / light_count;
        const double variance = dark_count * light_count * difference * difference;
        if (variance > best_variance) {
            best_variance = variance;
            best_threshold = t;
        }
    }
    // A histogram without any pixel passes through this loop too and ends with threshold 0.
    if (best_variance < 0) {
        for (int level = 0; level < 256; ++level)
            if (histogram[std::size_t(level)] != 0)
                return level;
    }
    return best_threshold;
}

} // namespace kelvara
