// What kelvara-measure's output files hold after a mistake, a full disk or a signal:
// never an input's place, never half a file, never a file left beside them.

#include "support/program_run.h"
#include "support/special_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using kelvara::test::FileOwnership;
using kelvara::test::ownership_of;
using kelvara::test::ProgramRun;
using kelvara::test::run_program;
using kelvara::test::run_tool;
using kelvara::test::running_as_root;
using kelvara::test::send_signal;
using kelvara::test::set_ownership;

namespace {

const QString CONE = QStringLiteral(KELVARA_SAMPLES "/cone.png");

QByteArray bytes_of(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The files of folder beyond those named.
QStringList others_in(const QString &folder, const QStringList &named) {
    QStringList others =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : named)
        others.removeAll(name);
    return others;
}

} // namespace

class OutputFilesTest : public QObject {
    Q_OBJECT

private slots:
    void an_output_never_takes_an_inputs_place_data();
    void an_output_never_takes_an_inputs_place();
    void earlier_results_are_never_replaced_data();
    void earlier_results_are_never_replaced();
    void a_skip_done_file_of_no_results_is_left_whole_data();
    void a_skip_done_file_of_no_results_is_left_whole();
    void camera_values_beyond_the_model_are_refused_data();
    void camera_values_beyond_the_model_are_refused();
    void names_of_the_longest_length_are_written();
    void a_write_the_system_refuses_is_named_data();
    void a_write_the_system_refuses_is_named();
    void a_signal_leaves_the_old_file_and_no_other_data();
    void a_signal_leaves_the_old_file_and_no_other();
    void a_replaced_file_keeps_its_mode_owner_and_link();
    void a_list_is_measured_as_it_is_read();
    void a_list_read_as_it_comes_gives_what_a_whole_one_gives_data();
    void a_list_read_as_it_comes_gives_what_a_whole_one_gives();
    void a_lock_that_cannot_be_taken_is_said();
};

void OutputFilesTest::an_output_never_takes_an_inputs_place_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("kind"); // what the output is: picture, list or marks
    QTest::newRow("csv over its picture") << "csv"
                                          << "picture";
    QTest::newRow("jsonl over its picture") << "jsonl"
                                            << "picture";
    QTest::newRow("csv over its list") << "csv"
                                       << "list";
    QTest::newRow("jsonl over its list") << "jsonl"
                                         << "list";
    QTest::newRow("csv over a marks file") << "csv"
                                           << "marks";
    QTest::newRow("jsonl over a marks file") << "jsonl"
                                             << "marks";
}

// Refused before anything is written, naming both files.
void OutputFilesTest::an_output_never_takes_an_inputs_place() {
    QFETCH(QString, format);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath("in.png");
    QVERIFY(QFile::copy(CONE, picture));
    const QString list = dir.filePath("list.txt");
    write_file(list, picture.toUtf8() + '\n');
    const QString marks_folder = dir.filePath("marks");
    QVERIFY(QDir().mkpath(marks_folder));
    // The marks file of the picture, there from an earlier run.
    const QString marks =
        marks_folder + '/' + QString(picture).replace('/', QLatin1String("%2F")) + ".marks.png";
    QVERIFY(QFile::copy(CONE, marks));
    const QString output = kind == "picture" ? picture : kind == "list" ? list : marks;
    const QByteArray before = bytes_of(output);

    QStringList arguments{"--format", format, "-o", output};
    if (kind == "list")
        arguments << "--files-from" << list;
    else
        arguments << picture;
    if (kind == "marks")
        arguments << "--marks" << marks_folder;
    const ProgramRun run = run_tool(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err_lines().size(), 1);
    QVERIFY2(run.err.contains(output) && run.err.contains("refusing to write over it"),
             qPrintable(run.err));
    QCOMPARE(bytes_of(output), before);
}

void OutputFilesTest::earlier_results_are_never_replaced_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
    QTest::newRow("table") << "table";
}

