// kelvara-measure's command line and output, through the built program.

#include "support/fixtures.h"
#include "support/program_run.h"
#include "support/special_files.h"

#include "batch/batch.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using kelvara::test::ProgramRun;
using kelvara::test::run_program;
using kelvara::test::run_tool;

using kelvara::test::read_bytes;

namespace {

// Results in jsonl come in the order they finish, so two runs are compared with their lines
// sorted. Empty parts are dropped, so the newline at the end adds no entry; a line printed twice
// stays twice and shows in the comparison.
QStringList sorted_lines(const QString &text) {
    QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// A failed check returns from this helper alone: the calling test runs on, already marked as
// failed. The file is closed and its bytes are on their way to disk when the helper returns, so a
// program started next reads all of them.
void write_file(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The cells of each table row, cut where every row, the header too, has two blanks or
// more: the columns stand two blanks apart, and no cell holds two blanks in a row.
std::vector<QStringList> table_cells(const QString &table) {
    // Empty text gives no rows at all, so callers that ask for row 0 or 1 need a table that was
    // printed.
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    qsizetype width = 0;
    for (const QString &line : lines)
        width = std::max(width, line.size());
    // A position stays true only while every line that reaches it has a blank there. A line
    // shorter than the widest leaves the positions past its end as they are, so they count as
    // blank for it.
    std::vector<bool> blank(std::size_t(width), true);
    for (const QString &line : lines)
        for (qsizetype i = 0; i < line.size(); ++i)
            blank[std::size_t(i)] = blank[std::size_t(i)] && line.at(i) == ' ';
    // Positions past the widest line count as blank. The scan below looks one position ahead, so
    // without this it would read past the vector at the last character.
    const auto blank_at = [&](qsizetype i) { return i >= width || blank[std::size_t(i)]; };
    std::vector<std::pair<qsizetype, qsizetype>> columns;
    for (qsizetype start = 0; start < width;) {
        if (blank_at(start)) {
            ++start;
            continue;
        }
        qsizetype end = start;
        // One blank alone stays inside the column, and only two together end it. With the single
        // line "file  w" the first column is 0 to 4, the blanks at 4 and 5 are skipped, and the
        // second is 6 to 7.
        while (end < width && !(blank_at(end) && blank_at(end + 1)))
            ++end;
        columns.emplace_back(start, end);
        start = end;
    }
    std::vector<QStringList> rows;
    for (const QString &line : lines) {
        // Each row gets as many cells as there are columns: a line that ends early gives empty
        // cells for the rest, so an index means the same column in every row.
        QStringList cells;
        for (const auto &[start, end] : columns)
            cells << line.mid(start, end - start).trimmed();
        rows.push_back(cells);
    }
    return rows;
}

// The keys of the first JSON object in text, in the order written.
QStringList json_keys(const QString &text) {
    // Cutting at the first closing brace is enough because a result holds no object inside it. The
    // text must have no such brace in a value before the last key, as a path could have.
    const QString first = text.section('}', 0, 0);
    // The colon must follow the closing quote directly, which leaves out quoted values: after
    // those comes a comma or the end.
    static const QRegularExpression key(QStringLiteral("\"(\\w+)\":"));
    QStringList keys;
    for (const QRegularExpressionMatch &m : key.globalMatch(first))
        keys << m.captured(1);
    return keys;
}

} // namespace

// Runs the built program as a user would and checks its exit status, output and error stream. Qt
// Test calls initTestCase first, which makes the pictures and one whole run that later tests
// compare with; then each test runs once for every row of the function of the same name ending in
// _data. The tests share one folder, so a file made there is still present for the next test
// unless it is removed.
class BatchCliTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void usage_errors_data();
    void usage_errors();
    void help_lists_every_option();
    void nothing_measured_data();
    void nothing_measured();
    void every_format_has_the_table_columns();
    void real_results_data();
    void real_results();
    void picture_from_standard_input();
    void file_lists_data();
    void file_lists();
    void odd_names_are_quoted_in_the_table_and_errors_data();
    void odd_names_are_quoted_in_the_table_and_errors();
    void grey_levels_at_the_ends_of_the_range_data();
    void grey_levels_at_the_ends_of_the_range();
    void marks_naming_a_file_is_refused_before_any_picture();
    void null_separated_lists_data();
    void null_separated_lists();
    void jsonl_streams_each_result_as_it_finishes();
    void shards_join_to_one_whole_run_data();
    void shards_join_to_one_whole_run();
    void slurm_array_script_runs_every_shard();
    void skip_done_resumes_data();
    void skip_done_resumes();
    void skip_done_refuses_an_output_that_is_not_jsonl();
    void a_path_listed_again_is_measured_again_also_on_resuming();
    void skip_done_refuses_what_is_not_a_regular_file_data();
    void skip_done_refuses_what_is_not_a_regular_file();
    void skip_done_keeps_the_lines_of_a_run_beside_it();
    void output_file_data();
    void output_file();
    void output_file_that_cannot_be_written_data();
    void output_file_that_cannot_be_written();
    void names_that_are_not_utf8_data();
    void names_that_are_not_utf8();
    void marks_folder_whose_name_is_not_utf8();
    void marks_are_named_from_the_path_data();
    void marks_are_named_from_the_path();

private:
    // Saves a picture of 40 by 30 pixels with a dark box in the shared folder and returns its
    // path; right and bottom are the last dark column and row.
    QString picture(const QString &name, int right, int bottom);

    // Holds the shared pictures and most lists and outputs. Tests that check which files are left
    // in a folder use a QTemporaryDir of their own instead.
    QTemporaryDir folder_;
    // The paths of p0.png to p6.png, in that order. Many tests pick them by index and compare with
    // whole_jsonl_, so the pictures must stay unchanged after initTestCase.
    QStringList files_;
    // The jsonl output for all of files_ with --diameter 3, in the order the results finished. A
    // run compared with it has to use the same format and diameter, or its lines differ.
    QString whole_jsonl_;
};

QString BatchCliTest::picture(const QString &name, int right, int bottom) {
    std::vector<QPoint> dark;
    // Both loops include their last value. For p2.png, with right 14 and bottom 9, the box is
    // columns 2 to 14 and rows 1 to 9.
    for (int y = 1; y <= bottom; ++y)
        for (int x = 2; x <= right; ++x)
            dark.emplace_back(x, y);
    const QString path = folder_.filePath(name);
    // The QVERIFY macros return without a value, which a function returning a path cannot do, so a
    // failed save ends the whole program here.
    if (!kelvara::test::picture_with_dark(40, 30, dark, 220).save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void BatchCliTest::initTestCase() {
    QVERIFY(folder_.isValid());
    // The boxes grow from right 6, bottom 3 for p0 to right 30, bottom 21 for p6, which still lies
    // clear of the picture's edges. Seven pictures also do not divide evenly into three shards.
    for (int i = 0; i < 7; ++i)
        files_ << picture(QStringLiteral("p%1.png").arg(i), 6 + 4 * i, 3 + 3 * i);
    const ProgramRun whole = run_tool(QStringList{"--format", "jsonl", "--diameter", "3"} + files_);
    QCOMPARE(whole.status, 0);
    whole_jsonl_ = whole.out;
    // One line for each picture, each ended by a newline. The resuming tests cut this text at
    // newlines and count on exactly that.
    QCOMPARE(whole_jsonl_.count('\n'), files_.size());
}

// The error column holds how the message begins after the program's name; rows such as those for
// --shard leave out the rest of it.
void BatchCliTest::usage_errors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // An option in last place has nothing after it to take as its value.
    QTest::newRow("threshold without value")
        << QStringList{"a.png", "--threshold"} << "--threshold needs a value";
    QTest::newRow("jobs without value") << QStringList{"a.png", "--jobs"} << "--jobs needs a value";
    QTest::newRow("files-from without value")
        << QStringList{"--files-from"} << "--files-from needs a value";
    QTest::newRow("unknown option")
        << QStringList{"--colour", "a"} << "unknown option \"--colour\"";
    QTest::newRow("no image") << QStringList{"--jobs", "2"} << "no image given";
    QTest::newRow("format xml") << QStringList{"--format=xml", "a"}
                                << "--format takes table, csv, json or jsonl, not \"xml\"";
    // K counts from 0, so the parts of N are 0 to N-1 and 3/3 is the first one past the end.
    QTest::newRow("shard K = N") << QStringList{"--shard", "3/3", "a"} << "--shard takes K/N";
    QTest::newRow("shard of 0 parts") << QStringList{"--shard", "0/0", "a"} << "--shard takes K/N";
    QTest::newRow("shard negative") << QStringList{"--shard", "-1/2", "a"} << "--shard takes K/N";
    QTest::newRow("shard without N") << QStringList{"--shard=1", "a"} << "--shard takes K/N";
    // Standard input is used up by its first reader, so a second "-" is refused, whether both are
    // pictures or one is the list.
    QTest::newRow("standard input twice")
        << QStringList{"-", "-"} << "standard input (-) can be read only once";
    QTest::newRow("standard input as picture and list")
        << QStringList{"--files-from", "-", "-"} << "standard input (-) can be read only once";
    QTest::newRow("skip-done from standard input")
        << QStringList{"--skip-done", "-", "a"} << "--skip-done takes the output file";
    QTest::newRow("jobs not a number")
        << QStringList{"--jobs", "many", "a.png"}
        << "--jobs takes a whole number from 1 to 1024, not \"many\"";
    QTest::newRow("unknown method")
        << QStringList{"--method", "edges", "a"} << "--method takes rows or object, not \"edges\"";
    QTest::newRow("scale 0") << QStringList{"--method=object", "--scale", "0", "a"}
                             << "--scale takes a number of pixels per unit above 0";
    QTest::newRow("diameter inf") << QStringList{"--diameter", "inf", "a"}
                                  << "--diameter takes a number above 0, not \"inf\"";
    // 1e400 lies above the largest double, about 1.8e308, and gets a message of its own, apart
    // from the one for "inf", which is typed as an infinity.
    QTest::newRow("diameter beyond a double")
        << QStringList{"--diameter", "1e400", "a"}
        << "--diameter takes a number within the range of a double, not \"1e400\"";
    QTest::newRow("scale beyond a double")
        << QStringList{"--method=object", "--scale", "1e400", "a"}
        << "--scale takes a number within the range of a double, not \"1e400\"";
    // No --method is given here, and --scale is refused: the object method has to be asked for.
    QTest::newRow("scale with the rows method")
        << QStringList{"--scale", "3", "a"} << "--scale needs --method object";
    QTest::newRow("scale and diameter")
        << QStringList{"--method", "object", "--scale", "3", "--diameter", "2", "a"}
        << "give --diameter or --scale, not both";
    QTest::newRow("camera distance 0")
        << QStringList{"--method=object", "--diameter=2", "--camera-distance", "0", "a"}
        << "--camera-distance takes a distance above 0, not \"0\"";
    QTest::newRow("camera with the rows method")
        << QStringList{"--diameter=2", "--camera-distance", "1", "a"}
        << "--camera-distance needs --method object";
    QTest::newRow("camera without a real unit")
        << QStringList{"--method=object", "--camera-distance", "1", "a"}
        << "--camera-distance needs --diameter or --scale";
    // This row and its neighbours give all that the option needs but one thing, so that the
    // message can be about that thing only.
    QTest::newRow("pitch without a distance")
        << QStringList{"--method=object", "--diameter=2", "--camera-pitch", "5", "a"}
        << "--camera-pitch needs --camera-distance";
    // The range leaves out both its ends: 90 itself is already refused.
    QTest::newRow("pitch straight down")
        << QStringList{"--method=object", "--diameter=2", "--camera-distance=1",
                       "--camera-pitch=90", "a"}
        << "--camera-pitch takes a number of degrees above -90 and below 90, not \"90\"";
    QTest::newRow("pitch not a number")
        << QStringList{"--method=object", "--diameter=2", "--camera-distance=1",
                       "--camera-pitch=low", "a"}
        << "--camera-pitch takes a number of degrees above -90 and below 90, not \"low\"";
}

void BatchCliTest::usage_errors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ProgramRun run = run_tool(arguments);
    // Status 2 stands for a command line that cannot be used. Pictures such as a.png do not exist
    // here, and a missing picture gives status 1 elsewhere in these tests, so the arguments are
    // judged before any picture is opened.
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    const QStringList lines = run.err.split('\n');
    QVERIFY2(lines.at(0).startsWith("kelvara-measure: " + error), qPrintable(run.err));
    // The empty string is what follows the last newline. Comparing the whole rest shows that the
    // error takes one line and the hint one more, with nothing after them.
    QCOMPARE(lines.mid(1), (QStringList{"Try 'kelvara-measure --help'.", ""}));
}

void BatchCliTest::help_lists_every_option() {
    const ProgramRun help = run_tool({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: kelvara-measure [OPTION]... IMAGE...\n"));
    // The newline and two blanks before the name require the option to start a line of the list,
    // so a mention within another option's text does not count.
    for (const char *option :
         {"--threshold=", "--diameter=", "--format=", "--marks=", "--jobs=", "--files-from=",
          "--shard=", "--skip-done=", "-o, --output=", "-0, --null", "-h, --help", "--version"})
        QVERIFY2(help.out.contains(QLatin1String("\n  ") + QLatin1String(option)), option);
    // The output and the exit status are the manual page's, in sections of their own.
    QVERIFY(help.out.contains("the manual page kelvara-measure(1)"));
    QVERIFY(!help.out.contains("\nExit status:\n"));
    const ProgramRun version = run_tool({"--version"});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringLiteral("kelvara-measure 2.0\n"));
}

// What standard output holds when the only picture fails. The csv header and the empty JSON array
// are still written, so a reader gets a well-formed file; table and jsonl write nothing.
void BatchCliTest::nothing_measured_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("out");
    QTest::newRow("table") << "table"
                           << "";
    // Without --diameter the header has no height_real and volume_real;
    // every_format_has_the_table_columns gives a diameter and finds both.
    QTest::newRow("csv") << "csv"
                         << "file,image_width,image_height,threshold,diameter_px,height_px,"
                            "volume_px,warnings,given_diameter,given_scale,orientation\r\n";
    QTest::newRow("json") << "json"
                          << "[]\n";
    QTest::newRow("jsonl") << "jsonl"
                           << "";
}

void BatchCliTest::nothing_measured() {
    QFETCH(QString, format);
    QFETCH(QString, out);
    const QString bad = folder_.filePath("bad.png");
    // The name ends in .png but the bytes are no picture, so the file is found and the failure
    // comes from reading it.
    write_file(bad, "not a picture");
    const ProgramRun run = run_tool({"--format", format, bad});
    // Status 1 means that the command line was fine and a picture could not be measured.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, out);
    QVERIFY(run.err.startsWith("kelvara-measure: " + bad + ": "));
}

void BatchCliTest::every_format_has_the_table_columns() {
    const QStringList arguments{"--diameter", "3", files_.at(2), files_.at(4)};
    const auto table = table_cells(run_tool(arguments).out);
    // The header row of the table is the reference here: first it is checked against the full
    // list, then the other formats are checked against it.
    const QStringList columns = table.at(0);
    QCOMPARE(columns,
             (QStringList{"file", "image_width", "image_height", "threshold", "diameter_px",
                          "height_px", "volume_px", "height_real", "volume_real", "warnings",
                          "given_diameter", "given_scale", "orientation"}));
    const QString csv = run_tool(QStringList{"--format", "csv"} + arguments).out;
    QCOMPARE(csv.section("\r\n", 0, 0).split(','), columns);
    const QString json = run_tool(QStringList{"--format", "json"} + arguments).out;
    // json_keys stops at the first closing brace, so this compares the keys of the first result,
    // in the order they are written.
    QCOMPARE(json_keys(json), columns);
    const QString jsonl = run_tool(QStringList{"--format", "jsonl", "--jobs", "1"} + arguments).out;
    QCOMPARE(json_keys(jsonl), columns);

    // The same pixel results and picture size in each.
    const QJsonObject second = QJsonDocument::fromJson(json.toUtf8())[1].toObject();
    // Part 0 is the header and part 1 the first picture, so part 2 is the second picture, the same
    // one as row 2 of the table and element 1 of the JSON array.
    const QStringList csv_second = csv.section("\r\n", 2, 2).split(',');
    // Columns 1 to 6, image_width to volume_px, are whole numbers and look alike in each format.
    // From column 7 on the formats differ, which real_results checks.
    for (int c = 1; c < 7; ++c) {
        const QString value = QString::number(second.value(columns.at(c)).toInteger());
        QCOMPARE(table.at(2).at(c), value);
        QCOMPARE(csv_second.at(c), value);
    }
    QCOMPARE(second.value("image_width").toInt(), 40);
    // The second picture is p4.png, whose dark rows are 1 to 15. The height is the distance from
    // the first to the last of them, 15 - 1 = 14, not the number of rows.
    QCOMPARE(second.value("height_px").toInt(), 14);
}

void BatchCliTest::real_results_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("diameter");
    QTest::addColumn<int>("bottom"); // of the dark box; 0: no dark pixel
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("given"); // the diameter as the table and csv write it back
    // A box 10 pixels wide (diameter 10): 7 high, volume 628 at bottom 8; 0 high,
    // volume 79 at bottom 1.
    QTest::newRow("table rounds") << "table"
                                  << "1" << 8 << "1"
                                  << "1"
                                  << "1";
    // 7 * 0.1 and 628 * 0.001 in 15 significant digits, as typed.
    QTest::newRow("csv in full") << "csv"
                                 << "1" << 8 << "0.7"
                                 << "0.628"
                                 << "1";
    QTest::newRow("json in full") << "json"
                                  << "1" << 8 << "0.7"
                                  << "0.628"
                                  << "1";
    QTest::newRow("jsonl in full") << "jsonl"
                                   << "1" << 8 << "0.7"
                                   << "0.628"
                                   << "1";
    // The unit is the diameter over 10 pixels, so the height is 7 * 0.123456789012345678 =
    // 0.8641975230864197..., which in 15 digits ends in a zero that is not written. The diameter
    // given is written back with 17 digits, not 15.
    QTest::newRow("csv, digits beyond the rounding")
        << "csv"
        << "1.23456789012345678" << 8 << "0.86419752308642"
        << "1.1816927618381"
        << "1.2345678901234567";
    // 2.5 over 10 pixels is 0.25 for each, which a double holds exactly: 7 * 0.25 = 1.75 and 628 *
    // 0.015625 = 9.8125. The table rounds them to 2 and 10, and csv gives them in full.
    QTest::newRow("table, exact quarters") << "table"
                                           << "2.5" << 8 << "2"
                                           << "10"
                                           << "2.5";
    QTest::newRow("csv, exact quarters") << "csv"
                                         << "2.5" << 8 << "1.75"
                                         << "9.8125"
                                         << "2.5";
    // One pixel is 1e299 units, and its cube is beyond a double, so the volume is infinite while
    // the height, 0 pixels, stays 0. The run still succeeds.
    QTest::newRow("table beyond a double") << "table"
                                           << "1e300" << 1 << "0"
                                           << "inf"
                                           << "1e+300";
    QTest::newRow("csv beyond a double") << "csv"
                                         << "1e300" << 1 << "0"
                                         << "inf"
                                         << "1e+300";
    // JSON has no number for infinity, so the value is written as the string "inf"; the quotes are
    // part of what is expected.
    QTest::newRow("json beyond a double") << "json"
                                          << "1e300" << 1 << "0"
                                          << "\"inf\""
                                          << "1e+300";
    QTest::newRow("jsonl beyond a double") << "jsonl"
                                           << "1e300" << 1 << "0"
                                           << "\"inf\""
                                           << "1e+300";
    // With no dark pixel there is nothing to scale: the real values are empty cells in table and
    // csv and null in JSON, but the diameter given is still written back.
    QTest::newRow("table, no diameter") << "table"
                                        << "1" << 0 << ""
                                        << ""
                                        << "1";
    QTest::newRow("csv, no diameter") << "csv"
                                      << "1" << 0 << ""
                                      << ""
                                      << "1";
    QTest::newRow("json, no diameter") << "json"
                                       << "1" << 0 << "null"
                                       << "null"
                                       << "1";
}

