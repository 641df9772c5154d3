#pragma once

// Files that the programs write: a folder made with those above it, and a file that
// appears whole or not at all. Paths are names as file_names.h holds them.

#include <QByteArray>
#include <QString>

namespace kelvara::platform {

// Makes the folder at path and every missing folder above it; false, with the system's
// reason in *error, when one cannot be made or the path is no folder.
bool make_folders(const QString &path, QString *error);

// A file written as a new file beside its path, which commit() renames to the path, so
// that the path holds either what it held before or the whole new content. One that
// is not committed is removed.
class SavedFile {
public:
    explicit SavedFile(const QString &path);
    ~SavedFile();
    SavedFile(const SavedFile &) = delete;
    SavedFile &operator=(const SavedFile &) = delete;

    // The open new file, to be written and left open; -1 when it could not be made.
    int descriptor() const { return fd_; }
    // Closes the new file and puts it at the path; false when that fails.
    bool commit();
    // The system's reason for the last failure.
    const QString &error() const { return error_; }

private:
    void fail();

    QByteArray name_;
    QByteArray temporary_;
    int fd_ = -1;
    bool committed_ = false;
    QString error_;
};

} // namespace kelvara::platform