// --skip-done reads back jsonl only: any other format into the same file is refused.
void OutputFilesTest::earlier_results_are_never_replaced() {
    QFETCH(QString, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("out.jsonl");
    const ProgramRun first = run_tool({"--format", "jsonl", "-o", out, CONE});
    QCOMPARE(first.status, 0);
    const QByteArray earlier = bytes_of(out);
    QVERIFY(!earlier.isEmpty());
    const QString cube = dir.filePath("cube.png");
    QVERIFY(QFile::copy(CONE, cube));
    const ProgramRun run =
        run_tool({"--skip-done", out, "-o", out, "--format", format, CONE, cube});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("needs --format jsonl"), qPrintable(run.err));
    QCOMPARE(bytes_of(out), earlier);
}

void OutputFilesTest::a_skip_done_file_of_no_results_is_left_whole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a picture") << bytes_of(CONE);
    QTest::newRow("a line of text, unended") << QByteArray("notes on the run");
    QTest::newRow("a result, then text") << QByteArray("{\"file\":\"a.png\"}\nnotes");
}

// The unfinished last line of a --skip-done file that is appended to is cut off only
// when the file holds results: a file named by mistake is refused as it is.
void OutputFilesTest::a_skip_done_file_of_no_results_is_left_whole() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("named.png");
    write_file(file, bytes);
    const ProgramRun run = run_tool({"--format", "jsonl", "--skip-done", file, "-o", file, CONE});
    QCOMPARE(run.status, 2);
    QCOMPARE(bytes_of(file), bytes);
}

void OutputFilesTest::camera_values_beyond_the_model_are_refused_data() {
    QTest::addColumn<QStringList>("values");
    QTest::newRow("a distance near a double's largest")
        << QStringList{"--diameter", "10", "--camera-distance", "1e308"};
    QTest::newRow("a focal length beyond a double")
        << QStringList{"--scale", "1e300", "--camera-distance", "1e10"};
}

// Values whose model cannot be computed once ended the program from an uncaught
// exception, leaving its new file behind; they are refused, and nothing is written.
void OutputFilesTest::camera_values_beyond_the_model_are_refused() {
    QFETCH(QStringList, values);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ProgramRun run =
        run_tool(QStringList{"--method", "object", "-o", dir.filePath("r.csv"), "--format", "csv"} +
                 values + QStringList{CONE});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("--camera-distance"), qPrintable(run.err));
    QCOMPARE(others_in(dir.path(), {}), QStringList());
    // Just inside the range, the model is computed.
    values.last() = "1e200";
    if (values.first() == "--scale")
        values[1] = "1e50";
    const ProgramRun inside =
        run_tool(QStringList{"--method", "object", "--format", "csv"} + values + QStringList{CONE});
    QCOMPARE(inside.status, 0);
    QCOMPARE(inside.out.count('\n'), 2);
}

// The new file beside a name of 255 bytes once had a longer name, which no folder takes.
void OutputFilesTest::names_of_the_longest_length_are_written() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QString(255, 'o'));
    const ProgramRun run = run_tool({"--format", "csv", "-o", output, CONE});
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QCOMPARE(run.status, 0);
    QVERIFY(bytes_of(output).startsWith("file,"));
    // A picture whose marks file's name is of the longest length too.
    const QString picture = dir.filePath(QString(255 - 10 - dir.path().size() - 3, 'p'));
    QVERIFY(QFile::copy(CONE, picture));
    const QString marks = dir.filePath("marks");
    const ProgramRun marked = run_tool({"--marks", marks, "--format", "csv", picture});
    QVERIFY2(marked.err.isEmpty(), qPrintable(marked.err));
    QCOMPARE(marked.status, 0);
    const QStringList made = QDir(marks).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.first().toUtf8().size(), 255);
}

void OutputFilesTest::a_write_the_system_refuses_is_named_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("full_disk"); // else a limit on the size of files
    for (const char *format : {"table", "csv", "json", "jsonl"}) {
        QTest::addRow("%s, file size limit", format) << format << false;
        QTest::addRow("%s, full disk", format) << format << true;
    }
}