void BatchCliTest::real_results() {
    QFETCH(QString, format);
    QFETCH(QString, diameter);
    QFETCH(int, bottom);
    QFETCH(QString, height);
    QFETCH(QString, volume);
    QFETCH(QString, given);
    std::vector<QPoint> dark;
    // Columns 2 to 12 are dark, so the diameter is 12 - 2 = 10 pixels. With bottom 0 the loop does
    // not run and the picture has no dark pixel.
    for (int y = 1; y <= bottom; ++y)
        for (int x = 2; x <= 12; ++x)
            dark.emplace_back(x, y);
    const QString path = folder_.filePath(QStringLiteral("box%1.png").arg(bottom));
    QVERIFY(kelvara::test::picture_with_dark(20, 10, dark, 220).save(path));
    const ProgramRun run = run_tool({"--format", format, "--diameter", diameter, path});
    QCOMPARE(run.status, 0);
    QStringList got;
    if (format == "table") {
        // Skips the seven columns from file to volume_px, which leaves the two real values, the
        // warnings, the diameter and scale given, and the orientation.
        got = table_cells(run.out).at(1).mid(7);
    } else if (format == "csv") {
        got = run.out.section("\r\n", 1, 1).split(',').mid(7);
    } else {
        // Takes the text of each value as written, so that "inf" in quotes, null and the exact
        // digits can be told apart; parsing would lose that. The blank after the colon is optional
        // so that one pattern serves both JSON formats.
        static const QRegularExpression real(QStringLiteral("\"\\w+_real\": ?([^,\\n}]*)"));
        for (const QRegularExpressionMatch &m : real.globalMatch(run.out))
            got << m.captured(1);
        // A json output is one document as a whole, while in jsonl each line is a document of its
        // own.
        const QString document = format == "json" ? run.out : run.out.section('\n', 0, 0);
        QVERIFY(!QJsonDocument::fromJson(document.toUtf8()).isNull());
    }
    QStringList expected{height, volume};
    // The table and csv end with the warnings, the box lying clear of the edges, the
    // diameter given, and the orientation of a file that records none.
    if (format == "table" || format == "csv")
        expected << (bottom == 0 ? "no dark pixel at this threshold" : "") << given << ""
                 << "1";
    QCOMPARE(got, expected);
}

