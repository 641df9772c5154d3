/*
 * Checks the measuring of many pictures without a window, at two levels: the library's functions
 * are called directly for memory, progress and parallel work, and the command-line tool is run for
 * its output, errors and exit status. Results are compared with the window's for the same file, or
 * with numbers that follow from drawn rectangles. Most pictures are made by one helper whose edges
 * give the expected diameter and height. The last part builds a damaged PNG by hand to see how
 * much memory a false header can claim.
 */
#include "support/fixtures.h"
#include "support/program_run.h"

#include "batch/batch.h"
#include "batch/report.h"
#include "core/whole_number.h"
#include "picture/image_file.h"
#include "platform/file_names.h"
#include "platform/memory.h"
#include "widgets/value_fields.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace kelvara;
using kelvara::test::WindowFixture;

using kelvara::test::ProgramRun;
using kelvara::test::run_tool;

namespace {

// Both ends are included, so the diameter is right - left and the height bottom - top. The call
// with 2, 12, 1, 8 used below gives a diameter of 10 and a height of 7, over eight rows.
QImage shape(int width, int height, int left, int right, int top, int bottom) {
    std::vector<QPoint> dark;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            dark.emplace_back(x, y);
    return kelvara::test::picture_with_dark(width, height, dark, 220);
}

} // namespace

// Slots that write pictures mostly have a fixture of their own; only the comparison of window and
// batch keeps its files in the member folder.
class BatchTest : public QObject {
    Q_OBJECT
private slots:
    // Slots run in the order declared, so this one measures memory before the others have run.
    // Memory left over from an earlier slot could be used again and hide growth.
    void a_small_file_claiming_a_vast_picture_takes_little_memory_data();
    void a_small_file_claiming_a_vast_picture_takes_little_memory();
    void options_data();
    void options();
    void window_and_batch_agree_data();
    void window_and_batch_agree();
    void csv_quotes_names_and_json_is_valid();
    void unreadable_file_is_reported_and_others_measured();
    void marks_never_overwrite_an_input();
    void marks_file_names_data();
    void marks_file_names();
    void long_paths_get_marks_file_names_that_fit();
    void results_keep_argument_order_with_many_jobs();
    void pictures_larger_than_the_memory_budget_run_one_at_a_time();
    void streamed_pictures_run_together_where_decoded_ones_would_not();
    void a_marks_file_that_cannot_be_written_keeps_the_row();
    void jpeg_and_png_cut_short_are_refused_as_the_window_does();

private:
    // Must outlive a single slot: window_and_batch_agree_data writes pictures here and the test
    // reads them later, row by row. The marks files of that test go here too.
    QTemporaryDir folder_;
};

// An empty error means that the arguments are accepted; otherwise it is the beginning of the
// message expected.
void BatchTest::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("file only") << QStringList{"a.png"} << "";
    // Mixes both ways to give a value, as the next argument and after an equals sign.
    QTest::newRow("all options") << QStringList{"--threshold", "90",     "--diameter=2.5",
                                                "--format",    "json",   "--marks",
                                                "out",         "--jobs", "3",
                                                "a.png"}
                                 << "";
    QTest::newRow("otsu") << QStringList{"--threshold=otsu", "a.png"} << "";
    // After -- even the name of an option is a file, so this line names one picture and is
    // complete.
    QTest::newRow("file after --") << QStringList{"--", "--jobs"} << "";
    // Accepted without a file, unlike the empty line in the next row.
    QTest::newRow("help alone") << QStringList{"--help"} << "";
    QTest::newRow("no file") << QStringList{} << "no image given";
    QTest::newRow("threshold 256") << QStringList{"--threshold", "256", "a"} << "--threshold takes";
    QTest::newRow("threshold missing") << QStringList{"--threshold"} << "--threshold needs a value";
    QTest::newRow("diameter 0") << QStringList{"--diameter", "0", "a"} << "--diameter takes";
    // The decimal sign is a point whatever the locale; a comma is refused, not read as 1.
    QTest::newRow("diameter with comma")
        << QStringList{"--diameter", "1,5", "a"} << "--diameter takes";
    QTest::newRow("format xml") << QStringList{"--format", "xml", "a"} << "--format takes";
    QTest::newRow("jobs 0") << QStringList{"--jobs", "0", "a"} << "--jobs takes";
    QTest::newRow("unknown option") << QStringList{"--colour", "a"} << "unknown option";
}

