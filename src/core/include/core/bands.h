#pragma once

// Work on a picture split into bands of rows, spread over a small pool of threads
// that the whole process shares. Plain C++: no toolkit.

#include <cstdint>
#include <functional>

namespace kelvara {

// The hardware's thread count, at least 1.
int core_count();

struct Parallelism {
    // Below this many bytes read a band is not worth a thread's wake-up, so a small
    // picture stays on the calling thread.
    static constexpr std::int64_t DEFAULT_MIN_BAND_BYTES = std::int64_t(1) << 20;

    // At most this many threads at once, the calling thread among them.
    int threads = 1;
    std::int64_t min_band_bytes = DEFAULT_MIN_BAND_BYTES;

    static Parallelism every_core() { return {core_count(), DEFAULT_MIN_BAND_BYTES}; }
};

// Calls work(first_row, end_row) for consecutive bands that together cover [0, rows)
// once each, and returns when all are done. The bands run in no particular order and
// at the same time, so work must write only what belongs to its own rows. When work
// throws, the remaining bands are skipped and the first exception is thrown here once
// every running band has ended.
void for_each_band(int rows, std::int64_t bytes_per_row, const Parallelism &parallelism,
                   const std::function<void(int first_row, int end_row)> &work);

} // namespace kelvara
