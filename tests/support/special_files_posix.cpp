/*
 * Makes, changes and inspects files through direct POSIX calls, with failure told by the return
 * value except in open_pipe_for_writing. QString paths pass through QFile::encodeName;
 * write_file_at takes its bytes as they are.
 */
#include "special_files.h"

#include <QFile>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvara::test {

bool running_as_root() {
    return ::geteuid() == 0;
}

bool send_signal(qint64 process, int signal) {
    return ::kill(pid_t(process), signal) == 0;
}

std::optional<FileOwnership> ownership_of(const QString &path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // The mask drops the file type: st_mode 0100644 gives 0644.
    return FileOwnership{unsigned(status.st_mode & 07777), unsigned(status.st_uid),
                         unsigned(status.st_gid)};
}

bool set_ownership(const QString &path, unsigned mode, std::optional<unsigned> owner,
                   std::optional<unsigned> group) {
    const QByteArray name = QFile::encodeName(path);
    if (::chmod(name.constData(), mode_t(mode)) != 0)
        return false;
    // Without a group the owner's number serves for both, so owner 1000 gives 1000:1000; a group
    // without an owner is ignored.
    return !owner || ::chown(name.constData(), uid_t(*owner), gid_t(group.value_or(*owner))) == 0;
}

bool make_named_pipe(const QString &path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

void open_pipe_for_writing(const QString &path) {
    // With no reader the non-blocking open fails at once, so a negative descriptor is an ordinary
    // outcome.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

bool write_file_at(const QByteArray &path, const QByteArray &bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    // A short write counts as failure; close comes first so that it runs either way.
    return ::close(fd) == 0 && written;
}

BoundSocket::BoundSocket(const QString &path)
    : socket_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The name must leave room for the terminating zero that the cleared address supplies; a
    // longer one leaves bound_ false.
    if (socket_ < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

BoundSocket::~BoundSocket() {
    if (socket_ >= 0)
        ::close(socket_);
}

} // namespace kelvara::test
