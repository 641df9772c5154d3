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

ProgramRun run_tool(const QStringList &arguments, const ProgramSetting &setting) {
    return run_program(QStringLiteral(KELVARA_MEASURE_BINARY), arguments, setting);
}

} // namespace kelvara::test