void BatchTest::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QString said;
    const auto options = parse_batch_arguments(arguments, &said);
    // The parser gives options exactly when no error is expected.
    QCOMPARE(!options, !error.isEmpty());
    if (options) {
        // Only this row sets every value, so only here can they be compared; the optional ones are
        // dereferenced on that ground.
        if (QLatin1String(QTest::currentDataTag()) == QLatin1String("all options")) {
            QCOMPARE(options->jobs, 3);
            QCOMPARE(options->format, output_format_named("json"));
            QCOMPARE(*options->threshold, 90);
            QCOMPARE(*options->true_diameter, 2.5);
            QCOMPARE(options->marks_folder, QStringLiteral("out"));
        }
        // Otsu's method is told by a threshold left unset, not by a special number.
        if (arguments.contains("--threshold=otsu"))
            QVERIFY(!options->threshold);
    } else {
        QVERIFY2(said.startsWith(error), qPrintable(said));
    }
}

void BatchTest::window_and_batch_agree_data() {
    QTest::addColumn<QString>("path");
    // Stops the whole run on failure: QVERIFY returns without a value, so it cannot be used in a
    // lambda that returns the path.
    auto write = [&](const QImage &image, const QString &name, const char *format) {
        const QString path = folder_.filePath(name);
        if (!image.save(path, format))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    };
    QTest::newRow("box.png") << write(shape(60, 40, 10, 45, 5, 30), "box.png", "PNG");
    // JPEG changes the levels around single dark pixels, so no fixed result is written down; the
    // window and the batch must merely agree on what they decode.
    QTest::newRow("points.jpg") << write(
        kelvara::test::picture_with_dark(30, 30, {{3, 3}, {20, 3}, {9, 25}}), "points.jpg", "JPEG");
    // Dark pixels touch all four sides, and neither 333 nor 250 is a multiple of JPEG's 8-pixel
    // blocks, so the last blocks are only partly used.
    QTest::newRow("dark to the edges.jpg") << write(
        shape(333, 250, 0, 332, 0, 249).convertToFormat(QImage::Format_RGB32), "edges.jpg", "JPEG");
    // Each picture found becomes a row named after its file. A folder that does not exist lists
    // nothing and so adds no rows.
    for (const char *folder : {KELVARA_TEST_DATA "/forms", KELVARA_SAMPLES}) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString &name : dir.entryList(
                 {"*.png", "*.jpg", "*.bmp", "*.gif", "*.tif", "*.webp", "*.pgm", "*.ppm"},
                 QDir::Files))
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
}

// Measures one file in the window and then by measure_file, first without a marks path and then
// with one, and compares the results. The second half repeats the two batch runs with Otsu's
// threshold.
void BatchTest::window_and_batch_agree() {
    QFETCH(QString, path);
    WindowFixture f;
    BatchOptions options;
    // The same real diameter is given to both sides, so that the real height and volume can be
    // compared as well.
    options.true_diameter = 7.25;
    f.type_real_diameter(QStringLiteral("7.25"));
    f.load(path);
    f.window().measure();
    // Streamed where the file allows it, and through the window's loader when marks
    // are asked.
    const MeasuredFile batch = measure_file(path, options, QString());
    QVERIFY2(batch.error.isEmpty(), qPrintable(batch.error));
    // Compared as text: a field that the window left empty would differ even from a result of 0.
    QCOMPARE(QString::number(batch.measurement.pixels.diameter), f.text_of("diameter_pixels"));
    QCOMPARE(QString::number(batch.measurement.pixels.height), f.text_of("height_pixels"));
    QCOMPARE(QString::number(batch.measurement.pixels.volume), f.text_of("volume_pixels"));
    // Checked before the real results are dereferenced; they are there only when a true diameter
    // could be applied.
    QVERIFY(batch.measurement.real);
    QCOMPARE(whole_number_text(batch.measurement.real->height), f.text_of("height_units"));
    QCOMPARE(whole_number_text(batch.measurement.real->volume), f.text_of("volume_units"));
    // A path for the marks is what separates the two roads. The file itself is not examined here,
    // only that writing it gave no error.
    const QString marks = folder_.filePath(QFileInfo(path).completeBaseName() + ".marks.png");
    const MeasuredFile loaded = measure_file(path, options, marks);
    QVERIFY2(loaded.marks_error.isEmpty(), qPrintable(loaded.marks_error));
    QCOMPARE(loaded.measurement.pixels.volume, batch.measurement.pixels.volume);
    QCOMPARE(loaded.measurement.pixels.diameter, batch.measurement.pixels.diameter);

    // Otsu's threshold reads every grey level before the scan, on both roads.
    options.threshold.reset();
    // With the threshold unset both roads must work it out themselves, so it is compared first: a
    // difference there would explain any other.
    const MeasuredFile streamed_otsu = measure_file(path, options, QString());
    const MeasuredFile loaded_otsu = measure_file(path, options, marks);
    QVERIFY2(streamed_otsu.error.isEmpty(), qPrintable(streamed_otsu.error));
    QCOMPARE(streamed_otsu.measurement.threshold, loaded_otsu.measurement.threshold);
    QCOMPARE(streamed_otsu.measurement.pixels.volume, loaded_otsu.measurement.pixels.volume);
    QCOMPARE(streamed_otsu.measurement.pixels.height, loaded_otsu.measurement.pixels.height);
}

