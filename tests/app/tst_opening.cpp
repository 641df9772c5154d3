/*
 * Checks every road by which a picture's name reaches the window: the command line, the file
 * dialog and a drop. The argument reader is called directly, the built program is run as a child
 * process where its exit status and standard error matter, and the other tests build a window in
 * this process and look at its model and canvas. Tests that need file names which are not UTF-8
 * write them by their bytes and remove them with a scope guard. Messages a test expects are
 * announced to Qt Test before the action that causes them.
 */
#include "support/fixtures.h"
#include "support/pipe_unblocker.h"
#include "support/program_run.h"
#include "support/special_files.h"

#include "app/start.h"
#include "command_line.h"
#include "platform/file_names.h"
#include "view/canvas.h"
#include "view/open_image_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <optional>

using namespace kelvara;
using kelvara::test::ProgramRun;
using kelvara::test::run_program;
using kelvara::test::WindowFixture;
using Action = StartRequest::Action;

Q_DECLARE_METATYPE(StartRequest::Action)

namespace {

// Starts from the environment of the test itself and takes out what could lead a child to a
// display. With with_display the child gets Qt's offscreen platform, so a window can start on a
// machine that has no screen.
QProcessEnvironment environment(bool with_display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test run under offscreen would hand it down, and a child that
    // wrongly tried to open a window would then succeed unnoticed.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (with_display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// What these arguments ask for is answered without a display.
ProgramRun run_without_display(const QStringList &arguments) {
    return run_program(QStringLiteral(KELVARA_BINARY), arguments, {{}, {}, environment(false)});
}

// The caller owns the result; drop() puts it in a unique_ptr at once.
QMimeData *files(const QList<QUrl> &urls) {
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a partner ending in _data
// once for each row that partner adds.
class OpeningTest : public QObject {
    Q_OBJECT
private slots:
    void command_line_data();
    void command_line();
    void program_answers_or_refuses_data();
    void program_answers_or_refuses();
    void picture_named_at_start_is_loaded_data();
    void picture_named_at_start_is_loaded();
    void unreadable_file_at_start_leaves_window_empty();
    void program_with_unreadable_file_starts_and_says_why_data();
    void program_with_unreadable_file_starts_and_says_why();
    void dialog_opens_a_name_that_is_not_utf8();
    void drop_data();
    void drop();
};

// The file column is empty except where the program is to start with a picture, so a refused or
// answered command line must leave no file name behind.
void OpeningTest::command_line_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("file");
    QTest::newRow("nothing") << QStringList{} << Action::Start << "";
    QTest::newRow("one file") << QStringList{"a b.png"} << Action::Start << "a b.png";
    QTest::newRow("--help") << QStringList{"--help"} << Action::Help << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::Help << "";
    // A request for help wins over a file named before it, and the file is dropped.
    QTest::newRow("--help after a file") << QStringList{"a.png", "--help"} << Action::Help << "";
    QTest::newRow("--version") << QStringList{"--version"} << Action::Version << "";
    QTest::newRow("file after --") << QStringList{"--", "-x.png"} << Action::Start << "-x.png";
    QTest::newRow("lone dash is a name") << QStringList{"-"} << Action::Start << "-";
    QTest::newRow("unknown option") << QStringList{"--threshold", "9"} << Action::Refuse << "";
    // QApplication would take this option out of the arguments by itself; the reader, given the
    // list directly, has to refuse it.
    QTest::newRow("Qt's own option") << QStringList{"-style", "fusion"} << Action::Refuse << "";
    QTest::newRow("two files") << QStringList{"a.png", "b.png"} << Action::Refuse << "";
    // Only the first -- ends the options. The second is a name like any other, so two files are
    // named here and the line is refused.
    QTest::newRow("two after --") << QStringList{"--", "a", "--"} << Action::Refuse << "";
}

void OpeningTest::command_line() {
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, file);
    const StartRequest request = read_command_line(arguments);
    QCOMPARE(request.action, action);
    QCOMPARE(request.file, file);
    // An error text comes with a refusal and with nothing else.
    QCOMPARE(request.error.isEmpty(), action != Action::Refuse);
}

// Status 0 goes with text on standard output and an empty standard error, status 2 with the
// reverse.
void OpeningTest::program_answers_or_refuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << "^Usage: kelvara \\[FILE\\]\n.*--version"
                            << "^$";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "^kelvara 2\\.0\n$"
                               << "^$";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << "^$"
        << "^kelvara: unknown option --bogus\nUsage: kelvara \\[FILE\\]\n";
    QTest::newRow("two files") << QStringList{"a.png", "b.png"} << 2 << "^$"
                               << "^kelvara: opens one picture at a time, not 2\nUsage: ";
}

