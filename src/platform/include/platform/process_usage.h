#pragma once

// What a program run from this one uses of the machine, as the benchmarks report it.

#include <QString>
#include <QStringList>

namespace kelvara::platform {

struct ProgramUsage {
    bool succeeded = false; // started, and ended with status 0
    double seconds = 0;
    long peak_kib = 0; // the program's own peak resident memory
    long minor_faults = 0;
};

// Runs command (its first part a program's path) with its standard output in the file
// out_path, and waits for it to end.
ProgramUsage run_program_measured(const QStringList &command, const QString &out_path);

} // namespace kelvara::platform