void BatchTest::csv_quotes_names_and_json_is_valid() {
    WindowFixture f;
    // A comma and quotation marks both force the CSV cell to be quoted.
    const QString odd = f.write(shape(20, 10, 2, 12, 1, 8), "odd, \"name\".png");
    const ProgramRun csv = run_tool({"--format", "csv", "--diameter", "5", odd});
    QCOMPARE(csv.status, 0);
    const QStringList lines = csv.out.split("\r\n");
    QCOMPARE(
        lines.at(0),
        QStringLiteral(
            "file,image_width,image_height,threshold,diameter_px,height_px,volume_px,height_real,"
            "volume_real,warnings,given_diameter,given_scale,orientation"));
    // Inside a quoted cell a quotation mark is written twice.
    QString quoted = odd;
    quoted.replace("\"", "\"\"");
    // Columns 2 to 12 give a diameter of 10 and rows 1 to 8 a height of 7. Eight rows of 3.1415926
    // x 5^2 make 628.3, written as 628. A true diameter of 5 gives the scale 5 / 10 = 0.5, hence 7
    // x 0.5 = 3.5 and 628 x 0.125 = 78.5.
    QCOMPARE(lines.at(1), "\"" + quoted + "\",20,10,128,10,7,628,3.5,78.5,,5,,1");
    // The same file twice gives two entries: repeated arguments are not merged.
    const ProgramRun json = run_tool({"--format", "json", odd, odd});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.array().size(), 2);
    QCOMPARE(document.array().at(0).toObject().value("file").toString(), odd);
    QCOMPARE(document.array().at(0).toObject().value("volume_px").toInteger(), 628);
}

void BatchTest::unreadable_file_is_reported_and_others_measured() {
    WindowFixture f;
    const QString good = f.write(shape(20, 10, 2, 12, 1, 8), "good.png");
    const QString bad = f.write_bytes("not a picture", "bad.png");
    // The bad file stands between two good ones, so the run is seen to go on after a failure. The
    // status is still 1.
    const ProgramRun run = run_tool({good, bad, good});
    QCOMPARE(run.status, 1);
    QVERIFY(run.err.contains("kelvara-measure: " + bad + ": "));
    QCOMPARE(run.out.count(good), 2);
    // The failure is told on standard error alone and leaves no row among the results.
    QVERIFY(!run.out.contains(bad));
}