void OpeningTest::program_answers_or_refuses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const ProgramRun run = run_without_display(arguments);
    // Checked first, because the status and the texts of a run that did not end prove nothing.
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    // Lets .* cross line ends: the --help pattern runs from the usage line to --version further
    // down.
    const auto all = QRegularExpression::DotMatchesEverythingOption;
    QVERIFY2(QRegularExpression(out, all).match(run.out).hasMatch(), qPrintable(run.out));
    QVERIFY2(QRegularExpression(err, all).match(run.err).hasMatch(), qPrintable(run.err));
}

namespace {

// File names as bytes: UTF-8, a Latin-1 name, and one holding the byte 0xFF.
void add_names_as_bytes() {
    // Columns and rows go to the table of whichever _data slot is running, so two tests can share
    // these names.
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("UTF-8") << QByteArray("named.png");
    // The escape ends at the dot, giving the single byte 0xE9. In UTF-8 that byte must be followed
    // by continuation bytes, which a dot is not, so the name cannot be decoded as UTF-8.
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.png");
    QTest::newRow("byte 0xFF") << QByteArray("\xff.png");
}

} // namespace

void OpeningTest::picture_named_at_start_is_loaded_data() {
    add_names_as_bytes();
}

// Writes a picture under an ordinary name, copies its bytes to the name under test, and builds the
// window from that name after it has been turned from bytes into a QString.
void OpeningTest::picture_named_at_start_is_loaded() {
    QFETCH(QByteArray, name);
    WindowFixture f;
    const QString written =
        f.write(kelvara::test::picture_with_dark(7, 5, {{1, 1}}), "written.png");
    // Joined as bytes, since a QString cannot be relied on to carry each of these names unchanged
    // to the file system.
    const QByteArray path = QFile::encodeName(f.folder()) + '/' + name;
    QVERIFY(kelvara::test::write_file_at(path, kelvara::test::read_bytes(written)));
    // Declared after the fixture, so it runs before the fixture and its folder go, also when a
    // check above the end returns early.
    const auto remove = qScopeGuard([&] { std::remove(path.constData()); });
    std::unique_ptr<Kelvara> window(make_main_window(platform::file_name_from_bytes(path)));
    QCOMPARE(window->model().picture.size(), QSize(7, 5));
    QCOMPARE(part<Canvas>(*window, "main_canvas")->sceneRect(), QRectF(0, 0, 7, 5));
    // Loading alone must not measure: no mark is drawn yet.
    QVERIFY(window->model().marks->is_blank());
}

void OpeningTest::unreadable_file_at_start_leaves_window_empty() {
    WindowFixture f;
    const QString path = f.write_bytes("not a picture", "bad.png");
    // Has to come before the window is made, as the load happens during that call. Qt Test also
    // fails the test if the message never arrives. The path is escaped because its dots would
    // otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Kelvara: cannot load \"" +
                                            QRegularExpression::escape(path) + "\": .+"));
    std::unique_ptr<Kelvara> window(make_main_window(path));
    QVERIFY(window->model().picture.isNull());
    // Without a picture the scene is one unit square, not an empty rectangle.
    QCOMPARE(part<Canvas>(*window, "main_canvas")->sceneRect(), QRectF(0, 0, 1, 1));
}

void OpeningTest::program_with_unreadable_file_starts_and_says_why_data() {
    add_names_as_bytes();
}