// On a full disk (a small file system of its own, which only root can mount), or under
// a limit on the size of files (ulimit -f, its signal ignored, so that the write fails
// as on a full disk), the output is named with the system's reason, and a file written
// whole keeps what it held.
void OutputFilesTest::a_write_the_system_refuses_is_named() {
    QFETCH(QString, format);
    QFETCH(bool, full_disk);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.path();
    auto unmount = qScopeGuard([&] {
        if (full_disk)
            QProcess::execute("umount", {folder});
    });
    if (full_disk) {
        if (!running_as_root())
            QSKIP("only root can mount the small file system that fills up");
        folder = dir.filePath("small");
        QVERIFY(QDir().mkpath(folder));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder}) != 0)
            QSKIP("a tmpfs cannot be mounted here");
    }
    const QString output = folder + "/out";
    write_file(output, "earlier results\n");
    if (full_disk) {
        // Takes whatever room is left.
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(64 * 1024, 'x'));
        filler.close();
    }
    QStringList pictures;
    for (int i = 0; i < 40; ++i)
        pictures << CONE;
    const QString command = full_disk
                                ? QStringLiteral("exec \"$0\" \"$@\"")
                                : QStringLiteral("trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"");
    const ProgramRun run = run_program("bash", QStringList{"-c", command, KELVARA_MEASURE_BINARY,
                                                           "--format", format, "-o", output} +
                                                   pictures);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 1);
    const QString reason = full_disk ? "No space left on device" : "File too large";
    QVERIFY2(run.err.contains("cannot write the results to " + output + ": " + reason),
             qPrintable(run.err));
    if (format != "jsonl")
        QCOMPARE(bytes_of(output), QByteArray("earlier results\n"));
    QCOMPARE(others_in(folder, {"out", "filler"}), QStringList());
}

void OutputFilesTest::a_signal_leaves_the_old_file_and_no_other_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The program waits on a picture from standard input with its new file open; the
// signal then removes that file, and FILE keeps what it held.
void OutputFilesTest::a_signal_leaves_the_old_file_and_no_other() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath("out.csv");
    write_file(output, "earlier results\n");
    QProcess program;
    program.start(KELVARA_MEASURE_BINARY, {"--format", "csv", "-o", output, "-"});
    QVERIFY(program.waitForStarted());
    for (int i = 0; i < 500 && others_in(dir.path(), {"out.csv"}).isEmpty(); ++i)
        QTest::qWait(10);
    QCOMPARE(others_in(dir.path(), {"out.csv"}).size(), 1);
    QVERIFY(send_signal(program.processId(), signal));
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + signal);
    QCOMPARE(bytes_of(output), QByteArray("earlier results\n"));
    QCOMPARE(others_in(dir.path(), {"out.csv"}), QStringList());
}

// Written through a symbolic link to the file it names, which keeps its permissions and,
// where the system lets the program give them, its owner and group.
void OutputFilesTest::a_replaced_file_keeps_its_mode_owner_and_link() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("results.csv");
    write_file(target, "earlier\n");
    const bool root = running_as_root();
    constexpr unsigned NOBODY = 65534;
    QVERIFY(root ? set_ownership(target, 0600, NOBODY, NOBODY) : set_ownership(target, 0600));
    const QString link = dir.filePath("latest.csv");
    QVERIFY(QFile::link("results.csv", link));
    const ProgramRun run = run_tool({"--format", "csv", "-o", link, CONE});
    QCOMPARE(run.status, 0);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(bytes_of(target).startsWith("file,"));
    const std::optional<FileOwnership> status = ownership_of(target);
    QVERIFY(status);
    QCOMPARE(status->mode, 0600u);
    if (root) {
        QCOMPARE(status->owner, NOBODY);
        QCOMPARE(status->group, NOBODY);
    }
    QCOMPARE(others_in(dir.path(), {"results.csv", "latest.csv"}), QStringList());
}

// With jsonl the list's paths are measured as they come: the first picture's line is out
// while the list is still open.
void OutputFilesTest::a_list_is_measured_as_it_is_read() {
    QProcess program;
    program.start(KELVARA_MEASURE_BINARY, {"--format", "jsonl", "--files-from", "-"});
    QVERIFY(program.waitForStarted());
    program.write(CONE.toUtf8() + '\n');
    QVERIFY(program.waitForReadyRead(20000));
    QByteArray out = program.readAllStandardOutput();
    for (int i = 0; i < 100 && !out.endsWith('\n'); ++i) {
        program.waitForReadyRead(200);
        out += program.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("{\"file\":\"" + CONE.toUtf8() + '"'), out.constData());
    program.write(CONE.toUtf8() + '\n');
    program.closeWriteChannel();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();
    QCOMPARE(out.count('\n'), 2);
}