void BatchCliTest::picture_from_standard_input() {
    const ProgramRun by_name = run_tool({"--format", "csv", files_.at(3)});
    // The first field of the second argument is what the program reads on standard input.
    const ProgramRun piped = run_tool({"--format", "csv", "-"}, {read_bytes(files_.at(3)), {}, {}});
    QCOMPARE(piped.status, 0);
    // Apart from the name in the file column, a picture read from standard input must give the
    // same output as one read by its path.
    QString expected = by_name.out;
    expected.replace(files_.at(3), "-");
    QCOMPARE(piped.out, expected);
    // With no picture piped in, "-" fails like any other unreadable picture: status 1 and an error
    // that names it "-", not a usage error.
    const ProgramRun empty = run_tool({"-"});
    QCOMPARE(empty.status, 1);
    QVERIFY(empty.err.startsWith("kelvara-measure: -: "));
}

void BatchCliTest::file_lists_data() {
    QTest::addColumn<bool>("from_standard_input");
    QTest::newRow("from a file") << false;
    QTest::newRow("from standard input") << true;
}

void BatchCliTest::file_lists() {
    QFETCH(bool, from_standard_input);
    const QString spaced = picture("with space.png", 30, 20);
    // One list holds the endings to cope with: a line ending in CR LF, an empty line, a path with
    // a blank in it, and a last line that is not ended.
    const QByteArray list = files_.at(1).toUtf8() + "\r\n\n" + spaced.toUtf8() + "\n" +
                            files_.at(5).toUtf8(); // no newline after the last path
    const QString list_path = folder_.filePath("list.txt");
    write_file(list_path, list);
    const QString list_argument = from_standard_input ? QStringLiteral("-") : list_path;
    const ProgramRun run =
        run_tool({"--format", "csv", files_.at(0), "--files-from", list_argument, files_.at(6)},
                 {from_standard_input ? list : QByteArray(), {}, {}});
    QCOMPARE(run.status, 0);
    // The first line is the header, and the path stands before the first comma. This needs paths
    // without commas, as these are.
    QStringList measured;
    for (const QString &line : run.out.split("\r\n", Qt::SkipEmptyParts).mid(1))
        measured << line.section(',', 0, 0);
    // Pictures named on the command line come before those of the list, even p6, which is given
    // after --files-from.
    QCOMPARE(measured,
             (QStringList{files_.at(0), files_.at(6), files_.at(1), spaced, files_.at(5)}));

    const ProgramRun missing = run_tool({"--files-from", folder_.filePath("no-such-list")});
    // A list that cannot be read stops the run with status 2, unlike a single picture that cannot
    // be read.
    QCOMPARE(missing.status, 2);
    QVERIFY(missing.err.startsWith("kelvara-measure: cannot read the file list "));
}

