#pragma once

// Files that Qt's own classes do not make, made for tests: named pipes, sockets, and
// files named by bytes that are not UTF-8. Each system that has them implements these;
// elsewhere the tests that need them are left out.

#include <QString>

namespace kelvara::test {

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
