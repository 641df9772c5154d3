#pragma once

// Files that the programs write: a folder made with those above it, and a file that
// appears whole or not at all. Paths are names as file_names.h holds them.

#include <QByteArray>
#include <QString>

namespace kelvara::platform {

// Makes the folder at path and every missing folder above it; false, with the system's
// reason in *error, when one cannot be made or the path is no folder.
bool make_folders(const QString &path, QString *error);

// A file written as a new file in the folder of its path, which commit() renames to the
// path, so that the path holds either what it held before or the whole new content. A
// path that is a symbolic link is written through to the file it names; a file that is
// replaced keeps its permissions, and its owner and group where the system permits. The
// new file's name is short, so that a path of the longest name a folder takes still has
// one. One that is not committed is removed, also when clean_up_on_signals() stops the
// program first.
class SavedFile {
public:
    explicit SavedFile(const QString &path);
    ~SavedFile();
    SavedFile(const SavedFile &) = delete;
    SavedFile &operator=(const SavedFile &) = delete;

    // The open new file, to be written and left open; -1 when it could not be made.
    int descriptor() const { return fd_; }
    // Writes all of bytes into the new file; false when the system refuses some.
    bool write(const QByteArray &bytes);
    // Closes the new file and puts it at the path; false when that fails.
    bool commit();
    // The system's reason for the last failure.
    const QString &error() const { return error_; }

private:
    void fail();

    QByteArray name_;
    QByteArray temporary_;
    int fd_ = -1;
    int slot_ = -1; // its place among the files that a signal removes
    bool committed_ = false;
    QString error_;
};

// From now on SIGINT, SIGTERM and SIGHUP remove every SavedFile not yet committed and end
// the program with status 128 plus the signal's number.
void clean_up_on_signals();

} // namespace kelvara::platform
