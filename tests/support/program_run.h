#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvara::test {

// What a program run by a test did.
struct ProgramRun {
    bool finished = false; // false when it was stopped after the time limit
    int status = -1;
    QString out;
    QString err;

    QStringList err_lines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

// Runs program with the arguments, standard input fed from input and closed; standard
// output appended to the file append_output_to when one is given. A run that goes on
// past a minute is stopped, so that a program that waits forever fails its test instead
// of hanging it.
ProgramRun run_program(const QString &program, const QStringList &arguments,
                       const QByteArray &input = {}, const QString &append_output_to = {});

} // namespace kelvara::test