void BatchTest::marks_never_overwrite_an_input() {
    WindowFixture f;
    const QString input = f.write(shape(20, 10, 2, 12, 1, 8), "part.png");
    // An input that already has the name the marks of part.png would get.
    const QString clash = f.write(shape(20, 10, 5, 6, 1, 8), marks_file_name(input));
    // Kept from before the runs, to show afterwards that not one byte of the input has changed.
    const QByteArray clash_bytes = kelvara::test::read_bytes(clash);
    // The marks folder and its parent do not exist yet; the tool has to make both.
    const ProgramRun missing_folder = run_tool({"--marks", f.folder() + "/new/marks", input});
    QCOMPARE(missing_folder.status, 0);
    QVERIFY(QFile::exists(f.folder() + "/new/marks/" + marks_file_name(input)));
    // The marks folder is the one the inputs lie in, so the marks of the first input would land on
    // the second.
    const ProgramRun run = run_tool({"--format", "csv", "--marks", f.folder(), input, clash});
    QCOMPARE(run.status, 1);
    QCOMPARE(kelvara::test::read_bytes(clash), clash_bytes);
    // Also proves that this is the only complaint: the whole list of error lines is compared.
    QCOMPARE(run.err_lines(), QStringList{"kelvara-measure: " + input + ": its marks would go to " +
                                          clash + ", one of the pictures measured"});
    // The row stands, with no marks file; the other input has its marks.
    const QStringList rows = run.out.split("\r\n", Qt::SkipEmptyParts);
    // The comma at the end leaves the last cell, the marks file, empty. The measurement itself is
    // unaffected.
    QCOMPARE(rows.value(1), input + ",20,10,128,10,7,628,,,,1,");
    const QString made = f.folder() + '/' + marks_file_name(clash);
    QCOMPARE(rows.value(2).section(',', -1), made);
    const QImage marks(made);
    QCOMPARE(marks.size(), QSize(20, 10));
    // The dark columns of this input are 5 and 6, so (5, 1) is an edge pixel and is marked red.
    // (12, 5) lies well away from both edges and must keep the picture's own colour.
    QCOMPARE(marks.pixelColor(5, 1), QColor(255, 0, 0));
    QCOMPARE(marks.pixelColor(12, 5), QImage(clash).pixelColor(12, 5));
}

// The whole path goes into the name, so that pictures with the same name in different folders get
// different marks files. Characters that could not stand in it are written as a percent sign and
// two hex digits.
void BatchTest::marks_file_names_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("name");
    QTest::newRow("file name") << "x.png"
                               << "x.png.marks.png";
    QTest::newRow("relative path") << "d1/x.png"
                                   << "d1%2Fx.png.marks.png";
    QTest::newRow("absolute path") << "/scans/x.jpg"
                                   << "%2Fscans%2Fx.jpg.marks.png";
    // The percent sign is encoded too; otherwise a file really named with %2F could get the same
    // marks name as a path with a slash.
    QTest::newRow("percent and backslash") << "100%\\x.png"
                                           << "100%25%5Cx.png.marks.png";
    QTest::newRow("tab and newline") << "a\tb\n.png"
                                     << "a%09b%0A.png.marks.png";
    // Valid UTF-8 stays readable, and only a byte that is not UTF-8, as in the next row, is
    // encoded.
    QTest::newRow("UTF-8") << QString::fromUtf8("été.png")
                           << QString::fromUtf8("été.png.marks.png");
    QTest::newRow("byte that is not UTF-8")
        << kelvara::platform::file_name_from_bytes("caf\xe9.png") << "caf%E9.png.marks.png";
    QTest::newRow("standard input") << "-"
                                    << "-.marks.png";
}

void BatchTest::marks_file_names() {
    QFETCH(QString, input);
    QFETCH(QString, name);
    QCOMPARE(marks_file_name(input), name);
}

// A path too long for a file name keeps its end, after a hash of the whole path that
// tells apart paths that differ only in their start.
void BatchTest::long_paths_get_marks_file_names_that_fit() {
    // Each é takes two bytes in UTF-8, so this is over 400 bytes long with only about 200
    // characters. A limit counted in characters would let it through.
    const QString tail = QString::fromUtf8("é").repeated(200) + "/x.png";
    const QString first = marks_file_name("a/" + tail);
    const QString second = marks_file_name("b/" + tail);
    QVERIFY(first != second);
    for (const QString &name : {first, second}) {
        // File systems commonly allow 255 bytes for a name, so bytes are counted, not characters.
        // The lower bound below shows that as much of the path's end is kept as nearly fills the
        // limit; a two-byte character cannot always fill it exactly.
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        QVERIFY(name.toUtf8().size() >= 250);
        QVERIFY(name.endsWith(QString::fromUtf8("é%2Fx.png.marks.png")));
        // Sixteen hex digits and a dash come before the part kept. The two paths differ only in
        // their first letter, which is cut off, so the digits alone tell them apart.
        QVERIFY(QRegularExpression("^[0-9a-f]{16}-").match(name).hasMatch());
    }
    // The name depends on nothing but the path, so a second run finds the same file.
    QCOMPARE(marks_file_name("a/" + tail), first);
}

