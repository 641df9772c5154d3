#pragma once

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include "special_files.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvara::test {

// Waits some seconds for it to be stopped; then, until it is, it opens the named pipe for
// writing and closes it again every few milliseconds, which ends each read that waits for
// a writer, so that a faulty loader fails the test instead of hanging it.
class PipeUnblocker {
public:
    explicit PipeUnblocker(const QString &path)
        : thread_([this, path] {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, std::chrono::seconds(5), [this] { return stop_; }))
                return;
            do
                open_pipe_for_writing(path);
            while (
                !stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; }));
        }) {}
    ~PipeUnblocker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace kelvara::test

#endif