// The file named on the command line is opened by its bytes and named in the one
// spelling of names: found, and refused for what it holds.
void OpeningTest::program_with_unreadable_file_starts_and_says_why() {
    QFETCH(QByteArray, name);
    WindowFixture f;
    const QByteArray bytes = QFile::encodeName(f.folder()) + '/' + name;
    QVERIFY(kelvara::test::write_file_at(bytes, "not a picture"));
    const auto remove = qScopeGuard([&] { std::remove(bytes.constData()); });
    // The spelling expected in the message, worked out from the same bytes that the child is
    // given.
    const QString path = platform::shown_file_name(platform::file_name_from_bytes(bytes));
    QProcess process;
    QProcessEnvironment env = environment(true);
    // Qt prints a warning when this variable is unset, and that line would upset the count of one
    // line below.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), f.folder());
    process.setProcessEnvironment(env);
    // waitForReadyRead waits for the current read channel, which is standard output by default;
    // the message arrives on standard error.
    process.setReadChannel(QProcess::StandardError);
    // QProcess takes arguments as QString, which may not keep a byte such as 0xFF. The program is
    // therefore started through sh, with arguments built from the name's bytes.
    process.start("sh", kelvara::test::shell_running(KELVARA_BINARY, {bytes}));
    QVERIFY(process.waitForStarted());
    QString err;
    // The message may come in pieces, so the text is gathered until the prefix is seen. A wait of
    // 20 seconds with no new output ends the loop, and the checks below then fail.
    while (!err.contains("Kelvara:") && process.waitForReadyRead(20000))
        err += QString::fromLocal8Bit(process.readAllStandardError());
    // The window has started and waits for the user.
    QVERIFY(!process.waitForFinished(500));
    // Picks up what was printed during the half second above, such as the rest of the line or a
    // second message.
    err += QString::fromLocal8Bit(process.readAllStandardError());
    // The program would wait for a user for ever. Waiting after the kill keeps QProcess from being
    // destroyed while its child still runs.
    process.kill();
    process.waitForFinished();
    // The headless platform has its own notices, which a desktop does not print.
    QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    lines.removeIf(
        [](const QString &line) { return line.startsWith("This plugin does not support"); });
    // The failure is told once, with nothing else beside it.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("Kelvara: cannot load \"" + path + "\": "), qPrintable(err));
    // This ending would mean that the name was changed on its way and the file not found, rather
    // than found and refused.
    QVERIFY2(!lines.first().endsWith("no such file"), qPrintable(err));
}

// Qt's own dialog shows the Latin-1 name caf\xe9.png as "caf\uFFFD.png", and hands over
// that text when the user picks it.
void OpeningTest::dialog_opens_a_name_that_is_not_utf8() {
    // The real dialog runs modally inside load_image, so everything done to it is queued
    // beforehand and runs from the dialog's own event loop.
    WindowFixture f;
    const QString written = f.write(kelvara::test::picture_with_dark(7, 5, {{1, 1}}), "w.png");
    const QByteArray path = QFile::encodeName(f.folder()) + "/caf\xe9.png";
    QVERIFY(kelvara::test::write_file_at(path, kelvara::test::read_bytes(written)));
    const auto remove = qScopeGuard([&] { std::remove(path.constData()); });
    Kelvara &w = f.window();
    w.set_file_chooser(open_image_dialog);
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // With no dialog there is nothing to fill in, and the size check at the end fails instead
        // of a null pointer being used.
        if (!dialog)
            return;
        dialog->setDirectory(f.folder());
        // In a UTF-8 locale decodeName turns the byte 0xE9 into U+FFFD, so the text typed is the
        // one the dialog would show.
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(QFile::decodeName("caf\xe9.png"));
        // Called by name through the meta-object, because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // Whatever is still open then (a message box, the dialog) is closed, so that the
    // test ends.
    const auto close_modal = [] {
        // Closing one modal widget can uncover another, hence the loop. The limit of three stops
        // it if a widget refuses to close.
        for (int i = 0; i < 3 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
    };
    // The timer's context object: it is destroyed when this function ends, which cancels the
    // timer, so it cannot close a modal widget of a later test.
    const QObject during_this_test;
    QTimer::singleShot(2000, &during_this_test, close_modal);
    w.load_image();
    QCOMPARE(w.model().picture.size(), QSize(7, 5));
}

// The column taken says whether the drag is accepted, loads whether a picture then appears. A row
// that is not taken ends before loads is looked at.
void OpeningTest::drop_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("loads");
    QTest::newRow("PNG file") << "png" << true << true;
    // What the file holds decides, not the ending of its name.
    QTest::newRow("JPEG named .txt") << "jpeg as txt" << true << true;
    QTest::newRow("PNG whose name is not UTF-8") << "latin1" << true << true;
    // Looks like a picture until it is decoded: refused as Load image refuses it.
    QTest::newRow("PNG cut short") << "cut" << true << false;
    QTest::newRow("text file") << "text" << false << false;
    QTest::newRow("two pictures") << "two" << false << false;
    QTest::newRow("folder") << "folder" << false << false;
#if defined(Q_OS_UNIX)
    // Judged without being opened: opening it would wait for a writer.
    QTest::newRow("named pipe") << "fifo" << false << false;
#endif
    QTest::newRow("web address") << "web" << false << false;
    QTest::newRow("plain text") << "words" << false << false;
}

