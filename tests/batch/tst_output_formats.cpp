/*
 * Checks the text written for measuring results in the formats table, csv, json and jsonl, from
 * results built in memory, so no picture is read and no program is started. Small builders make a
 * result and its options, format_results or the table and csv writers turn them into text, and
 * cell_of takes one cell back out for comparison. The cases come from the _data slots, which fill
 * the table that the test of the same name fetches from. The tests share no state, as each builds
 * its own results.
 */
#include "batch/formats.h"
#include "batch/report.h"

#include <QRegularExpression>
#include <QTest>

#include <limits>
#include <optional>
#include <utility>

using namespace kelvara;

namespace {

// A result of whole numbers, so that the table and csv show the same digits. The third pixel value
// grows with the diameter: 12 gives 1200, and 1234567 gives 123456700.
MeasuredFile measured(const QString &file, std::int64_t diameter) {
    MeasuredFile r;
    r.file = file;
    r.width = 40;
    r.height = 30;
    r.measurement.threshold = 128;
    r.measurement.pixels = {diameter, 20, diameter * 100};
    return r;
}

// Only the tilt varies, and what is not set here keeps its default. 40.25 is exact in binary, so a
// text that differs from it comes from the writer and not from the input.
MeasuredFile measured_object(double tilt) {
    MeasuredFile r = measured("object.png", 0);
    ObjectMeasurement object;
    object.found = true;
    object.diameter = 40.25;
    object.height = 20;
    object.tilt_degrees = tilt;
    r.measurement.object = object;
    return r;
}

// The format is looked up by name, as the tests pass it about as a string.
BatchOptions options_for(const QString &format, Method method) {
    BatchOptions options;
    options.format = output_format_named(format);
    options.method = method;
    return options;
}

// The first result's cell of column in the output of that format. In the table a text
// cell starts under its column's name and a number ends under it; a cell holds no comma.
QString cell_of(const QString &output, const QString &format, const QString &column) {
    // The pattern takes a whole bracketed list or, failing that, the characters up to a comma,
    // line end or closing brace. The optional blank after the colon fits both json and jsonl. A
    // string keeps its quotes, so infinity is compared as "inf" with them.
    if (format == "json" || format == "jsonl") {
        const QRegularExpression member("\"" + column + "\": ?(\\[[^]]*\\]|[^,\n}]*)");
        return member.match(output).captured(1);
    }
    // csv lines end in CR LF. Split at the line feed alone, the last column's name and cell would
    // keep a carriage return.
    const QStringList lines = output.split(format == "csv" ? QStringLiteral("\r\n") : "\n");
    const QString header = lines.value(0);
    const QString row = lines.value(1);
    if (format == "csv")
        return row.split(',').value(header.split(',').indexOf(column));
    // A blank or a line end must stand on both sides, so diameter_px is not found inside
    // diameter_px_u95. The captured blanks are then taken off: in the header "file  width", the
    // match for width begins at 5, so start is 6 and end is 11.
    const QRegularExpression name("(^| )" + column + "( |$)");
    const QRegularExpressionMatch m = name.match(header);
    const qsizetype start = m.capturedStart() + m.captured(1).size();
    const qsizetype end = m.capturedEnd() - m.captured(2).size();
    // Something standing under the name's first letter is taken for a text and read up to the next
    // two blanks, so a warning with single blanks stays whole. This needs a row that reaches the
    // column, and numbers no wider than their column's name.
    if (row.mid(start).front() != ' ')
        return row.mid(start).section(QLatin1String("  "), 0, 0);
    // For a number, the characters between the last blank and the name's end. Under an empty cell
    // the text before the end finishes in a blank, so the result is empty.
    const QString before = row.left(end);
    return before.mid(before.lastIndexOf(' ') + 1);
}

} // namespace

// Lets QTest's data table hold an optional number, as the u95 column needs. The macro specialises
// a Qt template and so must stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<double>)

class OutputFormatsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests and calls the one ending in _data first to get the
    // rows. The two names must therefore change together.
    void each_format_does_what_its_entry_says_data();
    void each_format_does_what_its_entry_says();
    void lists_are_arrays_in_json_data();
    void lists_are_arrays_in_json();
    void given_numbers_have_columns_of_their_own_data();
    void given_numbers_have_columns_of_their_own();
    void computed_numbers_lose_their_last_bit_noise_data();
    void computed_numbers_lose_their_last_bit_noise();
    void intervals_stand_beside_their_values_data();
    void intervals_stand_beside_their_values();
    void table_aligns_text_left_and_numbers_right_data();
    void table_aligns_text_left_and_numbers_right();
};

// The rows come from the program's own list of formats, so a format added there is tested without
// a change here.
void OutputFormatsTest::each_format_does_what_its_entry_says_data() {
    QTest::addColumn<QString>("name");
    for (const OutputFormat &format : output_formats())
        QTest::newRow(format.name) << QString::fromLatin1(format.name);
}

// A format that streams gives, a file at a time, the text it gives for all of them at
// once; one that reads back gives --skip-done the files it holds, and no other does.
void OutputFormatsTest::each_format_does_what_its_entry_says() {
    QFETCH(QString, name);
    BatchOptions options;
    options.format = output_format_named(name);
    QVERIFY(options.format);
    MeasuredFile failed;
    failed.file = QStringLiteral("unreadable.png");
    failed.error = QStringLiteral("not a picture");
    // The failed file stands between two good ones and must leave no trace in the text. The comma
    // in the first name tests that a format which is read back gives the name whole.
    const std::vector<MeasuredFile> results{measured("a, b.png", 12), failed, measured("c.png", 7)};
    const QString whole = format_results(results, options);
    QVERIFY(whole.contains(QLatin1String("c.png")) && !whole.contains(failed.file));
    QString one_at_a_time;
    for (const MeasuredFile &r : results)
        one_at_a_time += format_results({&r, 1}, options);
    // Compared both ways: a format that does not claim to stream must give a different text. With
    // csv, for example, the header would come again with each call.
    QCOMPARE(one_at_a_time == whole, options.format->streams);

    QString error;
    const auto done = read_done_files(whole.toUtf8(), &error);
    // Also both ways: a format that is not marked as read back must be refused. The failed file is
    // missing from the expected files, so a resumed run would not count it as done.
    QCOMPARE(done.has_value(), options.format->read_back);
    if (done)
        QCOMPARE(done->files, (QHash<QString, int>{{"a, b.png", 1}, {"c.png", 1}}));
}

void OutputFormatsTest::lists_are_arrays_in_json_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("edges");
    QTest::addColumn<QString>("warnings");
    // The comma inside one warning forces quotes in csv, and in JSON it must not split the warning
    // into two strings.
    const QString comma_warning = QStringLiteral("dark, thin parts");
    QTest::newRow("table") << "table"
                           << "left,top" << comma_warning + "; a shadow";
    QTest::newRow("csv") << "csv"
                         << "\"left,top\""
                         << "\"" + comma_warning + "; a shadow\"";
    QTest::newRow("json") << "json"
                          << R"(["left","top"])"
                          << R"(["dark, thin parts","a shadow"])";
    QTest::newRow("jsonl") << "jsonl"
                           << R"(["left","top"])"
                           << R"(["dark, thin parts","a shadow"])";
}

// JSON gives each list as an array of strings, empty when the list is; the table and csv
// join it.
void OutputFormatsTest::lists_are_arrays_in_json() {
    QFETCH(QString, format);
    QFETCH(QString, edges);
    QFETCH(QString, warnings);
    const BatchOptions options = options_for(format, Method::Object);
    MeasuredFile r = measured_object(1);
    r.measurement.object->touched_edges = EDGE_LEFT | EDGE_TOP;
    r.measurement.warnings = {"dark, thin parts", "a shadow"};
    const MeasuredFile clean = measured_object(1);
    // The result with lists goes first because cell_of reads the first result; the second has none
    // and gives the empty arrays.
    const QString text = format_results(std::vector<MeasuredFile>{r, clean}, options);
    if (format == "json" || format == "jsonl") {
        QVERIFY(text.contains(
            QRegularExpression("\"edges_touched\": ?" + QRegularExpression::escape(edges) + ',')));
        QVERIFY(text.contains(
            QRegularExpression("\"warnings\": ?" + QRegularExpression::escape(warnings) + ',')));
        // The two empty arrays are those of the second result, one for each member; the first
        // result's are filled.
        QCOMPARE(text.count(QRegularExpression("\"(edges_touched|warnings)\": ?\\[\\],")), 2);
    } else if (format == "csv") {
        // cell_of would cut these quoted cells at their commas, so the two neighbouring columns
        // are looked for as one piece of text.
        QVERIFY2(text.contains(edges + ',' + warnings + ','), qPrintable(text));
    } else {
        QCOMPARE(cell_of(text, format, "edges_touched"), edges);
        QCOMPARE(cell_of(text, format, "warnings"), warnings);
    }
}

