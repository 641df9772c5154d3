#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara::test {

// What a program run by a test did.
struct ProgramRun {
    bool finished = false; // false when it was stopped after the time limit
    int status = -1;
    QString out;
    QString err;

    QStringList err_lines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

// How a program is run, beyond its arguments.
struct ProgramSetting {
    QByteArray input;         // fed to its standard input, which is then closed
    QString append_output_to; // when given, its standard output is appended to this file
    std::optional<QProcessEnvironment> environment; // the test's own unless given
};

// Runs program with the arguments. A run that goes on past a minute is stopped, so that
// a program that waits forever fails its test instead of hanging it.
ProgramRun run_program(const QString &program, const QStringList &arguments,
                       const ProgramSetting &setting = {});

// The arguments of sh that make it run program with arguments given as bytes, which
// need not be UTF-8: QProcess takes arguments as text and would change such bytes.
// None of them may end in a newline.
QStringList shell_running(const QString &program, const QList<QByteArray> &arguments);

// Runs the built kelvara-measure, as run_program does.
ProgramRun run_tool(const QStringList &arguments, const ProgramSetting &setting = {});

} // namespace kelvara::test
