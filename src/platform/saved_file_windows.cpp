/*
 * Writes new contents to a temporary file beside the target and moves it over the target only in
 * commit(), so the old file stays whole until then. The constructor opens the temporary file, and
 * the destructor deletes it unless the commit succeeded. A negative fd_ makes write() and commit()
 * return false, with the reason for a failure kept in error_.
 */
#include "platform/saved_file.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace kelvara::platform {

namespace {

const wchar_t *wide(const QByteArray &utf16) {
    return reinterpret_cast<const wchar_t *>(utf16.constData());
}

// A name as the wide calls take it: its UTF-16 units, ended by a 0.
QByteArray wide_name(const QString &path) {
    const QString native = QDir::toNativeSeparators(path);
    // The size counts the ending 0 too: "a.txt" gives (5 + 1) * 2 = 12 bytes.
    return QByteArray(reinterpret_cast<const char *>(native.utf16()),
                      (native.size() + 1) * qsizetype(sizeof(char16_t)));
}

} // namespace

bool make_folders(const QString &path, QString *error) {
    if (QDir().mkpath(path))
        return true;
    *error = QStringLiteral("cannot make the folder");
    return false;
}

SavedFile::SavedFile(const QString &path)
    : name_(wide_name(path)) {
    static std::atomic<unsigned> made{0};
    do {
        temporary_ =
            wide_name(path + QStringLiteral(".%1-%2").arg(GetCurrentProcessId()).arg(made++));
        // _O_EXCL refuses a name already taken, and the loop then tries the next number: after
        // "a.txt.812-0" comes "a.txt.812-1".
        fd_ = _wopen(wide(temporary_), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                     _S_IREAD | _S_IWRITE);
    } while (fd_ < 0 && errno == EEXIST);
    if (fd_ < 0)
        fail();
}

SavedFile::~SavedFile() {
    if (fd_ >= 0)
        _close(fd_);
    if (!committed_ && !temporary_.isEmpty())
        _wunlink(wide(temporary_));
}

void SavedFile::fail() {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
}

bool SavedFile::write(const QByteArray &bytes) {
    for (qsizetype written = 0; fd_ >= 0 && written < bytes.size();) {
        const int wrote = _write(fd_, bytes.constData() + written,
                                 unsigned(std::min<qsizetype>(bytes.size() - written, 1 << 30)));
        if (wrote <= 0) {
            // A write of nothing sets no errno, so fail() is given one to read.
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
    const int closed = _close(fd_);
    // Cleared even when closing failed, so that the destructor does not close the descriptor
    // again.
    fd_ = -1;
    if (closed != 0) {
        fail();
        return false;
    }
    // Moved only once closed, since Windows refuses to rename a file held open this way.
    if (!MoveFileExW(wide(temporary_), wide(name_), MOVEFILE_REPLACE_EXISTING)) {
        error_ = QStringLiteral("cannot replace the file (error %1)").arg(GetLastError());
        return false;
    }
    committed_ = true;
    return true;
}

// Not done on Windows yet: a new file is left behind when the program is stopped there.
void clean_up_on_signals() {}

} // namespace kelvara::platform