void BatchCliTest::odd_names_are_quoted_in_the_table_and_errors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // after the folder's path
    QTest::addColumn<bool>("quoted");
    // A backslash is doubled even in a name that needs no quotes, so the spelling with escapes has
    // one meaning whether quoted or not.
    QTest::newRow("plain, a backslash doubled") << "a\\b.png"
                                                << "a\\\\b.png" << false;
    QTest::newRow("tab and newline") << "a\tb\nc.png"
                                     << "a\\tb\\nc.png\"" << true;
    QTest::newRow("carriage return, escape and quote") << "\"a\r\x1b\\.png"
                                                       << "\\\"a\\r\\x1b\\\\.png\"" << true;
    QTest::newRow("trailing blank") << "b.png "
                                    << "b.png \"" << true;
    QTest::newRow("DEL") << "a\x7f.png"
                         << "a\\x7f.png\"" << true;
}

// A name that would break the table's line or columns, or hide a blank, is quoted with
// C's escapes, there and on the error stream; a list line of blanks names no file.
void BatchCliTest::odd_names_are_quoted_in_the_table_and_errors() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(bool, quoted);
    const QString path = folder_.filePath(name);
    QVERIFY(QFile::copy(files_.at(1), path));
    const QString folder = folder_.path() + '/';
    // The shown column already ends in the closing quote where there is one, so only the opening
    // quote is put before the folder here.
    const QString expected = quoted ? '"' + folder + shown : folder + shown;
    const ProgramRun run = run_tool({path});
    QCOMPARE(run.status, 0);
    const auto rows = table_cells(run.out);
    // The header and one row: a newline in the name must not start another line in the table.
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows.at(1).at(0), expected);
    // With the file gone, the same name now takes the error path below, which must spell it just
    // as the table did.
    QVERIFY(QFile::remove(path));
    const ProgramRun missing =
        run_tool({"--null", "--files-from", "-"}, {path.toUtf8() + '\0' + "   " + '\0', {}, {}});
    QCOMPARE(missing.status, 1);
    QCOMPARE(missing.err_lines(), (QStringList{"kelvara-measure: " + expected + ": no such file",
                                               "kelvara-measure: \"   \": no such file"}));
}

void BatchCliTest::grey_levels_at_the_ends_of_the_range_data() {
    QTest::addColumn<int>("ground");
    QTest::addColumn<int>("object");   // -1: only the ground
    QTest::addColumn<QPoint>("other"); // a pixel of level other.y() at column other.x()
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<int>("found"); // the threshold the output gives
    QTest::addColumn<QString>("warnings");
    // A column of -1 means that no single pixel is set.
    const QPoint none(-1, 0);
    // Otsu's threshold finds the levels at either end: a dark pixel is below it.
    QTest::newRow("otsu, 254 on 255") << 255 << 254 << none << "otsu" << 255 << "";
    QTest::newRow("otsu, 0 on 1") << 1 << 0 << none << "otsu" << 1 << "";
    // Any threshold from 101 to 200 would part these two levels; the output gives the lowest, one
    // above the darker level. In the same way 254 on 255 gives 255, and 0 on 1 gives 1.
    QTest::newRow("otsu, 100 on 200") << 200 << 100 << none << "otsu" << 101 << "";
    // Every pixel is dark only when each is below the threshold.
    const QString edge = QStringLiteral("the silhouette touches the picture's edge");
    // 127 is below 128, so the whole picture is dark. In the next row one pixel at 128 is not
    // below it, and the warning changes from every pixel dark to touching the edge.
    QTest::newRow("every pixel below")
        << 127 << -1 << none << "128" << 128 << "every pixel is dark at this threshold";
    QTest::newRow("one pixel at the threshold")
        << 127 << -1 << QPoint(5, 128) << "128" << 128 << edge;
    QTest::newRow("every pixel at 0, threshold 1")
        << 0 << -1 << none << "1" << 1 << "every pixel is dark at this threshold";
    QTest::newRow("one pixel at 255, threshold 255")
        << 0 << -1 << QPoint(0, 255) << "255" << 255 << edge;
}

