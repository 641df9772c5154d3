/*
 * Finds the outermost dark pixels of each row, possibly on several threads, then walks the rows in
 * order on the calling thread to mark them, add them up and report progress. The vector of edges
 * is the handover between the two stages: it is complete before the first sink is called. Adding
 * the floating point volume only in the second stage keeps the sum independent of how the rows
 * were split.
 */
#include "core/scan.h"

#include "core/rounding.h"
#include "sse2.h"

#include <algorithm>
#include <bit>

namespace kelvara {

namespace {

#ifdef KELVARA_SSE2
// Bit i of the result is set when byte i of the 16 at p is at most limit.
inline unsigned dark_mask16(const std::uint8_t *p, __m128i limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // SSE2 has no unsigned byte comparison, so "at most limit" is tested as min(v, limit) == v.
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
}
#endif

int first_dark(const std::uint8_t *row, int width, std::uint8_t limit) {
    int x = 0;
#ifdef KELVARA_SSE2
    const __m128i lim = _mm_set1_epi8(char(limit));
    // Only whole blocks of 16 inside the row are loaded; the loop after it takes the remaining
    // pixels one by one.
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
        // The highest set bit is the rightmost dark pixel: with bits 3 and 9 set, countl_zero is
        // 22 and 31 - 22 gives 9, counted from the block's start at end - 16.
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
    // This check and the next keep threshold - 1 within 0 to 254, so that it fits the byte used as
    // limit.
    if (threshold <= 0 || width <= 0)
        return {width, -1};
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

// y_size must not be 0. With a bar of 100 and 200 rows, row 1 gives 0.5 and so 0, and row 199
// gives 99.5 and so 100.
int progress_width_for_row(int bar_width, int y, int y_size) {
    const std::int64_t product = std::int64_t(bar_width) * y;
    return int(round_half_even(double(product) / double(y_size)));
}

void ScanTotals::add_row(int y, const RowEdges &edges) {
    // A row without dark pixels has a negative span: it never becomes the diameter
    // and adds nothing.
    const std::int64_t row_diameter = std::int64_t(edges.max_x) - edges.min_x;
    if (row_diameter > diameter_)
        diameter_ = row_diameter;
    if (row_diameter < 0)
        return;
    min_y_ = std::min(min_y_, y);
    max_y_ = std::max(max_y_, y);
    const double half = double(row_diameter) / 2.0;
    volume_ += SLICE_PI * (half * half);
}

ScanResult ScanTotals::result() const {
    ScanResult result;
    result.diameter = diameter_;
    // Without any dark row min_y_ is still INT_MAX and max_y_ still -1, which gives height 0.
    result.height = min_y_ <= max_y_ ? std::int64_t(max_y_) - min_y_ : 0;
    result.volume = volume_ > 0.0 ? round_half_even(volume_) : 0;
    return result;
}

void mark_and_add_row(ScanTotals &totals, int y, const RowEdges &edges, int width,
                      const MarkSink &mark) {
    if (edges.min_x < width) {
        mark(edges.min_x, y);
        mark(edges.max_x, y);
    }
    totals.add_row(y, edges);
}

std::vector<RowEdges> find_all_row_edges(const GreyView &grey, int threshold,
                                         const Parallelism &parallelism) {
    // Sized in full beforehand, so bands can write their own elements at the same time without a
    // lock or a reallocation.
    std::vector<RowEdges> edges(std::size_t(std::max(grey.height, 0)));
    for_each_band(grey.height, grey.width, parallelism, [&](int first, int end) {
        for (int y = first; y < end; ++y)
            edges[std::size_t(y)] = find_row_edges(grey.row(y), grey.width, threshold);
    });
    return edges;
}

ScanResult scan_silhouette(const GreyView &grey, int threshold, int bar_width, const MarkSink &mark,
                           const ProgressSink &progress, const Parallelism &parallelism) {
    const std::vector<RowEdges> all_edges = find_all_row_edges(grey, threshold, parallelism);
    ScanTotals totals;
    // No row yields -1 first, as row 0 gives width 0, so the first row is always reported.
    int old_progress_value = -1;
    for (int y = 0; y < grey.height; ++y) {
        mark_and_add_row(totals, y, all_edges[std::size_t(y)], grey.width, mark);
        const int progress_value = progress_width_for_row(bar_width, y, grey.height);
        if (progress_value != old_progress_value) {
            old_progress_value = progress_value;
            progress(progress_value);
        }
    }
    return totals.result();
}

} // namespace kelvara
