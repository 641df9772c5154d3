#include "platform/process_usage.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace kelvara::platform {

namespace {

// The number of a "Key: N kB" line of a process's status file; -1 when it has none.
long long status_kib(const QString &status_path, const QByteArray &key) {
    QFile status(status_path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ')[0].toLongLong();
    return -1;
}

} // namespace

ProgramUsage run_program_measured(const QStringList &command, const QString &out_path) {
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(QFile::encodeName(part));
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out_name = QFile::encodeName(out_path);
    posix_spawn_file_actions_addopen(&actions, 1, out_name.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    ProgramUsage result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::printf("cannot start %s\n", argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    int status = 0;
    rusage usage{};
    // The child's own high-water mark, read while it runs: rusage's ru_maxrss would
    // carry over this process's, which the child shared until it started the program.
    const QString status_path = QStringLiteral("/proc/%1/status").arg(pid);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        result.peak_kib = std::max(result.peak_kib, long(status_kib(status_path, "VmHWM:")));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    result.seconds = double(clock.nsecsElapsed()) * 1e-9;
    result.minor_faults = usage.ru_minflt;
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

} // namespace kelvara::platform
