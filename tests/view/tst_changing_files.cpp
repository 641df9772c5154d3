// Files that change while they are read: each is judged, estimated and decoded from the
// one read of it, so it is either measured as it was whole or refused, never measured
// half rewritten; a path that turns into a named pipe never makes a reader wait; and
// the batch tool opens each picture exactly once, whatever it is asked for.

#include "support/fixtures.h"
#include "support/pipe_unblocker.h"
#include "support/program_run.h"

#include "picture/image_file.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace kelvara;
using kelvara::test::ProgramRun;
using kelvara::test::run_program;
using kelvara::test::run_tool;

namespace {

constexpr std::int64_t BUDGET = std::int64_t(1) << 30;

// A dark ellipse on a light ground, so that rows lost to a half-written file show in
// every result.
QImage scene(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(230, 230, 230));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 20));
    painter.drawEllipse(QRectF(width * 0.2, height * 0.1, width * 0.6, height * 0.8));
    return picture;
}

QByteArray encoded(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Runs work on a thread of its own until it is destroyed.
class Meanwhile {
public:
    explicit Meanwhile(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
            while (!stop_)
                work();
        }) {}
    ~Meanwhile() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes the file anew from its start, a piece at a time, as a program saving it does.
void rewrite(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    constexpr qsizetype PIECE = 64 * 1024;
    for (qsizetype at = 0; at < bytes.size(); at += PIECE) {
        file.write(bytes.constData() + at, std::min(PIECE, bytes.size() - at));
        file.flush();
    }
}

} // namespace

class ChangingFilesTest : public QObject {
    Q_OBJECT

private slots:
    void a_file_rewritten_while_read_is_whole_or_refused();
#if defined(Q_OS_UNIX)
    void a_path_swapped_to_a_named_pipe_never_waits();
#endif
#if defined(Q_OS_LINUX)
    void each_picture_is_opened_once_data();
    void each_picture_is_opened_once();
#endif
};

