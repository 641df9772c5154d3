/*
 * Measures a dark shape in one pass down the rows. find_row_edges() searches each row from both
 * ends for its outermost dark pixels, in blocks of 16 where SSE2 is available and singly for the
 * rest. From these edges scan_silhouette() keeps the widest row, the first and last dark rows and
 * a running volume, and calls the mark and progress sinks as it goes.
 */
#include "scan.h"

#include "rounding.h"

#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELVARA_SSE2 1
#endif

namespace kelvara {

namespace {

#ifdef KELVARA_SSE2
// Bit i of the result is set when byte i of the 16 at p is at most limit.
inline unsigned dark_mask16(const std::uint8_t *p, __m128i limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // SSE2 has no unsigned byte "at most" comparison, but min(v, limit) equals v exactly when v <=
    // limit.
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
}
#endif

int first_dark(const std::uint8_t *row, int width, std::uint8_t limit) {
    int x = 0;
#ifdef KELVARA_SSE2
    const __m128i lim = _mm_set1_epi8(char(limit));
    for (; x + 16 <= width; x += 16) {
        if (const unsigned mask = dark_mask16(row + x, lim))
            return x + std::countr_zero(mask);
    }
#endif
    for (; x < width; ++x) {
        if (row[x] <= limit)
            return x;
    }
    return width;
}

// Searches [from, width) backwards; from is a known dark pixel, so this always finds one.
int last_dark(const std::uint8_t *row, int from, int width, std::uint8_t limit) {
    int end = width;
#ifdef KELVARA_SSE2
    const __m128i lim = _mm_set1_epi8(char(limit));
    for (; end - 16 >= from; end -= 16) {
        // The highest set bit is the rightmost dark pixel: mask 0b101 has 29 leading zeros, so it
        // lies 31 - 29 = 2 bytes into the block.
        if (const unsigned mask = dark_mask16(row + end - 16, lim))
            return end - 16 + 31 - std::countl_zero(mask);
    }
#endif
    for (int x = end - 1; x >= from; --x) {
        if (row[x] <= limit)
            return x;
    }
    return from;
}

} // namespace

RowEdges find_row_edges(const std::uint8_t *row, int width, int threshold) {
    // Nothing is below a threshold of 0. The pair {width, -1} marks a row without dark pixels: its
    // difference is negative, while a single dark pixel gives 0.
    if (threshold <= 0 || width <= 0)
        return {width, -1};
    // Every level is dark here; handled apart because threshold - 1 would wrap in a byte from 257
    // on.
    if (threshold > 255)
        return {0, width - 1};
    const auto limit = std::uint8_t(threshold - 1);
    const int min_x = first_dark(row, width, limit);
    if (min_x == width)
        return {width, -1};
    return {min_x, last_dark(row, min_x, width, limit)};
}

std::int64_t round_half_even(double value) {
    return std::int64_t(round_half_even_real(value));
}

int progress_width_for_row(int bar_width, int y, int y_size) {
    const std::int64_t product = std::int64_t(bar_width) * y;
    return int(round_half_even(double(product) / double(y_size)));
}

ScanResult scan_silhouette(const GreyView &grey, int threshold, int bar_width, const MarkSink &mark,
                           const ProgressSink &progress) {
    const int x_size = grey.width;
    const int y_size = grey.height;
    double volume = 0.0;
    std::int64_t diameter = 0;
    int min_y = y_size;
    int max_y = -1;
    int old_progress_value = -1;

    for (int y = 0; y < y_size; ++y) {
        const RowEdges edges = find_row_edges(grey.row(y), x_size, threshold);
        if (edges.min_x < x_size) {
            mark(edges.min_x, y);
            mark(edges.max_x, y);
        }
        // The distance between the edges, not a count of pixels: 10 to 14 gives 4. A single dark
        // pixel adds no volume but still extends the height.
        const std::int64_t row_diameter = std::int64_t(edges.max_x) - edges.min_x;
        if (row_diameter > diameter)
            diameter = row_diameter;
        if (row_diameter >= 0) {
            if (y < min_y)
                min_y = y;
            if (y > max_y)
                max_y = y;
            const double half = double(row_diameter) / 2.0;
            volume += SLICE_PI * (half * half);
        }
        const int progress_value = progress_width_for_row(bar_width, y, y_size);
        // Reports only changes of width; the starting -1 makes the first row report 0.
        if (progress_value != old_progress_value) {
            old_progress_value = progress_value;
            progress(progress_value);
        }
    }

    ScanResult result;
    result.diameter = diameter;
    // Without a dark row min_y is still y_size and max_y -1, so the height is 0.
    result.height = min_y <= max_y ? std::int64_t(max_y) - min_y : 0;
    result.volume = volume > 0.0 ? round_half_even(volume) : 0;
    return result;
}

} // namespace kelvara