// The method travels as an int, which QTest can store as it is, and is cast back in the test. A
// number not given is null in JSON and an empty cell elsewhere.
void OutputFormatsTest::given_numbers_have_columns_of_their_own_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("method");
    QTest::addColumn<double>("diameter"); // 0: not given
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("given_diameter");
    QTest::addColumn<QString>("given_scale");
    const int rows = int(Method::Rows);
    const int object = int(Method::Object);
    for (const char *format : {"table", "csv", "json", "jsonl"}) {
        const bool json = QByteArray(format).startsWith("json");
        const QString none = json ? QStringLiteral("null") : QString();
        QTest::addRow("rows, none, %s", format) << format << rows << 0.0 << 0.0 << none << none;
        QTest::addRow("rows, diameter, %s", format)
            << format << rows << 12.7 << 0.0 << "12.7" << none;
        // 0.1 has no exact double: 17 digits would give 0.10000000000000001, so this row fails if
        // the given number is written with more digits than it needs.
        QTest::addRow("object, diameter, %s", format)
            << format << object << 0.1 << 0.0 << "0.1" << none;
        QTest::addRow("object, scale, %s", format)
            << format << object << 0.0 << 1e-7 << none << "1e-07";
    }
}

// Written back as given: the shortest text of the double read from the command line.
void OutputFormatsTest::given_numbers_have_columns_of_their_own() {
    QFETCH(QString, format);
    QFETCH(int, method);
    QFETCH(double, diameter);
    QFETCH(double, scale);
    QFETCH(QString, given_diameter);
    QFETCH(QString, given_scale);
    BatchOptions options = options_for(format, Method(method));
    // The options are set only for values above 0, so the rows with 0.0 test them unset rather
    // than set to zero.
    if (diameter > 0)
        options.true_diameter = diameter;
    if (scale > 0)
        options.pixels_per_unit = scale;
    MeasuredFile r = options.method == Method::Object ? measured_object(0) : measured("a.png", 12);
    const QString text = format_results({&r, 1}, options);
    QCOMPARE(cell_of(text, format, "given_diameter"), given_diameter);
    QCOMPARE(cell_of(text, format, "given_scale"), given_scale);
}

void OutputFormatsTest::computed_numbers_lose_their_last_bit_noise_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("column");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // One call makes four rows, so texts must hold four entries in the order of formats: table,
    // csv, json, jsonl.
    const auto add = [](const char *name, const char *column, double value,
                        const QStringList &texts) {
        const char *formats[] = {"table", "csv", "json", "jsonl"};
        for (int f = 0; f < 4; ++f)
            QTest::addRow("%s, %s", name, formats[f])
                << QString::fromLatin1(formats[f]) << column << value << texts.at(f);
    };
    // 127 * 0.1, which reads back as 12.700000000000001.
    add("a typed decimal", "diameter_real", 127 * 0.1, {"12.700", "12.7", "12.7", "12.7"});
    // Outside the table the expected texts have 15 significant digits, enough to drop the noise in
    // the 17th; the table has a fixed three decimals here and two for a tilt.
    add("a third", "diameter_real", 1.0 / 3,
        {"0.333", "0.333333333333333", "0.333333333333333", "0.333333333333333"});
    add("a small third", "diameter_real", 1e-7 / 3,
        {"0.000", "3.33333333333333e-08", "3.33333333333333e-08", "3.33333333333333e-08"});
    // JSON has no number for infinity, so there it is expected as a string.
    add("beyond a double", "diameter_real", std::numeric_limits<double>::infinity(),
        {"inf", "inf", "\"inf\"", "\"inf\""});
    // The search for the axis of an upright object ends a hair from 0.
    add("a tilt about 0", "tilt_deg", 6.7e-14, {"0.00", "0", "0", "0"});
    // The sign must go as well: neither -0.00 nor -0 is accepted.
    add("a tilt about 0 below it", "tilt_deg", -6.7e-14, {"0.00", "0", "0", "0"});
    add("a tilt of a typed decimal", "tilt_deg", 0.1 * 3, {"0.30", "0.3", "0.3", "0.3"});
    // Small but real, unlike the tilts about 0 above: it is rounded away in the table's two
    // decimals and must survive in the other formats.
    add("a small tilt", "tilt_deg", 2.5e-5, {"0.00", "2.5e-05", "2.5e-05", "2.5e-05"});
}

