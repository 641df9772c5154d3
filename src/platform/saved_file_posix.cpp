#include "platform/saved_file.h"

#include "platform/file_names.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::platform {

namespace {

bool failed(QString *error) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool is_folder(const QByteArray &name) {
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool write_all(int fd, const QByteArray &bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote =
            ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

bool make_folders(const QString &path, QString *error) {
    const QByteArray name = file_name_bytes(path);
    for (qsizetype end = name.indexOf('/', 1);; end = name.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? name : name.left(end);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return failed(error);
        if (end < 0)
            break;
    }
    if (is_folder(name))
        return true;
    errno = ENOTDIR;
    return failed(error);
}

bool save_file(const QString &path, const QByteArray &bytes, QString *error) {
    const QByteArray name = file_name_bytes(path);
    static std::atomic<unsigned> made{0};
    QByteArray temporary;
    int fd = -1;
    do {
        temporary = name + '.' + QByteArray::number(::getpid()) + '-' + QByteArray::number(made++);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        return failed(error);
    int reason = write_all(fd, bytes) ? 0 : errno;
    if (::close(fd) != 0 && reason == 0)
        reason = errno;
    if (reason == 0 && ::rename(temporary.constData(), name.constData()) != 0)
        reason = errno;
    if (reason == 0)
        return true;
    ::unlink(temporary.constData());
    errno = reason;
    return failed(error);
}

} // namespace kelvara::platform
