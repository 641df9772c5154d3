#pragma once

// Files that Qt's own classes do not make, made for tests: named pipes, sockets, and
// files named by bytes that are not UTF-8. Each system that has them implements these;
// elsewhere the tests that need them are left out.

#include <QString>

#include <optional>

namespace kelvara::test {

// Whether the tests run as the system's administrator, who may give files to others.
bool running_as_root();

// Sends the signal to the process; false when it cannot.
bool send_signal(qint64 process, int signal);

// A file's permission bits and its owner and group.
struct FileOwnership {
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
};
std::optional<FileOwnership> ownership_of(const QString &path);
// Sets the permission bits, and with owner and group given gives the file to them.
bool set_ownership(const QString &path, unsigned mode, std::optional<unsigned> owner = {},
                   std::optional<unsigned> group = {});

// Makes a named pipe at path; false when it cannot.
bool make_named_pipe(const QString &path);

// Opens the named pipe at path for writing, without waiting, and closes it again: a
// read that waits for a writer then ends.
void open_pipe_for_writing(const QString &path);

// Writes bytes to a new file at path, given as the system's bytes, which need not be
// UTF-8 (Qt's file classes would change such a name); false when it cannot.
bool write_file_at(const QByteArray &path, const QByteArray &bytes);

// A socket bound to a path for as long as it lives.
class BoundSocket {
public:
    explicit BoundSocket(const QString &path);
    ~BoundSocket();
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;
    bool bound() const { return bound_; }

private:
    int socket_ = -1;
    bool bound_ = false;
};

} // namespace kelvara::test