// A disc of the object's level on the ground measures as at the threshold given by hand.
void BatchCliTest::grey_levels_at_the_ends_of_the_range() {
    QFETCH(int, ground);
    QFETCH(int, object);
    QFETCH(QPoint, other);
    QFETCH(QString, threshold);
    QFETCH(int, found);
    QFETCH(QString, warnings);
    QImage picture(40, 40, QImage::Format_Grayscale8);
    picture.fill(ground);
    // The object's level is part of the loop's condition, so -1 skips the disc altogether.
    for (int y = 0; y < 40 && object >= 0; ++y)
        for (int x = 0; x < 40; ++x)
            if ((x - 20) * (x - 20) + (y - 20) * (y - 20) < 100)
                picture.scanLine(y)[x] = uchar(object);
    if (other.x() >= 0)
        picture.scanLine(10)[other.x()] = uchar(other.y());
    const QString path = folder_.filePath("levels.png");
    QVERIFY(picture.save(path));
    const ProgramRun run = run_tool({"--format", "csv", "--threshold", threshold, path});
    QCOMPARE(run.status, 0);
    const QStringList cells = run.out.split("\r\n").at(1).split(',');
    QCOMPARE(cells.at(3), QString::number(found));
    QCOMPARE(cells.at(7), warnings);
    // Giving the threshold that was found by hand must lead to the very same output, so nothing in
    // it depends on how the threshold was chosen.
    const ProgramRun by_hand =
        run_tool({"--format", "csv", "--threshold", QString::number(found), path});
    QCOMPARE(by_hand.out, run.out);
    // The disc holds the pixels whose squared distance from (20, 20) is below 100. On the middle
    // row that is columns 11 to 29, since 9 * 9 = 81 is inside and 10 * 10 = 100 is not, and 29 -
    // 11 = 18.
    if (object >= 0)
        QCOMPARE(cells.at(4), QStringLiteral("18"));
}

// A --marks that names a file is refused before any picture is measured or any output
// is written.
void BatchCliTest::marks_naming_a_file_is_refused_before_any_picture() {
    // The folder for the marks is to be made where a plain file already stands, so making it
    // fails.
    const QString file = folder_.filePath("marks-file");
    write_file(file, "kept");
    const QString output = folder_.filePath("never.jsonl");
    const ProgramRun run =
        run_tool({"--marks", file, "--format", "jsonl", "-o", output, files_.at(1)});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err_lines(), QStringList{"kelvara-measure: cannot make the folder " + file +
                                          " for --marks: Not a directory"});
    // The picture itself is fine, so an output file here would mean that the run had got past the
    // check of --marks.
    QVERIFY(!QFile::exists(output));
    QCOMPARE(read_bytes(file), QByteArray("kept"));
}

void BatchCliTest::null_separated_lists_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray a = files_.at(1).toUtf8();
    const QByteArray b = files_.at(2).toUtf8();
    // The NUL is added as a char, which appends one byte; added as the string "\0" it would append
    // nothing.
    QTest::newRow("--null") << a + '\0' + b + '\0' << QStringList{"--null"} << 0 << "";
    // Two NULs in a row make an empty entry, which is skipped, and the last path counts though no
    // NUL ends it.
    QTest::newRow("-0, the last path unended")
        << a + '\0' + '\0' + b << QStringList{"-0"} << 0 << "";
    QTest::newRow("NUL bytes without --null")
        << a + '\0' + b + '\0' << QStringList{} << 2
        << "the file list on standard input holds a NUL byte on line 1; a list of paths that "
           "end in NUL bytes needs --null";
    QTest::newRow("a NUL on the second line")
        << a + '\n' + b + '\0' + '\n'
        << QStringList{} << 2
        << "the file list on standard input holds a NUL byte on line 2; a list of paths that "
           "end in NUL bytes needs --null";
}

// As find -print0 writes a list; a NUL in a list of lines would cut a path short.
void BatchCliTest::null_separated_lists() {
    QFETCH(QByteArray, list);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, error);
    const ProgramRun run =
        run_tool(options + QStringList{"--format", "csv", "--files-from", "-"}, {list, {}, {}});
    QCOMPARE(run.status, status);
    if (status != 0) {
        // The list is refused as a whole: the first path is fine, yet nothing is measured, not
        // even the csv header is printed.
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, "kelvara-measure: " + error + '\n');
        return;
    }
    QStringList measured;
    for (const QString &line : run.out.split("\r\n", Qt::SkipEmptyParts).mid(1))
        measured << line.section(',', 0, 0);
    QCOMPARE(measured, (QStringList{files_.at(1), files_.at(2)}));
}

void BatchCliTest::jsonl_streams_each_result_as_it_finishes() {
    // The picture on standard input cannot finish before it is written, so the first
    // line must come while the program still waits for it.
    QProcess process;
    // Two jobs are needed: with one, the picture on standard input, which is listed first, would
    // hold up the other.
    process.start(QStringLiteral(KELVARA_MEASURE_BINARY),
                  {"--format", "jsonl", "--jobs", "2", "-", files_.at(2)});
    // A read may bring less than a line, so the parts are joined until a newline comes. The loop
    // also ends when the program exits or is silent for 30 seconds, and the checks below then
    // fail.
    QByteArray first;
    while (!first.contains('\n') && process.waitForReadyRead(30000))
        first += process.readAllStandardOutput();
    QCOMPARE(process.state(), QProcess::Running);
    // The picture listed second is the first to be printed, so the line did not wait for its turn.
    QCOMPARE(QJsonDocument::fromJson(first).object().value("file").toString(), files_.at(2));
    process.write(read_bytes(files_.at(4)));
    // Closing the channel marks the end of the picture; until then the program cannot know that it
    // has all the bytes.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray second = process.readAllStandardOutput();
    QCOMPARE(QJsonDocument::fromJson(second).object().value("file").toString(), QString("-"));
}

void BatchCliTest::shards_join_to_one_whole_run_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("1 shard") << 1;
    QTest::newRow("3 shards") << 3;
    // With 9 shards for 7 files, shards 7 and 8 have nothing to measure. They must still end with
    // status 0 and print nothing.
    QTest::newRow("more shards than files") << 9;
}

void BatchCliTest::shards_join_to_one_whole_run() {
    QFETCH(int, count);
    const QString list = folder_.filePath("shard-list.txt");
    write_file(list, files_.join('\n').toUtf8() + '\n');
    QString joined;
    for (int k = 0; k < count; ++k) {
        const ProgramRun shard =
            run_tool({"--format", "jsonl", "--diameter", "3", "--files-from", list, "--shard",
                      QStringLiteral("%1/%2").arg(k).arg(count)});
        QCOMPARE(shard.status, 0);
        QSet<QString> expected;
        // Shard k takes every count-th path, beginning with the k-th. With 3 shards over 7 files,
        // shard 0 takes p0, p3 and p6, shard 1 takes p1 and p4, and shard 2 takes p2 and p5.
        for (qsizetype i = k; i < files_.size(); i += count)
            expected.insert(files_.at(i));
        QSet<QString> got;
        for (const QString &line : shard.out.split('\n', Qt::SkipEmptyParts))
            got.insert(QJsonDocument::fromJson(line.toUtf8()).object().value("file").toString());
        QCOMPARE(got, expected);
        joined += shard.out;
    }
    // The sets above cannot show a result printed twice within a shard; comparing all the lines
    // does, and it checks the values too.
    QCOMPARE(sorted_lines(joined), sorted_lines(whole_jsonl_));
}