void BatchTest::results_keep_argument_order_with_many_jobs() {
    WindowFixture f;
    QStringList files;
    QStringList expected;
    for (int i = 0; i < 24; ++i) {
        // Larger pictures first, so that later ones finish first.
        const int side = 400 - 15 * i;
        files << f.write(shape(side, side, 1, side - 2 - i, 1, side / 2),
                         QStringLiteral("p%1.png").arg(i));
        // The dark columns run from 1 to side - 2 - i, so the diameter is side - 3 - i: 397 for
        // the first picture and 29 for the last. All 24 differ, so two rows that changed places
        // would show.
        expected << QString::number(side - 3 - i);
    }
    const ProgramRun run = run_tool(QStringList{"--jobs", "6", "--format", "csv"} + files);
    QCOMPARE(run.status, 0);
    QStringList lines = run.out.split("\r\n", Qt::SkipEmptyParts);
    // Drops the heading, leaving one line for each picture.
    lines.removeFirst();
    QCOMPARE(lines.size(), 24);
    for (int i = 0; i < 24; ++i) {
        // Splitting at commas is enough here, because these names hold nothing that needs quoting.
        const QStringList cells = lines.at(i).split(',');
        QCOMPARE(cells.at(0), files.at(i));
        QCOMPARE(cells.at(4), expected.at(i));
    }
}

