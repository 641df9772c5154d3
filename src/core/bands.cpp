#include "core/bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvara {

namespace {

// More bands than threads, so that a thread that finishes early takes another band
// instead of waiting for the slowest one.
constexpr int BANDS_PER_THREAD = 4;

// One call of for_each_band: its caller and the helpers that join it take bands from
// the same counter until none is left.
class Job {
public:
    Job(const std::function<void(int)> &run_band, int bands, int helpers_wanted)
        : helpers_wanted(helpers_wanted)
        , run_band_(run_band)
        , bands_(bands) {}

    void take_bands() {
        for (;;) {
            if (failed_.load(std::memory_order_relaxed))
                return;
            const int band = next_.fetch_add(1, std::memory_order_relaxed);
            if (band >= bands_)
                return;
            try {
                run_band_(band);
            } catch (...) {
                const std::lock_guard lock(failure_mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
                failed_ = true;
            }
        }
    }

    // Read once every helper has left.
    std::exception_ptr failure() const { return failure_; }

    // Guarded by the pool's mutex.
    int helpers_wanted;
    int helpers_running = 0;
    std::condition_variable helpers_done;

private:
    const std::function<void(int)> &run_band_;
    const int bands_;
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

// Threads that sleep until a job wants helpers. Made on the first job that can use
// them, so that a program measuring only small pictures never starts one.
class BandPool {
public:
    static BandPool &shared() {
        static BandPool pool(core_count() - 1);
        return pool;
    }

    ~BandPool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread &worker : workers_)
            worker.join();
    }

    // Runs the job's bands here and on free workers; returns when all are done.
    void run(Job &job) {
        const int wake = std::min(job.helpers_wanted, int(workers_.size()));
        if (wake > 0) {
            {
                const std::lock_guard lock(mutex_);
                waiting_.push_back(&job);
            }
            // A worker that is busy now looks at the queue again when it is done.
            for (int i = 0; i < wake; ++i)
                work_.notify_one();
        }
        job.take_bands();
        std::unique_lock lock(mutex_);
        std::erase(waiting_, &job);
        job.helpers_done.wait(lock, [&] { return job.helpers_running == 0; });
    }

private:
    explicit BandPool(int workers) {
        for (int i = 0; i < workers; ++i) {
            try {
                workers_.emplace_back([this] { serve(); });
            } catch (const std::system_error &) {
                break; // fewer helpers; the callers still do all the work
            }
        }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            Job *job = waiting_.front();
            if (--job->helpers_wanted == 0)
                waiting_.pop_front();
            ++job->helpers_running;
            lock.unlock();
            job->take_bands();
            lock.lock();
            // Notified under the lock: once it is released the caller may end the job.
            if (--job->helpers_running == 0)
                job->helpers_done.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job *> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

int band_count(int rows, std::int64_t bytes_per_row, const Parallelism &parallelism) {
    if (parallelism.threads <= 1)
        return 1;
    const std::int64_t bytes = std::int64_t(rows) * std::max<std::int64_t>(bytes_per_row, 1);
    const std::int64_t by_size = bytes / std::max<std::int64_t>(parallelism.min_band_bytes, 1);
    const std::int64_t most =
        std::min<std::int64_t>(rows, std::int64_t(parallelism.threads) * BANDS_PER_THREAD);
    return int(std::clamp<std::int64_t>(by_size, 1, most));
}

} // namespace

int core_count() {
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void for_each_band(int rows, std::int64_t bytes_per_row, const Parallelism &parallelism,
                   const std::function<void(int first_row, int end_row)> &work) {
    if (rows <= 0)
        return;
    const int bands = band_count(rows, bytes_per_row, parallelism);
    if (bands == 1) {
        work(0, rows);
        return;
    }
    const auto first_row = [&](int band) { return int(std::int64_t(rows) * band / bands); };
    const std::function<void(int)> run_band = [&](int band) {
        work(first_row(band), first_row(band + 1));
    };
    Job job(run_band, bands, std::min(parallelism.threads, bands) - 1);
    BandPool::shared().run(job);
    if (job.failure())
        std::rethrow_exception(job.failure());
}

} // namespace kelvara