void BatchCliTest::slurm_array_script_runs_every_shard() {
#if defined(_WIN32)
    QSKIP("the Slurm script needs bash");
#endif
    const QString list = folder_.filePath("slurm-list.txt");
    write_file(list, files_.join('\n').toUtf8() + '\n');
    const QString results = folder_.filePath("slurm-results");
    // Sets the variables that Slurm gives to a task of an array numbered 0 to 2, then runs the
    // script. The list, the results folder and the options for the program follow as arguments.
    auto run_task = [&](int task) {
        // Starts from the present environment, so that bash and the commands of the script are
        // still found through PATH.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SLURM_ARRAY_TASK_ID", QString::number(task));
        environment.insert("SLURM_ARRAY_TASK_COUNT", "3");
        environment.insert("SLURM_ARRAY_TASK_MIN", "0");
        environment.insert("SLURM_ARRAY_TASK_MAX", "2");
        environment.insert("SLURM_CPUS_PER_TASK", "2");
        environment.insert("KELVARA_SHARDS", "3");
        environment.insert("KELVARA_MEASURE", QStringLiteral(KELVARA_MEASURE_BINARY));
        const ProgramRun run =
            run_program("bash",
                        {QStringLiteral(KELVARA_SOURCE_DIR "/packaging/kelvara-measure-slurm.sh"),
                         list, results, "--diameter", "3"},
                        {{}, {}, environment});
        // A task that did not end is no success, whatever its status reads.
        return run.finished ? run.status : -1;
    };
    for (int task = 0; task < 3; ++task)
        QCOMPARE(run_task(task), 0);
    // A task run again, as after a preemption, adds nothing.
    QCOMPARE(run_task(1), 0);
    // Joined after task 1 has run twice: had the second run measured again, its lines would appear
    // twice here and the comparison would fail.
    QString joined;
    for (int task = 0; task < 3; ++task)
        joined += QString::fromUtf8(
            read_bytes(results + QStringLiteral("/shard-%1-of-3.jsonl").arg(task)));
    QCOMPARE(sorted_lines(joined), sorted_lines(whole_jsonl_));
    // Three shards are numbered 0 to 2, so task 3 has no part of the list and is refused with
    // status 2 instead of passing as a success.
    QCOMPARE(run_task(3), 2);
}

// Each row builds an earlier output of some whole lines and perhaps part of the next one, then
// chooses where the new results go.
void BatchCliTest::skip_done_resumes_data() {
    QTest::addColumn<int>("whole_lines");
    QTest::addColumn<int>("torn_bytes"); // of the next line, left by an interruption
    QTest::addColumn<bool>("append");    // the new results go to the same file
    QTest::addColumn<bool>("option");    // written through -o, not standard output
    QTest::newRow("after whole lines, appended") << 3 << 0 << true << false;
    QTest::newRow("torn last line, appended") << 2 << 40 << true << false;
    // All of the line is there but its newline. A result appended straight after it would run on
    // in the same line, so the resumed run has to deal with this end as well.
    QTest::newRow("torn last line without its newline, appended") << 2 << -1 << true << false;
    QTest::newRow("torn last line, written elsewhere") << 2 << 40 << false << false;
    QTest::newRow("nothing done yet") << 0 << 0 << true << false;
    QTest::newRow("everything done") << 7 << 0 << true << false;
    QTest::newRow("after whole lines, -o") << 3 << 0 << true << true;
    QTest::newRow("torn last line, -o") << 2 << 40 << true << true;
    QTest::newRow("torn last line, -o elsewhere") << 2 << 40 << false << true;
    QTest::newRow("nothing done yet, -o") << 0 << 0 << true << true;
}

void BatchCliTest::skip_done_resumes() {
    QFETCH(int, whole_lines);
    QFETCH(int, torn_bytes);
    QFETCH(bool, append);
    QFETCH(bool, option);
    // The text ends in a newline, so the list has an empty string after the seven lines. With 7
    // whole lines the next line is therefore empty, and nothing torn is added.
    const QStringList lines = whole_jsonl_.split('\n');
    QByteArray earlier = lines.mid(0, whole_lines).join('\n').toUtf8();
    if (whole_lines > 0)
        earlier += '\n';
    const QByteArray next = lines.value(whole_lines).toUtf8();
    earlier += torn_bytes < 0 ? next : next.left(torn_bytes); // -1: all but the newline
    const QString output = folder_.filePath("resumed.jsonl");
    write_file(output, earlier);

    QStringList arguments{"--format", "jsonl", "--diameter", "3", "--skip-done", output};
    const QString elsewhere = folder_.filePath("elsewhere.jsonl");
    // These bytes are there to be replaced: with -o to a file other than the one resumed from,
    // they must be gone afterwards.
    write_file(elsewhere, "an earlier run's line\n");
    if (option)
        arguments << "-o" << (append ? output : elsewhere);
    // When appending without -o, standard output itself is attached to the file that --skip-done
    // reads, as with >> in a shell.
    const ProgramRun run =
        run_tool(arguments + files_, {{}, append && !option ? output : QString(), {}});
    QCOMPARE(run.status, 0);
    if (append) {
        // The joined file must equal one uninterrupted run: the torn piece is gone, its picture is
        // measured again, and no finished result appears twice.
        QCOMPARE(sorted_lines(QString::fromUtf8(read_bytes(output))), sorted_lines(whole_jsonl_));
    } else {
        // Results that go elsewhere leave the file resumed from untouched to the byte, its torn
        // last line too.
        QCOMPARE(read_bytes(output), earlier);
        // A run that resumes from another file starts its own afresh.
        const QString out = option ? QString::fromUtf8(read_bytes(elsewhere)) : run.out;
        // The torn line counts as not done. With 2 whole lines, the five results from index 2 on
        // are expected, the torn one among them.
        QCOMPARE(sorted_lines(out), sorted_lines(lines.mid(whole_lines).join('\n')));
    }
    if (option)
        QCOMPARE(run.out, QString());
}

void BatchCliTest::skip_done_refuses_an_output_that_is_not_jsonl() {
    const QString output = folder_.filePath("results.csv");
    write_file(output, whole_jsonl_.section('\n', 0, 0).toUtf8() + "\nfile,image_width\n");
    const ProgramRun run =
        run_tool(QStringList{"--format", "jsonl", "--skip-done", output} + files_);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, "kelvara-measure: " + output +
                          ": line 2 is not a result of kelvara-measure's jsonl format\n");
}