void OutputFilesTest::a_list_read_as_it_comes_gives_what_a_whole_one_gives_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    const QByteArray cone = CONE.toUtf8();
    const QByteArray cylinder = QByteArray(KELVARA_SAMPLES "/cylinder.png");
    QTest::newRow("lines, CRLF, blank lines, no last newline")
        << cone + "\r\n\n" + cylinder + '\n' + cone << QStringList{} << 0;
    QTest::newRow("NUL-ended paths")
        << cone + '\0' + cylinder + '\0' + '\0' + cone << QStringList{"--null"} << 0;
    QTest::newRow("a path that is missing") << cone + "\nmissing.png\n" << QStringList{} << 1;
    QTest::newRow("a NUL byte without --null") << cone + '\n' + cylinder + '\0' + '\n'
                                               << QStringList{} << 2;
    // Paths of some 500 bytes, so that the list comes in several reads, cut mid-path.
    const QByteArray long_cone =
        QByteArray(KELVARA_SAMPLES "/") + QByteArray("./").repeated(240) + "cone.png";
    QTest::newRow("a long list") << (long_cone + '\n').repeated(300) << QStringList{} << 0;
}

// Read as it comes (jsonl, no --shard) or whole (--shard 0/1), a list gives the same lines,
// errors and exit status, also when a run resumes.
void OutputFilesTest::a_list_read_as_it_comes_gives_what_a_whole_one_gives() {
    QFETCH(QByteArray, list);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString list_file = dir.filePath("list");
    write_file(list_file, list);
    const QStringList arguments =
        QStringList{"--format", "jsonl", "--files-from", list_file} + options;
    const ProgramRun streamed = run_tool(arguments);
    const ProgramRun whole = run_tool(arguments + QStringList{"--shard", "0/1"});
    QCOMPARE(streamed.status, status);
    QCOMPARE(whole.status, status);
    QCOMPARE(streamed.err, whole.err);
    QStringList streamed_lines = streamed.out.split('\n');
    QStringList whole_lines = whole.out.split('\n');
    streamed_lines.sort();
    whole_lines.sort();
    QCOMPARE(streamed_lines, whole_lines);
    if (status == 2 || whole_lines.size() < 3)
        return;
    // Resumed from the first line, each list measures the rest.
    const QString done = dir.filePath("done.jsonl");
    write_file(done, whole.out.section('\n', 0, 0).toUtf8() + '\n');
    const ProgramRun resumed = run_tool(arguments + QStringList{"--skip-done", done, "-o", done});
    QCOMPARE(resumed.status, status);
    QStringList resumed_lines = QString::fromUtf8(bytes_of(done)).split('\n');
    resumed_lines.sort();
    QCOMPARE(resumed_lines, whole_lines);
}

// Where the file system takes no locks, a resumed run says once that it is not
// protected against another, and still resumes.
void OutputFilesTest::a_lock_that_cannot_be_taken_is_said() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("out.jsonl");
    QCOMPARE(run_tool({"--format", "jsonl", "-o", out, CONE}).status, 0);
    const QString cube = dir.filePath("cube.png");
    QVERIFY(QFile::copy(CONE, cube));
    kelvara::test::ProgramSetting setting;
    setting.environment = QProcessEnvironment::systemEnvironment();
    setting.environment->insert("LD_PRELOAD", KELVARA_NO_LOCKS);
    // The sanitizers' runtime would otherwise refuse to come after the preloaded library.
    setting.environment->insert("ASAN_OPTIONS", setting.environment->value("ASAN_OPTIONS") +
                                                    ":verify_asan_link_order=0");
    const ProgramRun run =
        run_tool({"--format", "jsonl", "--skip-done", out, "-o", out, CONE, cube}, setting);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err_lines().size(), 1);
    QVERIFY2(run.err.startsWith("kelvara-measure: warning: cannot lock " + out +
                                " (No locks available): this run is not protected"),
             qPrintable(run.err));
    QCOMPARE(bytes_of(out).count('\n'), 2);
}

QTEST_GUILESS_MAIN(OutputFilesTest)
#include "tst_output_files.moc"
