/*
 * Opens files through the POSIX calls, tells what kind each one is, reads regular files into
 * memory and gives files an identity that does not depend on how the path is spelled. A read opens
 * the path once and then asks only the descriptor, so the kind, the size and the bytes belong to
 * the same file even if the path is renamed meanwhile. Failures are reported as the system's text
 * in the result or in *error.
 */
#include "platform/regular_file.h"

#include "platform/file_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::platform {

namespace {

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The mode comes from stat() or fstat(), which follow symbolic links, so a link counts as what it
// points to.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::NamedPipe;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    return FileKind::Other;
}

// Why a path could not be opened. A socket cannot be opened at all; only then is the
// path looked at by name, to say what it is.
FileRead open_failed(const QByteArray &name, int error) {
    FileRead result;
    result.error = system_error(error);
    struct stat status {};
    // ENOTDIR means that a part of the path before the last is no folder, so nothing can exist at
    // the path either.
    if (error == ENOENT || error == ENOTDIR)
        result.kind = FileKind::Missing;
    else if (error == ENXIO && ::stat(name.constData(), &status) == 0)
        result.kind = kind_of(status.st_mode);
    return result;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to limit bytes, past the size first seen if the file grew meanwhile.
bool read_up_to(int fd, std::int64_t expected, std::int64_t limit, FileRead &result) {
    QByteArray &bytes = result.bytes;
    // One byte more than expected leaves room to meet the end of the file without growing: for 100
    // bytes the buffer is 101, the first read fills 100 and the second returns 0.
    bytes.resize(qsizetype(std::min(expected + 1, limit)));
    std::int64_t held = 0;
    for (;;) {
        if (held == bytes.size()) {
            if (held >= limit)
                break;
            // Reached only when the buffer is full. A file that gives its size as 0 starts with 1
            // byte, then gets 4098, then 12292, up to limit.
            bytes.resize(qsizetype(std::min(held * 2 + 4096, limit)));
        }
        const ssize_t got = ::read(fd, bytes.data() + held, std::size_t(bytes.size() - held));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = system_error(errno);
            // A partial read is dropped, so that bytes never holds half a file beside an error.
            bytes.clear();
            return false;
        }
        if (got == 0)
            break;
        held += got;
    }
    bytes.resize(qsizetype(held));
    return true;
}

} // namespace

FileRead read_regular_file(const QString &path, std::int64_t limit, QByteArray buffer) {
    const QByteArray name = file_name_bytes(path);
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    const Descriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return open_failed(name, errno);
    FileRead result;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        result.error = system_error(errno);
        return result;
    }
    result.kind = kind_of(status.st_mode);
    if (result.kind != FileKind::Regular)
        return result;
    // F_SETFL replaces the whole set of flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.error = system_error(errno);
        return result;
    }
    result.bytes = std::move(buffer);
    read_up_to(fd.get(), std::int64_t(status.st_size), limit, result);
    return result;
}

// The caller owns the descriptor and must close it. *error is written only on failure, and must
// then not be null.
int open_for_reading(const QString &path, QString *error) {
    const int fd = ::open(file_name_bytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        *error = system_error(errno);
    return fd;
}

namespace {

FileIdentity identity_of(const struct stat &status) {
    return {true, std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), {}};
}

} // namespace

FileIdentity file_identity(const QString &path) {
    const QByteArray name = file_name_bytes(path);
    struct stat status {};
    if (::stat(name.constData(), &status) == 0)
        return identity_of(status);
    const qsizetype slash = name.lastIndexOf('/');
    // For "out/a" the folder is "out", for "a" it is ".", and for "/a", where the slash is at 0,
    // one character is kept to give "/".
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : name.left(std::max<qsizetype>(slash, 1));
    FileIdentity missing;
    missing.name = name.mid(slash + 1);
    if (::stat(folder.constData(), &status) == 0) {
        missing.device = std::uint64_t(status.st_dev);
        missing.number = std::uint64_t(status.st_ino);
    } else {
        missing.name = name; // in a folder not there either: told by the whole path
    }
    return missing;
}

// A file redirected to standard input gives the same device and inode as file_identity() of its
// path.
FileIdentity standard_input_identity() {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0)
        return {};
    return identity_of(status);
}

} // namespace kelvara::platform