void BatchTest::pictures_larger_than_the_memory_budget_run_one_at_a_time() {
    WindowFixture f;
    BatchOptions options;
    options.jobs = 4;
    for (int i = 0; i < 8; ++i)
        options.files << f.write(shape(50, 40, 1, 40 - i, 2, 30), QStringLiteral("q%1.png").arg(i));
    // All eight pictures are 50 x 40, so the need of the first stands for each of them.
    const std::int64_t one = memory_to_measure(options.files.at(0), options, QString());
    std::vector<int> progress;
    // Atomic because the start callback runs on the workers' threads.
    std::atomic<int> most_at_once{0};
    // Room for one picture, not two: they must still all be measured, one after another.
    // Each start lingers, so that a picture let in beside it would be seen.
    const std::vector<MeasuredFile> results = measure_batch(
        options, one * 3 / 2,
        [&](const FileFinished &finished) { progress.push_back(finished.done); },
        [&](int in_progress) {
            // Raised atomically: starts on several workers at once must not hide a 2.
            int seen = most_at_once.load();
            // A failed exchange puts the current value in seen, and the loop ends once that is no
            // smaller. If 2 has been stored while another worker still reports 1, the 1 cannot
            // replace it.
            while (in_progress > seen && !most_at_once.compare_exchange_weak(seen, in_progress)) {
            }
            // Held for a moment while the picture counts as in progress, which gives the other
            // three workers time to start if the budget wrongly let them.
            QThread::msleep(20);
        });
    QCOMPARE(int(results.size()), 8);
    for (int i = 0; i < 8; ++i) {
        QVERIFY(results[std::size_t(i)].error.isEmpty());
        // Picture i is dark from column 1 to 40 - i, so results must stand in the order of the
        // arguments: 39 first, 32 last.
        QCOMPARE(results[std::size_t(i)].measurement.pixels.diameter, 39 - i);
    }
    // The count of finished pictures rises by one each time, with none skipped or told twice.
    QCOMPARE(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(most_at_once.load(), 1);

    // One that does not fit alone is refused, before it is decoded.
    bool started = false;
    // One less than a single picture needs. No wait for other pictures to finish can help here, so
    // each must be refused and the start callback never called.
    const std::vector<MeasuredFile> refused = measure_batch(
        options, one - 1, [](const FileFinished &) {}, [&](int) { started = true; });
    for (const MeasuredFile &result : refused)
        QVERIFY2(QRegularExpression("^a 50 x 40 picture needs \\d+ MiB of memory, 0 MiB are free$")
                     .match(result.error)
                     .hasMatch(),
                 qPrintable(result.error));
    QVERIFY(!started);
}

void BatchTest::streamed_pictures_run_together_where_decoded_ones_would_not() {
    WindowFixture f;
    BatchOptions options;
    options.jobs = 3;
    const QImage picture =
        shape(2000, 1500, 100, 1900, 50, 1400).convertToFormat(QImage::Format_RGB32);
    // PNG and JPEG take turns, so the first two files are one of each, and both are checked for
    // streaming below.
    for (int i = 0; i < 3; ++i) {
        options.files << f.write(picture, QStringLiteral("s%1.png").arg(i));
        options.files << f.write(picture, QStringLiteral("s%1.jpg").arg(i), "JPEG");
    }
    // 2000 x 1500 x 5 = 15,000,000, the yardstick for a decoded picture. A streamed one must need
    // less than a tenth of it, under 1,500,000.
    const std::int64_t decoded = std::int64_t(picture.width()) * picture.height() * 5;
    for (const QString &file : {options.files.at(0), options.files.at(1)}) {
        const std::int64_t streamed = memory_to_measure(file, options, QString());
        QVERIFY2(streamed * 10 < decoded, qPrintable(QString::number(streamed)));
    }
    // With marks the whole picture is decoded, and counted.
    QVERIFY(memory_to_measure(options.files.at(0), options, f.folder() + "/m.png") >= decoded);

    // A budget of half a decoded picture lets streamed pictures in side by side: the
    // first to start waits (a while at most) for a second one to join it.
    std::mutex mutex;
    std::condition_variable joined;
    // Guarded by the mutex, as the start callback runs on several threads at once. It holds the
    // highest number seen and never falls.
    int most_at_once = 0;
    // The budget is 7,500,000. A decoded picture would not fit at all, while three streamed ones
    // need less than 4,500,000 together, so all three jobs may run.
    const std::vector<MeasuredFile> results = measure_batch(
        options, decoded / 2, [](const FileFinished &) {},
        [&](int in_progress) {
            // Waiting releases the lock, so a second worker can get in, raise the number and wake
            // the first.
            std::unique_lock lock(mutex);
            most_at_once = std::max(most_at_once, in_progress);
            joined.notify_all();
            // Once two have met, the condition stays true and later starts go straight on. If
            // nobody comes, the wait ends after two seconds, so a failure shows as a failed check
            // and not as a hang.
            joined.wait_for(lock, std::chrono::seconds(2), [&] { return most_at_once > 1; });
        });
    // Columns 100 to 1900 give 1800, also for the JPEG files.
    for (const MeasuredFile &result : results)
        QCOMPARE(result.measurement.pixels.diameter, 1800);
    QVERIFY(most_at_once > 1);
}

void BatchTest::a_marks_file_that_cannot_be_written_keeps_the_row() {
    WindowFixture f;
    // The two pictures are alike, so any difference between their rows comes from the marks file
    // alone.
    const QString blocked = f.write(shape(20, 10, 2, 12, 1, 8), "blocked.png");
    const QString fine = f.write(shape(20, 10, 2, 12, 1, 8), "fine.png");
    // A folder where the marks file of blocked.png would go.
    QVERIFY(QDir(f.folder()).mkpath("marks/" + marks_file_name(blocked)));
    const ProgramRun run =
        run_tool({"--marks", f.folder() + "/marks", "--format", "csv", blocked, fine});
    // A marks file that could not be written makes the run fail, though both pictures were
    // measured.
    QCOMPARE(run.status, 1);
    const QStringList rows = run.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    // The row of blocked.png has no marks file to name.
    QCOMPARE(rows.at(1), blocked + ",20,10,128,10,7,628,,,,1,");
    const QString fine_marks = f.folder() + "/marks/" + marks_file_name(fine);
    QCOMPARE(rows.at(2), fine + ",20,10,128,10,7,628,,,,1," + fine_marks);
    const QStringList errors = run.err_lines();
    // The second picture's marks are written without complaint, after the first one's failed.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(
        errors.at(0).startsWith("kelvara-measure: " + blocked + ": cannot write its marks to "),
        qPrintable(errors.at(0)));
    QVERIFY(QImage(fine_marks).size() == QSize(20, 10));
    // Nothing else is left in the folder: no unfinished file beside the blocked one.
    QCOMPARE(QDir(f.folder() + "/marks").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{marks_file_name(blocked), marks_file_name(fine)}));
}