// Each place in the list is one result, in a whole run and in one resumed after any of
// its results, whichever paths they were.
void BatchCliTest::a_path_listed_again_is_measured_again_also_on_resuming() {
    const QStringList listed{files_.at(0), files_.at(1), files_.at(0), files_.at(2), files_.at(0)};
    const QStringList arguments{"--format", "jsonl", "--diameter", "3"};
    const ProgramRun whole = run_tool(arguments + listed);
    QCOMPARE(whole.status, 0);
    QCOMPARE(whole.out.count('\n'), listed.size());
    const QString output = folder_.filePath("listed-again.jsonl");
    for (int done = 1; done < listed.size(); ++done) {
        // Keeps the first results of the whole run, as if it had been stopped after that many
        // lines.
        write_file(output, whole.out.section('\n', 0, done - 1).toUtf8() + '\n');
        const ProgramRun resumed =
            run_tool(arguments + QStringList{"--skip-done", output} + listed, {{}, output, {}});
        QCOMPARE(resumed.status, 0);
        // A finished line settles one place in the list, not every place with its path. If the
        // first two lines are p0 and p1, then p0, p2 and p0 are still to do, and the file again
        // ends with five lines.
        QCOMPARE(sorted_lines(QString::fromUtf8(read_bytes(output))), sorted_lines(whole.out));
    }
}

void BatchCliTest::skip_done_refuses_what_is_not_a_regular_file_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
#if !defined(_WIN32)
    QTest::newRow("named pipe") << "named pipe";
#endif
}

// A named pipe without a writer would be waited on for ever.
void BatchCliTest::skip_done_refuses_what_is_not_a_regular_file() {
    QFETCH(QString, kind);
    const QString output = folder_.filePath("special-" + QString(kind).replace(' ', '-'));
    QVERIFY(kind == "folder" ? QDir().mkpath(output) : kelvara::test::make_named_pipe(output));
    const ProgramRun run =
        run_tool(QStringList{"--format", "jsonl", "--skip-done", output} + files_);
    // Comes before the check of the status, so that a program left waiting on the pipe is reported
    // as not finished.
    QVERIFY(run.finished);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, "kelvara-measure: cannot read " + output +
                          " for --skip-done: it is not a regular file\n");
}

// Two runs append to one output while one of them, resuming, cuts off the line that an
// interrupted run left unfinished: the lines the other appends meanwhile all stay. The
// resuming run waits for its list on standard input, as after a slow --files-from -.
void BatchCliTest::skip_done_keeps_the_lines_of_a_run_beside_it() {
    const QStringList lines = sorted_lines(whole_jsonl_); // p0, p1, ...
    const QString output = folder_.filePath("shared.jsonl");
    // The whole line of p0, then 30 characters of the line of p1 without a newline, as an
    // interrupted run leaves them.
    const QByteArray torn = lines.at(0).toUtf8() + '\n' + lines.at(1).left(30).toUtf8();
    write_file(output, torn);
    QProcess resuming;
    // Both runs open the file for appending, so each write goes to the end of the file as it is
    // then, even after the other run has added lines.
    resuming.setStandardOutputFile(output, QIODevice::Append);
    resuming.start(QStringLiteral(KELVARA_MEASURE_BINARY),
                   {"--format", "jsonl", "--diameter", "3", "--jobs", "2", "--skip-done", output,
                    "--files-from", "-"});
    QVERIFY(resuming.waitForStarted());
    // The unfinished line goes before the list is read.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), qint64(lines.at(0).size() + 1), 10000);

    const ProgramRun beside =
        run_tool(QStringList{"--format", "jsonl", "--diameter", "3", "--jobs", "2"} + files_.mid(4),
                 {{}, output, {}});
    QCOMPARE(beside.status, 0);
    // p1 is listed again because its line was torn. With p0 kept from before and p4 to p6 from the
    // run beside, these three complete the seven.
    resuming.write(files_.mid(1, 3).join('\n').toUtf8() + '\n');
    resuming.closeWriteChannel();
    QVERIFY(resuming.waitForFinished(30000));
    QCOMPARE(resuming.exitCode(), 0);
    QCOMPARE(sorted_lines(QString::fromUtf8(read_bytes(output))), sorted_lines(whole_jsonl_));
}

void BatchCliTest::output_file_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("option");
    for (const char *format : {"table", "csv", "json", "jsonl"}) {
        QTest::addRow("%s, -o", format) << format << "-o";
        QTest::addRow("%s, --output", format) << format << "--output";
    }
}

// -o FILE holds what standard output would: in place of what FILE held, and beside it
// no file is left.
void BatchCliTest::output_file() {
    QFETCH(QString, format);
    QFETCH(QString, option);
    // A folder for this test alone, so that the list of its files below shows everything the run
    // left behind.
    QTemporaryDir work;
    const QString output = work.filePath("results");
    write_file(output, "an earlier run's results, longer than the new ones will be\n");
    // One job keeps the results in a fixed order, so the two runs can be compared byte for byte,
    // in jsonl too.
    const QStringList arguments{"--format", format, "--jobs", "1", "--diameter", "2.5"};
    const ProgramRun shown = run_tool(arguments + files_);
    const ProgramRun written = run_tool(arguments + QStringList{option, output} + files_);
    QCOMPARE(written.status, 0);
    QCOMPARE(written.out, QString());
    QCOMPARE(written.err, QString());
    QCOMPARE(QString::fromUtf8(read_bytes(output)), shown.out);
    // Hidden files are listed as well, so a temporary file left beside the output would be found.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"results"});
    // - is standard output.
    QCOMPARE(run_tool(arguments + QStringList{option, "-"} + files_).out, shown.out);
}

void BatchCliTest::output_file_that_cannot_be_written_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output"); // in the test's folder unless absolute
    QTest::addColumn<QString>("reason");
    for (const char *format : {"table", "csv", "json", "jsonl"}) {
        // False for jsonl only: "json" is shorter than "jsonl" and does not start with it. The
        // flag selects the reason expected for a folder, since jsonl reports the system's own
        // words there.
        const bool whole = !QByteArray(format).startsWith("jsonl");
        QTest::addRow("%s, missing folder", format) << format << "missing/results"
                                                    << "No such file or directory";
        QTest::addRow("%s, a folder", format)
            << format << "folder" << (whole ? "it is a folder" : "Is a directory");
#if defined(Q_OS_LINUX)
        // /dev/full is a Linux device that can be opened but refuses each write as if the disk
        // were full, so the failure comes only when results are written.
        QTest::addRow("%s, a full disk", format) << format << "/dev/full"
                                                 << "No space left on device";
#endif
    }
}

// One line that names the file and why, status 1, and no file made.
void BatchCliTest::output_file_that_cannot_be_written() {
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir("folder"));
    // A relative name is put into this test's own folder, while /dev/full is used as it stands.
    const QString path = output.startsWith('/') ? output : work.filePath(output);
    const ProgramRun run = run_tool(QStringList{"--format", format, "-o", path} + files_);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    // Seven pictures are given, but the failure is reported once, with no line for each picture.
    QCOMPARE(run.err,
             "kelvara-measure: cannot write the results to " + path + ": " + reason + "\n");
    // Neither the folder "missing" nor any temporary file may have been made; only the folder from
    // the start of the test is there.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"folder"});
}

void BatchCliTest::names_that_are_not_utf8_data() {
    QTest::addColumn<QString>("format");
    for (const char *format : {"table", "csv", "json", "jsonl"})
        QTest::newRow(format) << format;
}

