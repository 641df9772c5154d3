/*
 * Makes folders, and writes a file through a temporary one beside its target, so that the target's
 * name never shows a half-written file. The constructor opens the temporary, commit() closes it
 * and renames it over the target, and the destructor unlinks it unless the commit succeeded.
 * Failures leave their reason in error_.
 */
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

QString system_error(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool is_folder(const QByteArray &name) {
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode);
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
    : name_(file_name_bytes(path)) {
    static std::atomic<unsigned> made{0};
    do {
        temporary_ =
            name_ + '.' + QByteArray::number(::getpid()) + '-' + QByteArray::number(made++);
        fd_ = ::open(temporary_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EEXIST);
    if (fd_ < 0)
        fail();
}

SavedFile::~SavedFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.isEmpty())
        ::unlink(temporary_.constData());
}

void SavedFile::fail() {
    error_ = system_error(errno);
}

bool SavedFile::commit() {
    if (fd_ < 0)
        return false;
    const int closed = ::close(fd_);
    // Cleared even when the close failed, so that the destructor does not close the same number
    // again.
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.constData(), name_.constData()) != 0) {
        fail();
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace kelvara::platform
