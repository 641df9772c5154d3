#pragma once

// Reading a file through one open of it, asking the open file itself what it is.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kelvara::platform {

enum class FileKind { Regular, Missing, Folder, NamedPipe, Socket, Device, Other };

struct FileRead {
    FileKind kind = FileKind::Other;
    QByteArray bytes; // what was read of a regular file
    QString error;    // the system's reason when the file could not be opened or read
};

// Opens path once, without waiting for a writer of a named pipe, and reads a regular
// file from its start up to its end, or up to limit bytes; anything else is left unread.
// The kind is that of the file that was opened, whatever the path names by then. The
// bytes are read into buffer's memory when it has room: a reader of many files keeps
// one buffer rather than asking the system for fresh memory for every file.
FileRead read_regular_file(const QString &path, std::int64_t limit = INT64_MAX,
                           QByteArray buffer = {});

// Opens path to be read as a stream, whatever kind of file it is (a list may come on a
// pipe), and returns its file descriptor for the caller to close; -1, with the
// system's reason in *error, when it cannot be opened.
int open_for_reading(const QString &path, QString *error);

} // namespace kelvara::platform