// Cuts a JPEG and a PNG short, runs the tool on both, and expects for each the very text that the
// window's reader gives for the same file.
void BatchTest::jpeg_and_png_cut_short_are_refused_as_the_window_does() {
    WindowFixture f;
    const QImage picture = shape(900, 700, 100, 800, 50, 650).convertToFormat(QImage::Format_RGB32);
    QStringList cut;
    for (const char *format : {"JPEG", "PNG"}) {
        QFile whole(f.write(picture, QStringLiteral("whole.%1").arg(format), format));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        // Three quarters of the bytes keep the header and many rows, so the damage shows only
        // while the pixels are being decoded.
        cut << f.write_bytes(bytes.left(bytes.size() * 3 / 4),
                             QStringLiteral("cut.%1").arg(format));
    }
    const ProgramRun run = run_tool(cut);
    QCOMPARE(run.status, 1);
    const QStringList lines = run.err_lines();
    // Counted before the lines are used by index; the errors must also stand in the order of the
    // arguments.
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const ImageFile window = read_image_file(cut.at(i), available_memory_budget());
        QVERIFY(window.image.isNull());
        QCOMPARE(lines.at(i), "kelvara-measure: " + cut.at(i) + ": " + window.error);
    }
}

namespace {

// The CRC-32 that PNG chunks carry, worked out bit by bit from the lowest bit. Subtracting the low
// bit from 0 gives a mask of all ones or all zeros, so the constant is applied only when that bit
// was set.
std::uint32_t png_crc(const QByteArray &bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended and changing the upper
        // bits as well.
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Highest byte first, as PNG stores its numbers: 60000, which is 0xEA60, becomes 00 00 EA 60.
QByteArray big_endian(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. Both must be right, or a reader would reject the chunk before it came to the picture's
// size.
QByteArray png_chunk(const QByteArray &type, const QByteArray &data) {
    return big_endian(std::uint32_t(data.size())) + type + data + big_endian(png_crc(type + data));
}

// A grey PNG whose header claims side x side pixels, with data for a few bytes of them.
QByteArray vast_grey_png(int side) {
    // The length 5 is given because the literal holds zero bytes, and QByteArray would otherwise
    // stop at the first.
    const QByteArray header = big_endian(std::uint32_t(side)) + big_endian(std::uint32_t(side)) +
                              QByteArray("\x08\x00\x00\x00\x00", 5);
    // qCompress puts four bytes with the unpacked length before the zlib stream. PNG wants the
    // stream alone, so mid(4) drops them.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", qCompress(QByteArray(10, '\0')).mid(4)) + png_chunk("IEND", {});
}

} // namespace

// The two settings that need the whole grey picture, and so could take memory for all its claimed
// pixels.
void BatchTest::a_small_file_claiming_a_vast_picture_takes_little_memory_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("otsu") << QStringList{"--threshold", "otsu"};
    QTest::newRow("object method") << QStringList{"--method", "object"};
}

// The whole grey picture that Otsu's threshold and the object method need is allocated
// only once the picture fits, and filled only as its rows come: a file that ends after
// its header once took the picture's 3.4 GiB first.
void BatchTest::a_small_file_claiming_a_vast_picture_takes_little_memory() {
#if defined(KELVARA_SANITIZED)
    QSKIP("the sanitizers' allocator writes the memory it hands out");
#endif
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vast.png");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(vast_grey_png(60000)) > 0);
    // Closing writes out what QFile still holds in its buffer; the file is opened again by its
    // path below.
    file.close();
    QString error;
    auto options = parse_batch_arguments(arguments + QStringList{path}, &error);
    QVERIFY2(options, qPrintable(error));
    // The peak is reset and the starting amount read right before the measurement, so that earlier
    // use by this process does not count as growth.
    kelvara::platform::reset_peak_resident();
    const long long before = kelvara::platform::resident_kib();
    // The result is copied out of the vector, which is gone at the end of the statement.
    const MeasuredFile result =
        measure_batch(*options, available_memory_budget(), [](const FileFinished &) {}).front();
    // The picture must be refused, whether for its size or for its missing rows; the memory check
    // after it holds in either case.
    QVERIFY(!result.error.isEmpty());
    const long long peak = kelvara::platform::peak_resident_kib();
    // A negative number means that the system gives no figure, and a difference made from it would
    // prove nothing.
    if (before < 0 || peak < 0)
        QSKIP("the system tells no resident memory");
    // The figures are in KiB, so growth must stay below 64 MiB, a small part of what the claimed
    // pixels would fill.
    QVERIFY2(peak - before < 64 * 1024, qPrintable(QString::number(peak - before)));
}

// The window fixtures need the QApplication made here, although the batch functions and the tool
// show no window.
QTEST_MAIN(BatchTest)
#include "tst_batch.moc"
