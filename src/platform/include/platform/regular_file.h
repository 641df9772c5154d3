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

// What tells one file from another: its device and number where it exists (through
// symbolic links), else its folder's and its name, the file that opening the path to
// write would make. Two paths name one file when their identities are equal.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    QByteArray name; // for a file not there yet: its name in the folder of that number

    bool operator==(const FileIdentity &) const = default;
};

FileIdentity file_identity(const QString &path);

// The identity of the file that standard input reads; of no file when it is no file
// (a terminal or pipe is told apart too, by its own number).
FileIdentity standard_input_identity();

} // namespace kelvara::platform