// A name is the bytes it is: a Latin-1 é (byte 0xE9) and a backslash, given as an
// argument and in a --files-from list, are measured and shown in their one spelling.
void BatchCliTest::names_that_are_not_utf8() {
    QFETCH(QString, format);
    const QByteArray folder = QFile::encodeName(folder_.path());
    // The name is built as bytes: 0xE9 followed by a blank is not valid UTF-8, so a path held as
    // text could not be relied on to name the same file.
    const QByteArray name = folder + "/caf\xe9 \\1.png";
    // The byte is shown as the four characters \xe9, and a real backslash as two, so a name that
    // really contains \xe9 as text is spelled differently.
    const QString shown = folder_.path() + "/caf\\xe9 \\\\1.png";
    const QByteArray list = folder + "/list\xe9.txt";
    // Qt's own removal of the folder would not find these files by their bytes.
    const auto remove = qScopeGuard([&] {
        std::remove(name.constData());
        std::remove(list.constData());
    });
    QVERIFY(kelvara::test::write_file_at(name, read_bytes(files_.at(2))));
    QVERIFY(kelvara::test::write_file_at(list, name + '\n'));
    const QByteArray missing = folder + "/gone\xfe.png";
    // QProcess takes its arguments as text, which cannot carry every byte, so a shell started by
    // it runs the program with the names as bytes.
    const ProgramRun run =
        run_program("sh", kelvara::test::shell_running(KELVARA_MEASURE_BINARY,
                                                       {"--format", format.toUtf8(), "--jobs", "1",
                                                        name, missing, "--files-from", list}));
    // The missing picture makes the status 1, but the other two results are still printed.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err_lines(),
             QStringList{"kelvara-measure: " + folder_.path() + "/gone\\xfe.png: no such file"});
    // A replacement character would mean that the name was decoded as UTF-8 somewhere and its byte
    // lost.
    QVERIFY2(!run.out.contains(QChar::ReplacementCharacter), qPrintable(run.out));
    // JSON writes each backslash of the spelling as two.
    QCOMPARE(
        run.out.count(format.startsWith("json") ? QString(shown).replace("\\", "\\\\") : shown), 2);
    if (format.startsWith("json")) {
        const QString first_line = run.out.section('\n', format == "json" ? 2 : 0, 0);
        const QByteArray object = format == "json" ? run.out.toUtf8() : first_line.toUtf8();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(object, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject result =
            document.isArray() ? document.array().at(0).toObject() : document.object();
        // The spelling can be turned back into the name: a script that reads the JSON gets the
        // exact bytes of the file, which the next check compares.
        const auto read_back = kelvara::platform::file_name_from_shown(result["file"].toString());
        QVERIFY(read_back);
        QCOMPARE(kelvara::platform::file_name_bytes(*read_back), name);
    }
    if (format != "jsonl")
        return;
    // Resumed, the file is found done under its shown name.
    const QString output = folder_.filePath("latin1.jsonl");
    // This output shows the name in its escaped spelling while the list gives the raw bytes, so
    // the program has to match the two for the file to count as done.
    write_file(output, run.out.toUtf8());
    const ProgramRun resumed =
        run_program("sh", kelvara::test::shell_running(KELVARA_MEASURE_BINARY,
                                                       {"--format", "jsonl", "--skip-done",
                                                        output.toUtf8(), "--files-from", list}));
    QCOMPARE(resumed.status, 0);
    QCOMPARE(resumed.out, QString());
}

// The marks go to the folder named by those bytes, made for them, and the marks column
// names the file in the spelling of names.
void BatchCliTest::marks_folder_whose_name_is_not_utf8() {
    const QByteArray folder = QFile::encodeName(folder_.path()) + "/marks\xe9";
    const QByteArray picture = QFile::encodeName(files_.at(3));
    // The path of the marks file is worked out before the run, so that the guard below can remove
    // it even when a check ends the test early.
    const QByteArray written =
        folder + '/' + QFile::encodeName(kelvara::marks_file_name(files_.at(3)));
    // The file goes first, because a folder can be removed only when it is empty.
    const auto remove = qScopeGuard([&] {
        std::remove(written.constData());
        std::remove(folder.constData());
    });
    const ProgramRun run = run_program(
        "sh", kelvara::test::shell_running(KELVARA_MEASURE_BINARY,
                                           {"--format", "csv", "--marks", folder, picture}));
    QCOMPARE(run.status, 0);
    const QString shown =
        kelvara::platform::shown_file_name(kelvara::platform::file_name_from_bytes(written));
    QVERIFY(shown.contains("/marks\\xe9/"));
    // With --marks, the column that names the marks file is the last one.
    QCOMPARE(run.out.split("\r\n").at(1).section(',', -1), shown);
    // The file is read through its name in bytes and decoded from memory, since loading it by a
    // text path might not find it.
    const auto file =
        kelvara::platform::read_regular_file(kelvara::platform::file_name_from_bytes(written));
    QCOMPARE(file.kind, kelvara::platform::FileKind::Regular);
    QImage marked;
    QVERIFY(marked.loadFromData(file.bytes, "PNG"));
    QCOMPARE(marked.size(), QImage(files_.at(3)).size());
}

void BatchCliTest::marks_are_named_from_the_path_data() {
    QTest::addColumn<QString>("format");
    for (const char *format : {"table", "csv", "json", "jsonl"})
        QTest::newRow(format) << format;
}

// Two pictures of one name in two folders, measured in two shards into one marks
// folder, keep a marks file each, named from the path, and the marks column names it.
void BatchCliTest::marks_are_named_from_the_path() {
    QFETCH(QString, format);
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkpath("d1") && QDir(work.path()).mkpath("d2"));
    const QStringList pictures{work.filePath("d1/x.png"), work.filePath("d2/x.png")};
    QVERIFY(QFile::copy(files_.at(1), pictures.at(0)) && QFile::copy(files_.at(4), pictures.at(1)));
    const QString list = work.filePath("list.txt");
    write_file(list, pictures.join('\n').toUtf8());
    const QString marks = work.filePath("marks");
    // The list has two paths, so shard k measures just pictures.at(k). Each run has a single
    // result, and the checks below can read the first one.
    for (int k = 0; k < 2; ++k) {
        const ProgramRun run = run_tool({"--format", format, "--marks", marks, "--files-from", list,
                                         "--shard", QStringLiteral("%1/2").arg(k)});
        QCOMPARE(run.status, 0);
        // Each slash of the absolute path, the leading one too, becomes %2F: /t/d1/x.png gives
        // %2Ft%2Fd1%2Fx.png.marks.png. The folders are part of the name, so the two files called
        // x.png do not collide.
        const QString name = QString(pictures.at(k)).replace('/', "%2F") + ".marks.png";
        const QString written = marks + '/' + name;
        // An image that cannot be loaded has size 0 by 0, so this also fails when the marks file
        // is missing.
        QCOMPARE(QImage(written).size(), QImage(pictures.at(k)).size());
        if (format == "table") {
            QCOMPARE(table_cells(run.out).at(1).constLast(), written);
        } else if (format == "csv") {
            QCOMPARE(run.out.split("\r\n").at(0).section(',', -1), QStringLiteral("marks"));
            QCOMPARE(run.out.split("\r\n").at(1).section(',', -1), written);
        } else {
            const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8());
            const QJsonObject result =
                document.isArray() ? document.array().at(0).toObject() : document.object();
            QCOMPARE(result["marks"].toString(), written);
        }
    }
    // Both files are still there, so the second shard did not write over the marks of the first.
    QCOMPARE(QDir(marks).entryList(QDir::Files).size(), 2);
}

// No window is opened, so the tests need no display. The generated file included below is required
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(BatchCliTest)
#include "tst_batch_cli.moc"
