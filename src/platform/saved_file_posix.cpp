#include "platform/saved_file.h"

#include "platform/file_names.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::platform {

namespace {

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool is_folder(const QByteArray &name) {
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The new files not yet committed, for a signal's handler to remove: each slot holds a
// name of its own, taken out of the slot by whoever removes the file, the handler or
// the file's owner, so that neither reads a name the other has freed.
constexpr int SIGNALLED_FILES = 4096;
std::array<std::atomic<char *>, SIGNALLED_FILES> unsaved_files{};

int remember_unsaved(const QByteArray &name) {
    char *copy = ::strdup(name.constData());
    for (int slot = 0; copy && slot < SIGNALLED_FILES; ++slot) {
        char *empty = nullptr;
        if (unsaved_files[std::size_t(slot)].compare_exchange_strong(empty, copy))
            return slot;
    }
    std::free(copy);
    return -1;
}

void forget_unsaved(int slot) {
    if (slot >= 0)
        std::free(unsaved_files[std::size_t(slot)].exchange(nullptr));
}

extern "C" void remove_unsaved_and_exit(int signal) {
    for (std::atomic<char *> &slot : unsaved_files)
        if (char *name = slot.exchange(nullptr))
            ::unlink(name);
    ::_exit(128 + signal);
}

// Holds back SIGINT, SIGTERM and SIGHUP from this thread while it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stopping, signal);
        pthread_sigmask(SIG_BLOCK, &stopping, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t before_;
};

// The folder of a name, with its '/', or nothing for a name in the current folder.
QByteArray folder_of(const QByteArray &name) {
    return name.left(name.lastIndexOf('/') + 1);
}

// The file that name leads to through symbolic links, which need not exist yet; a
// loop of links is left as it is, for the open to refuse.
QByteArray through_links(QByteArray name) {
    for (int level = 0; level < 40; ++level) {
        struct stat status {};
        if (::lstat(name.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return name;
        QByteArray target(qsizetype(PATH_MAX), '\0');
        const ssize_t length = ::readlink(name.constData(), target.data(), std::size_t(PATH_MAX));
        if (length <= 0 || length >= PATH_MAX)
            return name;
        target.truncate(length);
        name = target.startsWith('/') ? target : folder_of(name) + target;
    }
    return name;
}

// Gives the new file the permissions, owner and group of the file it replaces: the
// owner first, since a change of owner clears the set-user-ID bits.
void take_status_of(const QByteArray &name, int fd) {
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    // Where the owner or group may not be kept, the user's own stand: as permitted.
    if (::fchown(fd, status.st_uid, status.st_gid) != 0 &&
        ::fchown(fd, uid_t(-1), status.st_gid) != 0) { // a group of the user's own, at least
    }
    if (::fchmod(fd, status.st_mode & 07777) != 0) {
    }
}

} // namespace

bool make_folders(const QString &path, QString *error) {
    const QByteArray name = file_name_bytes(path);
    // The search starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b".
    for (qsizetype end = name.indexOf('/', 1);; end = name.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? name : name.left(end);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            *error = system_error(errno);
            return false;
        }
        if (end < 0)
            break;
    }
    // EEXIST is also what a plain file of that name gives, so the full path is checked to be a
    // folder.
    if (is_folder(name))
        return true;
    *error = system_error(ENOTDIR);
    return false;
}

SavedFile::SavedFile(const QString &path)
    : name_(through_links(file_name_bytes(path))) {
    static std::atomic<unsigned> made{0};
    const QByteArray folder = folder_of(name_);
    // No signal between the file's making and its remembering, which would leave it.
    const SignalsHeld held;
    do {
        temporary_ = folder + ".kelvara-" + QByteArray::number(::getpid()) + '-' +
                     QByteArray::number(made++) + ".new";
        fd_ = ::open(temporary_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EEXIST);
    if (fd_ < 0) {
        fail();
        return;
    }
    slot_ = remember_unsaved(temporary_);
    take_status_of(name_, fd_);
}

SavedFile::~SavedFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.isEmpty())
        ::unlink(temporary_.constData());
    forget_unsaved(slot_);
}

void SavedFile::fail() {
    error_ = system_error(errno);
}

bool SavedFile::write(const QByteArray &bytes) {
    for (qsizetype written = 0; fd_ >= 0 && written < bytes.size();) {
        const ssize_t wrote =
            ::write(fd_, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC;
            fail();
            return false;
        }
        written += wrote;
    }
    return fd_ >= 0;
}

bool SavedFile::commit() {
    if (fd_ < 0)
        return false;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.constData(), name_.constData()) != 0) {
        fail();
        return false;
    }
    forget_unsaved(slot_);
    slot_ = -1;
    committed_ = true;
    return true;
}

void clean_up_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_unsaved_and_exit;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace kelvara::platform
