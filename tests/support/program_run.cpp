#include "program_run.h"

#include <QProcess>

namespace kelvara::test {

ProgramRun run_program(const QString &program, const QStringList &arguments,
                       const QByteArray &input, const QString &append_output_to) {
    QProcess process;
    if (!append_output_to.isEmpty())
        process.setStandardOutputFile(append_output_to, QIODevice::Append);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace kelvara::test
