#pragma once

// Standard output as a file of result lines that several runs may append to at once,
// and the reading back of such a file by a run that resumes.

#include "platform/regular_file.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kelvara::platform {

// Writes bytes to standard output in one write where the system takes them whole, so
// that the lines of runs appending to one file never interleave. Into a regular file it
// writes holding the file's lock shared, so that a run cutting off an unfinished line
// (below) never cuts a line being written.
// False, with the system's reason in *error when given, when they cannot all be written.
bool write_standard_output(const QByteArray &bytes, QString *error = nullptr);

// Sends standard output to the file at path from now on, made when it is missing and
// written at its end. What the file holds is kept when it is the file at kept (the
// output that a resumed run appends to) and emptied otherwise. False, with the system's
// reason in *error, when it cannot be opened.
bool send_standard_output_to(const QString &path, const QString &kept, QString *error);

struct ResultsFile {
    FileRead read;      // the file as read_regular_file() reads it
    QString cut_error;  // why an unfinished last line could not be cut off
    QString lock_error; // why the file appended to could not be locked (some network
                        // file systems have no locks): it is then read and cut unlocked
};

// What tells that the whole lines of a file, and the start of a line that its last one
// is, are results, so that the unfinished line may be cut off; a file that is something
// else is left as it is.
using HoldsResults =
    std::function<bool(const QByteArray &whole_lines, const QByteArray &unfinished)>;

// Reads the results file at path. When standard output appends to that very file, the
// read holds its lock alone, and a last line without its newline, left by a run that was
// interrupted, is cut off the file when the lines before it hold results; the bytes are
// then what is left. Lines that other runs append meanwhile wait for the lock and are
// never cut.
ResultsFile read_results_file(const QString &path, const HoldsResults &holds_results);

} // namespace kelvara::platform
