/*
 * Runs a program to its end, or to the time limit, and collects its exit code and both outputs.
 * run_tool and shell_running build on this or prepare arguments for it.
 */
#include "program_run.h"

#include <QProcess>

namespace kelvara::test {

ProgramRun run_program(const QString &program, const QStringList &arguments,
                       const ProgramSetting &setting) {
    QProcess process;
    if (!setting.append_output_to.isEmpty())
        process.setStandardOutputFile(setting.append_output_to, QIODevice::Append);
    if (setting.environment)
        process.setProcessEnvironment(*setting.environment);
    process.start(program, arguments);
    process.write(setting.input);
    // Closing the input lets a program that reads to the end of its input finish.
    process.closeWriteChannel();
    ProgramRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) {
        process.kill();
        // Waits for the killed process to be gone before its outputs are read.
        process.waitForFinished();
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList shell_running(const QString &program, const QList<QByteArray> &arguments) {
    // With sh -c, the first argument after the script becomes $0, here the program; exec puts it
    // in the shell's place, so the exit code is its own.
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray &argument : arguments) {
        QString octal;
        // Each byte becomes \0 and three octal digits, which printf's %b turns back: 0xC3 becomes
        // \0303. The script itself stays plain ASCII.
        for (const char byte : argument)
            octal += QStringLiteral("\\0%1").arg(std::uint8_t(byte), 3, 8, QLatin1Char('0'));
        script += QStringLiteral(" \"$(printf '%b' '%1')\"").arg(octal);
    }
    return {QStringLiteral("-c"), script, program};
}

ProgramRun run_tool(const QStringList &arguments, const ProgramSetting &setting) {
    return run_program(QStringLiteral(KELVARA_MEASURE_BINARY), arguments, setting);
}

} // namespace kelvara::test