void OpeningTest::drop() {
    QFETCH(QString, what);
    QFETCH(bool, taken);
    QFETCH(bool, loads);
    WindowFixture f;
    const QImage picture = kelvara::test::picture_with_dark(9, 6, {{2, 2}});
    const QUrl png = QUrl::fromLocalFile(f.write(picture, "p.png"));
    std::unique_ptr<QMimeData> data;
    QByteArray byte_named; // removed by its bytes, which Qt's removal of the folder misses
    // Holds byte_named by reference, so it sees the value set further down; for the other rows the
    // name stays empty and nothing is removed.
    const auto remove = qScopeGuard([&] {
        if (!byte_named.isEmpty())
            std::remove(byte_named.constData());
    });
    if (what == "png")
        data.reset(files({png}));
    else if (what == "latin1") {
        // The URL carries the name's bytes percent-encoded, as file managers send it.
        byte_named = QFile::encodeName(f.folder()) + "/caf\xe9.png";
        QVERIFY(
            kelvara::test::write_file_at(byte_named, kelvara::test::read_bytes(png.toLocalFile())));
        // With the original gone, only the file with the Latin-1 name can supply the picture.
        QFile::remove(png.toLocalFile());
        // The slash is exempt from encoding, so the path keeps its parts while the byte 0xE9
        // becomes %E9.
        data.reset(files({QUrl::fromEncoded("file://" + byte_named.toPercentEncoding("/"))}));
    } else if (what == "jpeg as txt")
        data.reset(files({QUrl::fromLocalFile(f.write(picture, "p.txt", "JPEG"))}));
    else if (what == "cut") {
        // A PNG's signature and header chunk take 8 + 25 = 33 bytes. The 40 kept below therefore
        // give a readable size and no pixels.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        data.reset(files({QUrl::fromLocalFile(f.write_bytes(bytes.left(40), "cut.png"))}));
    } else if (what == "text")
        data.reset(files({QUrl::fromLocalFile(f.write_bytes("some words\n", "notes.txt"))}));
    else if (what == "two")
        data.reset(files({png, QUrl::fromLocalFile(f.write(picture, "q.png"))}));
    else if (what == "folder")
        data.reset(files({QUrl::fromLocalFile(f.folder())}));
    else if (what == "fifo")
        data.reset(files({QUrl::fromLocalFile(f.folder() + QStringLiteral("/pipe.png"))}));
    else if (what == "web")
        data.reset(files({QUrl("https://example.org/p.png")}));
    else {
        // A path given as plain text is not a file URL, even though the file exists and is a
        // picture.
        data.reset(new QMimeData);
        data->setText(png.toLocalFile());
    }

#if defined(Q_OS_UNIX)
    std::optional<kelvara::test::PipeUnblocker> unblocker;
    if (what == "fifo") {
        const QString pipe = data->urls().constFirst().toLocalFile();
        // The pipe has to exist, and its unblocker be set up, before the drag reaches the window.
        QVERIFY(kelvara::test::make_named_pipe(pipe));
        unblocker.emplace(pipe);
    }
#endif

    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Dropped on the picture's view, as users do; the view passes it to the window.
    QWidget *target = part<Canvas>(w, "main_canvas")->viewport();
    const QPoint at = target->rect().center();
    // The event only points to the data, which the unique_ptr keeps until the test ends. Three
    // actions are offered so that the window's choice of copying shows; a move would tell the
    // source that it may delete its file.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data.get(),
                          Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the window has judged the data, so the clock covers the whole
    // judgement. A window that opened the pipe and waited for a writer would run past the limit.
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(target, &enter);
    QVERIFY2(clock.elapsed() < 3000, "the window waited on the dropped file");
    QCOMPARE(enter.isAccepted(), taken);
    // Qt delivers no drop to a window that refused the drag.
    if (!taken) {
        QVERIFY(w.model().picture.isNull());
        return;
    }
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data.get(),
                    Qt::LeftButton, Qt::NoModifier);
    // Announced before the drop is sent, for the row whose picture cannot be decoded.
    if (!loads)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Kelvara: cannot load \".*cut.png\": "));
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    if (!loads) {
        // The load runs from the event loop, once the drop is over.
        QTest::qWait(50);
        QVERIFY(w.model().picture.isNull());
        return;
    }
    // The load comes after the drop event has returned, so the size is polled for, not read once.
    QTRY_COMPARE(w.model().picture.size(), QSize(9, 6));
    QCOMPARE(w.model().threshold, 128);
}

// Makes the QApplication that the windows need and runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(OpeningTest)
#include "tst_opening.moc"
