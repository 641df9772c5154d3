#pragma once

// The timing the benchmarks share: the best of a few runs, since a run is only ever
// slowed down by what else the machine does.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace kelvara::bench {

inline constexpr int REPEATS = 3;

// The shortest of REPEATS runs of work, in seconds; before() runs ahead of each, untimed.
inline double best_seconds(const std::function<void()> &before, const std::function<void()> &work) {
    double best = 1e300;
    for (int i = 0; i < REPEATS; ++i) {
        before();
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, double(clock.nsecsElapsed()) * 1e-9);
    }
    return best;
}

inline double best_seconds(const std::function<void()> &work) {
    return best_seconds([] {}, work);
}

} // namespace kelvara::bench