// Qt's BMP decoder leaves the rows it could not read black and says nothing, so a BMP
// judged whole through one read and decoded through another is measured with black
// rows.
void ChangingFilesTest::a_file_rewritten_while_read_is_whole_or_refused() {
    QTemporaryDir folder;
    const QImage picture = scene(1200, 900);
    const QByteArray bytes = encoded(picture, "BMP");
    const QString path = folder.filePath(QStringLiteral("saved.bmp"));
    rewrite(path, bytes);
    const ProgramRun whole = run_tool({path});
    QCOMPARE(whole.status, 0);
    int window_loads = 0, batch_rows = 0;
    {
        // Left whole for a moment after each save, so that some reads find it whole.
        Meanwhile saving([&] {
            rewrite(path, bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        for (int i = 0; i < 30; ++i) {
            const ImageFile read = read_image_file(path, BUDGET);
            QVERIFY2(read.image.isNull() || read.image == picture, "a half-written picture");
            window_loads += !read.image.isNull();
            const ProgramRun run = run_tool({path});
            if (run.status == 0)
                QCOMPARE(run.out, whole.out);
            else
                QVERIFY2(run.err_lines().size() == 1, qPrintable(run.err));
            batch_rows += run.status == 0;
        }
    }
    qInfo("while it was rewritten: %d of 30 window loads, %d of 30 batch rows", window_loads,
          batch_rows);
    // Once it is left alone, it reads whole again.
    QVERIFY(read_image_file(path, BUDGET).image == picture);
}

#if defined(Q_OS_UNIX)
// The path is a picture, then a named pipe, then a picture again, each put in place at
// once by a rename: checked by name and opened by name again, it is opened as a pipe
// that waits for a writer.
void ChangingFilesTest::a_path_swapped_to_a_named_pipe_never_waits() {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    const QImage picture = scene(120, 90);
    const fs::path dir = QDir(folder.path()).filesystemAbsolutePath();
    const fs::path source = dir / "source.png", pipe = dir / "pipe", swapped = dir / "swapped";
    QVERIFY(picture.save(QString::fromStdString(source.string()), "PNG"));
    QVERIFY(kelvara::test::make_named_pipe(QString::fromStdString(pipe.string())));
    const QString path = QString::fromStdString(swapped.string());
    fs::copy_file(source, swapped);
    // Ends the wait of a faulty reader, so that the test fails instead of hanging.
    kelvara::test::PipeUnblocker unblocker(QString::fromStdString(pipe.string()));
    // A read that waits lasts until the unblocker ends it, seconds later.
    QElapsedTimer clock;
    qint64 longest = 0;
    const auto timed = [&](const auto &read) {
        clock.start();
        read();
        longest = std::max(longest, clock.elapsed());
    };
    {
        Meanwhile swapping([&] {
            for (const fs::path &next : {source, pipe}) {
                std::error_code ignored;
                fs::create_hard_link(next, dir / "next", ignored);
                fs::rename(dir / "next", swapped, ignored);
            }
        });
        const QString refused = QStringLiteral("it is a named pipe, not a file");
        for (int i = 0; i < 100; ++i) {
            ImageFile read;
            timed([&] { read = read_image_file(path, BUDGET); });
            QVERIFY2(read.image == picture || read.error == refused, qPrintable(read.error));
        }
        for (int i = 0; i < 10; ++i) {
            ProgramRun run;
            timed([&] { run = run_tool({path}); });
            QVERIFY2(run.status == 0 || run.err.endsWith(refused + '\n'), qPrintable(run.err));
        }
    }
    QVERIFY2(longest < 2500, "a reader waited on the named pipe");
}
#endif

#if defined(Q_OS_LINUX)
void ChangingFilesTest::each_picture_is_opened_once_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("options");
    const std::pair<QString, QStringList> modes[] = {
        {"rows", {}},
        {"object", {"--method", "object"}},
        {"marks", {"--marks", "MARKS"}},
        {"object with marks", {"--method", "object", "--marks", "MARKS"}},
    };
    // JPEG streams, BMP goes through the loader.
    for (const QString form : {"jpeg", "bmp"})
        for (const auto &[mode, options] : modes)
            QTest::newRow(qPrintable(form + ", " + mode)) << form << options;
}

// Traced by strace: every open of the picture's path, by any thread of the tool.
void ChangingFilesTest::each_picture_is_opened_once() {
    QFETCH(QString, form);
    QFETCH(QStringList, options);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "strace is needed (tools/debian-packages.txt lists it)");
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picture.") + form);
    QVERIFY(scene(300, 200).save(picture, form.toLatin1()));
    const QString trace = folder.filePath(QStringLiteral("trace.txt"));
    options.replaceInStrings(QStringLiteral("MARKS"), folder.filePath(QStringLiteral("marks")));
    // LeakSanitizer cannot stop the threads of a program that strace traces already.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer + (sanitizer.isEmpty() ? "" : ":") + "detect_leaks=0");
    const ProgramRun run =
        run_program(strace,
                    QStringList{"-f", "-e", "trace=open,openat", "-o", trace,
                                QStringLiteral(KELVARA_MEASURE_BINARY)} +
                        options + QStringList{picture},
                    {.input = {}, .append_output_to = {}, .environment = environment});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2); // the header and the picture's row
    const QString opens = QString::fromLocal8Bit(kelvara::test::read_bytes(trace));
    QVERIFY2(opens.contains(QLatin1String("open")), "strace traced nothing");
    const QRegularExpression of_picture(
        QStringLiteral("open(at)?\\((AT_FDCWD, )?\"%1\"").arg(QRegularExpression::escape(picture)));
    QCOMPARE(opens.count(of_picture), 1);
}
#endif

QTEST_MAIN(ChangingFilesTest)
#include "tst_changing_files.moc"