void OutputFormatsTest::computed_numbers_lose_their_last_bit_noise() {
    QFETCH(QString, format);
    QFETCH(QString, column);
    QFETCH(double, value);
    QFETCH(QString, text);
    BatchOptions options = options_for(format, Method::Object);
    options.pixels_per_unit = 1;
    MeasuredFile r = measured_object(column == "tilt_deg" ? value : 0);
    // The value is the first of the real results, which diameter_real shows. It is the tilt too
    // only in the rows about tilt_deg; otherwise the tilt stays 0.
    r.measurement.object_real = ObjectRealResults{value, 1, 1, 1, {}};
    QCOMPARE(cell_of(format_results({&r, 1}, options), format, column), text);
}

void OutputFormatsTest::intervals_stand_beside_their_values_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<std::optional<double>>("u95");
    QTest::addColumn<QString>("text");
    // None: an empty cell, as for any result missing.
    for (const auto &[format, none] : {std::pair{"table", ""}, std::pair{"csv", ""},
                                       std::pair{"json", "null"}, std::pair{"jsonl", "null"}})
        QTest::addRow("%s, none", format) << QString(format) << std::optional<double>() << none;
    QTest::newRow("table") << "table" << std::optional(0.0612) << "40.25 ± 0.06";
    // A half-width below the value's last decimal is shown to its first digit, not as 0.
    QTest::newRow("table, small") << "table" << std::optional(0.00042) << "40.25 ± 0.0004";
    QTest::newRow("table, wider than the value")
        << "table" << std::optional(512.5) << "40.25 ± 512.50";
    // Outside the table the half-width has a column of its own and is not rounded to the value's
    // decimals.
    QTest::newRow("csv") << "csv" << std::optional(0.0612) << "0.0612";
    QTest::newRow("json") << "json" << std::optional(0.0612) << "0.0612";
}

void OutputFormatsTest::intervals_stand_beside_their_values() {
    QFETCH(QString, format);
    QFETCH(std::optional<double>, u95);
    QFETCH(QString, text);
    MeasuredFile r = measured_object(0);
    r.measurement.object->u95.diameter = u95;
    const QString out = format_results({&r, 1}, options_for(format, Method::Object));
    if (format == "table") {
        const QString row = out.section('\n', 1, 1);
        // The two blanks after the text mark the cell's end, so "± 0.06" does not pass for a
        // longer "± 0.0612". Only the diameter is given an interval, so without one the sign may
        // not appear anywhere in the row.
        QVERIFY2(text.isEmpty() ? !row.contains("±") : row.contains(text + "  "), qPrintable(row));
        return;
    }
    QCOMPARE(cell_of(out, format, "diameter_px_u95"), text);
    QCOMPARE(cell_of(out, format, "diameter_px"), QStringLiteral("40.25"));
}

// The warning belongs to the second file and the marks to the first, so a text column that is
// filled in one row is empty in the other.
void OutputFormatsTest::table_aligns_text_left_and_numbers_right_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("warning"); // of the second file
    QTest::addColumn<bool>("diameter");
    QTest::addColumn<QString>("marks"); // of the first file
    QTest::newRow("rows, empty text cells last") << int(Method::Rows) << "" << false << "";
    QTest::newRow("rows, a warning") << int(Method::Rows) << "no dark pixel" << false << "";
    QTest::newRow("rows, a given diameter") << int(Method::Rows) << "" << true << "";
    QTest::newRow("rows, marks") << int(Method::Rows) << "" << false << "m/a.png.marks.png";
    QTest::newRow("object, empty lists") << int(Method::Object) << "" << false << "";
    QTest::newRow("object, a warning") << int(Method::Object) << "a shadow" << false << "";
}

