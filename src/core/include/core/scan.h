#pragma once

// The silhouette scan: plain C++, no toolkit. It reads an 8-bit grey buffer row by
// row and reports the edge pixels of every row, the progress of the scan and the
// diameter, height and volume of the body of revolution that the rows describe.

#include "core/bands.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvara {

struct GreyView {
    const std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    const std::uint8_t *row(int y) const { return data + std::ptrdiff_t(y) * stride; }
};

// Leftmost and rightmost dark pixel of one row; a row without any dark pixel has
// min_x == width and max_x == -1.
struct RowEdges {
    int min_x = 0;
    int max_x = -1;
};

struct ScanResult {
    std::int64_t diameter = 0;
    std::int64_t height = 0;
    std::int64_t volume = 0;
};

// The threshold at start-up, after every load, and of the batch tool unless told.
inline constexpr int START_THRESHOLD = 128;

// The slice area uses this value, not full-precision pi, so that results match
// the figures users have always been given.
inline constexpr double SLICE_PI = 3.1415926;

// A pixel is dark when its level is strictly below the threshold. The leftmost dark
// pixel is searched from the left and the rightmost from the right, so the pixels
// between the two edges are never read.
RowEdges find_row_edges(const std::uint8_t *row, int width, int threshold);

// Nearest whole number, an exact half to the even neighbour.
std::int64_t round_half_even(double value);

// Width of the progress bar's filled part after row y of y_size rows.
int progress_width_for_row(int bar_width, int y, int y_size);

// The running totals of a scan, fed the edges of each row in order from the top; the
// volume is summed in that order, so every way of finding the edges (whole picture,
// bands, streamed rows) gives the same double and so the same result.
class ScanTotals {
public:
    // y is the row's index; rows come in increasing order.
    void add_row(int y, const RowEdges &edges);
    ScanResult result() const;

private:
    double volume_ = 0.0;
    std::int64_t diameter_ = 0;
    int min_y_ = INT_MAX;
    int max_y_ = -1;
};

using MarkSink = std::function<void(int x, int y)>;

// Row y of a scan that is width pixels wide: its leftmost and then its rightmost dark
// pixel marked, when it has any, and its edges added to the totals.
void mark_and_add_row(ScanTotals &totals, int y, const RowEdges &edges, int width,
                      const MarkSink &mark);
using ProgressSink = std::function<void(int width)>;

// The edges of every row, found in bands on up to parallelism.threads threads.
std::vector<RowEdges> find_all_row_edges(const GreyView &grey, int threshold,
                                         const Parallelism &parallelism);

// Scans every row. For a row with dark pixels, mark() is called for its leftmost and
// then its rightmost dark pixel (twice for the same pixel when there is only one).
// progress() is called whenever the whole-number width of a bar of bar_width pixels
// changes, and always after the first row. The edges may be found on several threads,
// but the sinks are called on the calling thread only, row by row from the top, and
// the totals are summed in that order, so the outcome does not depend on the threads.
ScanResult scan_silhouette(const GreyView &grey, int threshold, int bar_width, const MarkSink &mark,
                           const ProgressSink &progress, const Parallelism &parallelism = {});

} // namespace kelvara
