#include "platform/results_output.h"

#include "platform/file_names.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::platform {

namespace {

// A lock on a file through a descriptor of its own: a lock belongs to the open file
// description, so one shared with another process (a descriptor inherited from a
// shell) would not keep that process out.
class FileLock {
public:
    FileLock(int fd, int operation)
        : fd_(fd) {
        while (fd_ >= 0 && ::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                fd_ = -1; // a file system without locks: written unlocked
                break;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }
    // The system's reason when the lock could not be taken; 0 when it was, or not tried.
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

bool is_regular(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Whether standard output appends to the file open at fd.
bool standard_output_appends_to(int fd) {
    struct stat out {};
    struct stat named {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(fd, &named) == 0 &&
           S_ISREG(named.st_mode) && out.st_dev == named.st_dev && out.st_ino == named.st_ino &&
           (::fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND);
}

void cut_unfinished_line(ResultsFile &file, const HoldsResults &holds_results) {
    QByteArray &bytes = file.read.bytes;
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        return;
    const qsizetype whole = bytes.lastIndexOf('\n') + 1;
    if (!holds_results(bytes.left(whole), bytes.mid(whole)))
        return;
    if (::ftruncate(STDOUT_FILENO, off_t(whole)) != 0) {
        file.cut_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    bytes.truncate(whole);
}

} // namespace

bool write_standard_output(const QByteArray &bytes, QString *error) {
    const FileLock lock(is_regular(STDOUT_FILENO) ? STDOUT_FILENO : -1, LOCK_SH);
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + written,
                                      std::size_t(bytes.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(wrote < 0 ? errno : ENOSPC));
            return false;
        }
        written += wrote;
    }
    return true;
}

bool send_standard_output_to(const QString &path, const QString &kept, QString *error) {
    const QByteArray name = file_name_bytes(path);
    struct stat output {};
    struct stat resumed {};
    const bool keep = !kept.isEmpty() && ::stat(name.constData(), &output) == 0 &&
                      ::stat(file_name_bytes(kept).constData(), &resumed) == 0 &&
                      output.st_dev == resumed.st_dev && output.st_ino == resumed.st_ino;
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

ResultsFile read_results_file(const QString &path, const HoldsResults &holds_results) {
    // Non-blocking, so that a named pipe is not waited on; read_regular_file() says what
    // any file that is not regular is.
    const int fd = ::open(file_name_bytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool appended = fd >= 0 && standard_output_appends_to(fd);
    ResultsFile file;
    {
        const FileLock lock(appended ? fd : -1, LOCK_EX);
        if (lock.error() != 0)
            file.lock_error = QString::fromLocal8Bit(std::strerror(lock.error()));
        file.read = read_regular_file(path);
        if (appended && file.read.kind == FileKind::Regular && file.read.error.isEmpty())
            cut_unfinished_line(file, holds_results);
    }
    if (fd >= 0)
        ::close(fd);
    return file;
}

} // namespace kelvara::platform