// Each cell stands in the table under its column's name: a text at the name's start, a
// number at its end, as csv gives it where the results are whole numbers. No line ends
// in a blank.
void OutputFormatsTest::table_aligns_text_left_and_numbers_right() {
    QFETCH(int, method);
    QFETCH(QString, warning);
    QFETCH(bool, diameter);
    QFETCH(QString, marks);
    BatchOptions options = options_for("table", Method(method));
    if (diameter)
        options.true_diameter = 4;
    options.marks_folder = marks.isEmpty() ? QString() : QStringLiteral("m");
    // Names and numbers of very different lengths share their columns, so a wrong width or side
    // shows. The single blanks in the second name must not be taken for a column's end.
    std::vector<MeasuredFile> results{measured("a.png", 1234567), measured("long name b.png", 3)};
    if (options.method == Method::Object)
        for (MeasuredFile &r : results)
            r.measurement.object = ObjectMeasurement{};
    results[0].marks = marks;
    if (!warning.isEmpty())
        results[1].measurement.warnings = {warning.toStdString()};
    const QStringList table = write_table({&results[0], &results[1]}, options).split('\n');
    // The same results as csv give the column names and the expected cells. Both are split at
    // plain commas, so no name, warning or marks path used here may hold one.
    options.format = output_format_named("csv");
    const QStringList csv = write_csv({&results[0], &results[1]}, options).split("\r\n");
    const QStringList names = csv.at(0).split(',');
    // Columns not named here are checked as numbers, so a new text column has to be added to this
    // set.
    const QSet<QString> texts{"file", "edges_touched", "warnings", "marks"};
    for (int line = 0; line < 3; ++line) {
        const QString &row = table.at(line);
        QVERIFY2(!row.endsWith(' '), qPrintable(row));
        const QStringList cells = csv.at(line).split(',');
        for (qsizetype c = 0; c < names.size(); ++c) {
            const QString &name = names.at(c);
            // An interval stands a space after its value, as "± x".
            const bool interval = name.endsWith(QLatin1String("_u95"));
            const QString before = interval ? QStringLiteral("(^| )") : QStringLiteral("(^|  )");
            // An underscore counts as part of a word, so the closing \b keeps diameter_px from
            // matching diameter_px_u95. The match ends where the name does, and its start follows
            // from the name's length.
            const qsizetype start =
                QRegularExpression(before + "\\b" + name + "\\b").match(table.at(0)).capturedEnd() -
                name.size();
            const qsizetype end = start + name.size();
            const QString &cell = cells.at(c);
            if (interval && line > 0) {
                // Exactly one blank may stand before the sign: the character before that blank
                // must be the last of the value. Without an interval, the space under the name is
                // blank.
                QVERIFY2(cell.isEmpty() ? row.mid(start, name.size()).trimmed().isEmpty()
                                        : row.mid(start).startsWith(QStringLiteral("± ")) &&
                                              row.at(start - 1) == ' ' && row.at(start - 2) != ' ',
                         qPrintable(name + ": " + row));
            } else if (texts.contains(name)) {
                // As no line ends in a blank, a row may stop before this column, which is right
                // only if the cell is empty.
                QVERIFY2(row.size() <= start ? cell.isEmpty()
                                             : row.mid(start).startsWith(cell) &&
                                                   (start == 0 || row.at(start - 1) == ' '),
                         qPrintable(name + ": " + row));
            } else {
                // The object method's cells have decimals in the table: only where they end.
                const bool ends_here = row.size() >= end && row.at(end - 1) != ' ' &&
                                       (row.size() == end || row.at(end) == ' ');
                QVERIFY2(ends_here == !cell.isEmpty(), qPrintable(name + ": " + row));
                // The digits are compared only for the rows method, whose whole numbers read the
                // same in the table and csv.
                if (options.method == Method::Rows)
                    QVERIFY2(row.left(end).endsWith(cell), qPrintable(name + ": " + row));
            }
        }
    }
}

// The class with Q_OBJECT is declared in this source file, so its moc output must be included
// after it, or the program does not link.
QTEST_MAIN(OutputFormatsTest)
#include "tst_output_formats.moc"
