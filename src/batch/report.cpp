/*
 * Turns the measurements of a run into a table, CSV, JSON or JSON Lines, and reads JSON Lines
 * output back to count the results each file already has. One array of columns serves the four
 * writers: a column decides from the options whether it is shown and makes a typed Cell from a
 * measured file, which the writer then spells its own way. format_results() leaves out the files
 * with an error and hands the rest to the chosen format. Reading depends on writing: it expects
 * one object per line that begins with the file's name, so the first column and the line layout
 * cannot change on one side alone.
 */
#include "report.h"

#include "core/whole_number.h"
#include "platform/file_names.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// One value of a result row, kept in its own kind so that each format writes it its way.
struct Cell {
    // Missing is the default, so an empty Cell{} means "no value": blank in the table and csv,
    // null in JSON. It differs from an empty List, which JSON writes as [].
    enum Kind { Text, List, Whole, Real, Missing };
    // How the table shows a real besides with a number of decimals: as the nearest whole
    // number, or as number_text().
    static constexpr int WHOLE = -1;
    // Negative, like WHOLE, so that neither can be mistaken for a count of decimals.
    static constexpr int AS_WRITTEN = -2;
    Kind kind = Missing;
    QString text;      // of a text; of a list, what joins its items in the table and csv
    QStringList items; // of a list
    std::int64_t whole = 0;
    double real = 0;
    int decimals = WHOLE;    // of a real in the table, or WHOLE or AS_WRITTEN
    bool half_width = false; // of an interval: the table shows it as "± x" beside its value
    // The table uses it too, but only when decimals is AS_WRITTEN.
    QString (*number_text)(double) = result_number_text; // of a real in csv and JSON
};

Cell text_cell(const QString &text) {
    Cell cell;
    cell.kind = Cell::Text;
    cell.text = text;
    return cell;
}

// The items stay separate, rather than being joined here, so that JSON can write them as an array.
Cell list_cell(const QStringList &items, const QString &joiner) {
    Cell cell;
    cell.kind = Cell::List;
    cell.text = joiner;
    cell.items = items;
    return cell;
}

Cell whole_cell(std::int64_t value) {
    Cell cell;
    cell.kind = Cell::Whole;
    cell.whole = value;
    return cell;
}

// The decimals affect the table alone; csv and JSON go through number_text, so rounding for
// display loses nothing there.
Cell real_cell(double value, int decimals = Cell::WHOLE) {
    Cell cell;
    cell.kind = Cell::Real;
    cell.real = value;
    cell.decimals = decimals;
    return cell;
}

// The rows method's whole number, or the object method's result instead, shown with
// decimals in the table too.
Cell pixels_cell(const Measurement &m, std::int64_t whole, double ObjectMeasurement::*member) {
    // The measurement decides, not the options: with an object, a diameter of 812.437 is a Real
    // that the table shows as 812.44; without one, whole is shown and member is not read.
    return m.object ? real_cell((*m.object).*member, 2) : whole_cell(whole);
}

// The object method's result in the real unit; none when there is no scale.
Cell object_real_cell(const Measurement &m, double ObjectRealResults::*member) {
    return m.object_real ? real_cell((*m.object_real).*member, 3) : Cell{};
}

// A result in the real unit of either method; none when there is no scale.
Cell real_cell(const Measurement &m, double RealResults::*rows, double ObjectRealResults::*object) {
    // Once there is an object, its results are the only source: without a scale the cell is
    // Missing, and m.real is not tried instead. The rows method's value takes the default
    // decimals, so the table shows it as a whole number.
    if (m.object)
        return object_real_cell(m, object);
    return m.real ? real_cell((*m.real).*rows) : Cell{};
}

// An empty u95 gives a Missing cell, which has no "±" in the table. The decimals must be a real
// count, not WHOLE or AS_WRITTEN, because half_width_text() counts up from them.
Cell half_width_cell(const std::optional<double> &u95, int decimals) {
    if (!u95)
        return {};
    Cell cell = real_cell(*u95, decimals);
    cell.half_width = true;
    return cell;
}

// The half-width of an object method's result's 95 % interval; none when it has none.
Cell pixels_u95_cell(const Measurement &m, std::optional<double> ResultIntervals::*member) {
    // Missing for either of two reasons: there is no object, or its interval for this result is
    // empty. The 2 decimals match those of pixels_cell(), so value and interval line up in
    // precision.
    return m.object ? half_width_cell((*m.object).u95.*member, 2) : Cell{};
}

// The 3 decimals match those of object_real_cell().
Cell real_u95_cell(const Measurement &m, std::optional<double> ResultIntervals::*member) {
    return m.object_real ? half_width_cell((*m.object_real).u95.*member, 3) : Cell{};
}

// Two decimals in the table, as for the other object results, but csv and JSON use the angle's own
// number format. The 0 counts only when there is no object.
Cell tilt_cell(const Measurement &m) {
    Cell cell = pixels_cell(m, 0, &ObjectMeasurement::tilt_degrees);
    cell.number_text = angle_number_text;
    return cell;
}

// A number of the command line, written back as it was typed; none when not given.
Cell given_cell(const std::optional<double> &given) {
    if (!given)
        return {};
    // AS_WRITTEN makes the table use number_text as well, so the number reads the same in the
    // table, csv and JSON.
    Cell cell = real_cell(*given, Cell::AS_WRITTEN);
    cell.number_text = shortest_number_text;
    return cell;
}

// Serves both "warnings" columns. With no warnings the list is empty, not Missing, so JSON gets []
// and the table a blank.
Cell warnings_cell(const MeasuredFile &r, const BatchOptions &) {
    QStringList warnings;
    for (const std::string &w : r.measurement.warnings)
        warnings << QString::fromStdString(w);
    return list_cell(warnings, QStringLiteral("; "));
}

Cell edges_cell(const MeasuredFile &r, const BatchOptions &) {
    const auto &object = r.measurement.object;
    const QString edges =
        object ? QString::fromStdString(picture_edges_text(object->touched_edges)) : QString();
    // Splitting an empty text would otherwise give one empty item, and JSON would show [""]
    // instead of []. Two or more edges contain the joining comma, so csv puts them in quotes.
    return list_cell(edges.split(',', Qt::SkipEmptyParts), QStringLiteral(","));
}

// The columns of every format, in their order; shown() tells whether the options ask
// for the column.
struct Column {
    // Both the heading and the JSON key. write_table() also goes by it: "file" gets its own
    // spelling, and a name ending in "_u95" is set close to the column before it.
    const char *name;
    // Sees only the options, never a result, so every row of a run has the same columns and csv
    // values stay under their headings.
    bool (*shown)(const BatchOptions &options);
    Cell (*value)(const MeasuredFile &result, const BatchOptions &options);
};

bool always(const BatchOptions &) {
    return true;
}

// Either number will do: a known true diameter or a scale given directly.
bool with_real_units(const BatchOptions &options) {
    return options.true_diameter.has_value() || options.pixels_per_unit.has_value();
}

bool object_method(const BatchOptions &options) {
    return options.method == Method::Object;
}

bool rows_method(const BatchOptions &options) {
    return options.method == Method::Rows;
}

bool object_method_in_real_units(const BatchOptions &options) {
    return object_method(options) && with_real_units(options);
}

// A camera distance alone does not show the column; a true diameter or a scale must be given as
// well.
bool with_camera(const BatchOptions &options) {
    return object_method_in_real_units(options) && options.camera_distance.has_value();
}

bool with_marks(const BatchOptions &options) {
    return !options.marks_folder.isEmpty();
}

// The marks file written; none when it could not be.
Cell marks_cell(const MeasuredFile &r, const BatchOptions &) {
    // A failed marks file leaves null or a blank in this column, while the row with its
    // measurement is still written.
    return r.marks_error.isEmpty() ? text_cell(platform::shown_file_name(r.marks)) : Cell{};
}

// Array order is output order. "file" has to stay first, since begins_like_a_result() looks for it
// at the start of a line. Each "_u95" column has to follow its value directly, since the table
// prints it as that value's "±". The name "warnings" occurs twice, but under conditions that
// exclude each other, so no row has the key twice.
const Column COLUMNS[] = {
    {"file", always,
     [](const MeasuredFile &r, const BatchOptions &) {
         return text_cell(platform::shown_file_name(r.file));
     }},
    {"image_width", always,
     [](const MeasuredFile &r, const BatchOptions &) { return whole_cell(r.width); }},
    {"image_height", always,
     [](const MeasuredFile &r, const BatchOptions &) { return whole_cell(r.height); }},
    {"threshold", always,
     [](const MeasuredFile &r, const BatchOptions &) {
         // Taken from the measurement, because the option may be empty, in which case each file
         // has a threshold of its own.
         return whole_cell(r.measurement.threshold);
     }},
    {"diameter_px", always,
     [](const MeasuredFile &r, const BatchOptions &) {
         const Measurement &m = r.measurement;
         return pixels_cell(m, m.pixels.diameter, &ObjectMeasurement::diameter);
     }},
    {"diameter_px_u95", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         return pixels_u95_cell(r.measurement, &ResultIntervals::diameter);
     }},
    {"height_px", always,
     [](const MeasuredFile &r, const BatchOptions &) {
         const Measurement &m = r.measurement;
         return pixels_cell(m, m.pixels.height, &ObjectMeasurement::height);
     }},
    {"height_px_u95", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         return pixels_u95_cell(r.measurement, &ResultIntervals::height);
     }},
    {"volume_px", always,
     [](const MeasuredFile &r, const BatchOptions &) {
         const Measurement &m = r.measurement;
         return pixels_cell(m, m.pixels.volume, &ObjectMeasurement::volume);
     }},
    {"volume_px_u95", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         return pixels_u95_cell(r.measurement, &ResultIntervals::volume);
     }},
    {"area_px", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         return pixels_cell(r.measurement, 0, &ObjectMeasurement::area);
     }},
    {"area_px_u95", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         return pixels_u95_cell(r.measurement, &ResultIntervals::area);
     }},
    {"tilt_deg", object_method,
     [](const MeasuredFile &r, const BatchOptions &) { return tilt_cell(r.measurement); }},
    {"parts_left_out", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         const auto &object = r.measurement.object;
         return whole_cell(object ? object->parts_left_out : 0);
     }},
    {"left_out_area_px", object_method,
     [](const MeasuredFile &r, const BatchOptions &) {
         const auto &object = r.measurement.object;
         return whole_cell(object ? object->left_out_area : 0);
     }},
    {"edges_touched", object_method, edges_cell},
    {"warnings", object_method, warnings_cell},
    {"diameter_real", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return object_real_cell(r.measurement, &ObjectRealResults::diameter);
     }},
    {"diameter_real_u95", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_u95_cell(r.measurement, &ResultIntervals::diameter);
     }},
    {"height_real", with_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_cell(r.measurement, &RealResults::height, &ObjectRealResults::height);
     }},
    {"height_real_u95", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_u95_cell(r.measurement, &ResultIntervals::height);
     }},
    {"volume_real", with_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_cell(r.measurement, &RealResults::volume, &ObjectRealResults::volume);
     }},
    {"volume_real_u95", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_u95_cell(r.measurement, &ResultIntervals::volume);
     }},
    {"area_real", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return object_real_cell(r.measurement, &ObjectRealResults::area);
     }},
    {"area_real_u95", object_method_in_real_units,
     [](const MeasuredFile &r, const BatchOptions &) {
         return real_u95_cell(r.measurement, &ResultIntervals::area);
     }},
    {"fit_residual_px", with_camera,
     [](const MeasuredFile &r, const BatchOptions &) {
         const auto &residual = r.measurement.fit_residual;
         return residual ? real_cell(*residual, 3) : Cell{};
     }},
    // Last in the rows method's output, so that its other columns keep their places.
    {"warnings", rows_method, warnings_cell},
    // How the run was made: the numbers given, as typed.
    {"given_diameter", always,
     [](const MeasuredFile &, const BatchOptions &options) {
         return given_cell(options.true_diameter);
     }},
    {"given_scale", always,
     [](const MeasuredFile &, const BatchOptions &options) {
         return given_cell(options.pixels_per_unit);
     }},
    // Added after the others, which keep their places; only the marks, when asked for,
    // stay last.
    {"orientation", always,
     [](const MeasuredFile &r, const BatchOptions &) { return whole_cell(r.orientation); }},
    {"marks", with_marks, marks_cell},
};

// The pointers lead into the static COLUMNS, so they stay valid after the return and can be
// compared or kept freely.
std::vector<const Column *> columns(const BatchOptions &options) {
    std::vector<const Column *> shown;
    for (const Column &column : COLUMNS)
        if (column.shown(options))
            shown.push_back(&column);
    return shown;
}

// A real with a fixed number of decimals; a value that rounds to zero has no sign.
QString fixed_text(double value, int decimals) {
    // With 2 decimals, -0.004 becomes "-0.00" and then "0.00", while -0.006 becomes "-0.01" and
    // keeps its sign. The test is on the rounded text, since the value itself is not zero in
    // either case. "-inf" has letters and is left alone.
    const QString text = QString::number(value, 'f', decimals);
    const bool zero = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char('0') || c == QLatin1Char('.');
    });
    return zero && text.startsWith(QLatin1Char('-')) ? text.mid(1) : text;
}

// An interval's half-width with the decimals of its value, or as many more as show a
// digit other than 0: an interval that is not 0 is never shown as 0.
QString half_width_text(double value, int decimals) {
    QString text = fixed_text(value, decimals);
    // For 0.0004 with 2 decimals the text goes from "0.00" to "0.000" to "0.0004", where it stops.
    // The limit of 17 makes the loop end whatever the value.
    for (int more = decimals; more < 17 && text.toDouble() == 0; ++more)
        text = fixed_text(value, more + 1);
    return QStringLiteral("± ") + text;
}

QString table_text(const Cell &cell) {
    // Tested before the switch, which would otherwise print the number as a plain real without its
    // "±". A Missing half-width is not a Real and falls through to the blank.
    if (cell.kind == Cell::Real && cell.half_width)
        return half_width_text(cell.real, cell.decimals);
    switch (cell.kind) {
    case Cell::Text:
        return cell.text;
    case Cell::List:
        return cell.items.join(cell.text);
    case Cell::Whole:
        return QString::number(cell.whole);
    case Cell::Real:
        // Both special markers have to be dealt with before fixed_text(), which takes decimals as
        // a true count.
        if (cell.decimals == Cell::WHOLE)
            return whole_number_text(cell.real);
        return cell.decimals == Cell::AS_WRITTEN ? cell.number_text(cell.real)
                                                 : fixed_text(cell.real, cell.decimals);
    case Cell::Missing:
        break;
    }
    return {};
}

// In double quotes, with C's escapes for a quote and a control character (\xHH for those
// without a letter of their own). A backslash is left as it is: the name comes in the
// shown spelling, where each one is doubled already.
QString quoted_name(const QString &name) {
    QString text = QStringLiteral("\"");
    for (const QChar c : name) {
        // The escapes with letters come first: these three characters are also below 0x20, and the
        // \xHH branch would take them.
        if (c == '\n')
            text += QLatin1String("\\n");
        else if (c == '\t')
            text += QLatin1String("\\t");
        else if (c == '\r')
            text += QLatin1String("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == '"')
            text += QLatin1String("\\\"");
        else
            text += c;
    }
    return text + '"';
}

QString csv_text(const Cell &cell) {
    // Reals leave before table_text() so that they keep their precision and a half-width gets no
    // "±", which would make the field unreadable as a number.
    if (cell.kind == Cell::Real)
        return cell.number_text(cell.real);
    QString text = table_text(cell);
    static const QRegularExpression special(QStringLiteral("[,\"\r\n]"));
    // Quotes inside are doubled: a,"b" is written as "a,""b""". Line breaks count as special too,
    // since a bare one would end the record.
    if ((cell.kind == Cell::Text || cell.kind == Cell::List) && text.contains(special))
        text = '"' + text.replace('"', QLatin1String("\"\"")) + '"';
    return text;
}

// Line breaks and other characters below 0x20 are escaped, so the result never spans lines; JSON
// Lines output, read back line by line, relies on this. Characters from 0x20 up, non-ASCII ones
// included, are copied, apart from the quote and the backslash.
QString json_string(const QString &text) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\' + QString(c);
        else if (c == '\n')
            quoted += QLatin1String("\\n");
        else if (c == '\r')
            quoted += QLatin1String("\\r");
        else if (c == '\t')
            quoted += QLatin1String("\\t");
        else if (c.unicode() < 0x20)
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + '"';
}

// JSON has no infinity: a real result beyond a double is the string "inf".
QString json_text(const Cell &cell) {
    switch (cell.kind) {
    case Cell::Text:
        return json_string(cell.text);
    case Cell::List: {
        QStringList items;
        for (const QString &item : cell.items)
            items << json_string(item);
        return '[' + items.join(',') + ']';
    }
    case Cell::Whole:
        return QString::number(cell.whole);
    case Cell::Real:
        // The test catches NaN as well as both infinities; each is written as a quoted string,
        // because a bare word would make the document invalid.
        return std::isfinite(cell.real) ? cell.number_text(cell.real)
                                        : json_string(cell.number_text(cell.real));
    case Cell::Missing:
        break;
    }
    return QStringLiteral("null");
}

// The indent goes before every member, the first included, and the braces are left to the caller.
// With an empty indent the members form one line, as JSON Lines needs; with one that begins with a
// newline, each gets its own line.
QString json_object(const MeasuredFile &result, const BatchOptions &options, const QString &indent,
                    const QString &separator) {
    QStringList members;
    for (const Column *column : columns(options))
        members << indent + json_string(QLatin1String(column->name)) + separator +
                       json_text(column->value(result, options));
    return members.join(',');
}

} // namespace

namespace {

// A row of the table: text columns left-aligned, numbers right-aligned, an interval
// left-aligned a space after its value (12.71 ± 0.06), and no spaces after the last
// cell's text.
QString table_line(const QStringList &cells, const std::vector<qsizetype> &widths,
                   const std::vector<bool> &text_columns, const std::vector<bool> &beside) {
    QString line;
    // Length of the line up to the last text that is not empty. With widths 6, 4 and 5, the cells
    // "a.png", "12" and "" end at 6 + 2 + 4 = 12, and the blank third column is cut off.
    qsizetype end = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0)
            line += beside[c] ? QLatin1String(" ") : QLatin1String("  ");
        const QString &cell = cells.at(qsizetype(c));
        const QString padding(widths[c] - cell.size(), ' ');
        const bool left = text_columns[c] || beside[c];
        line += left ? cell + padding : padding + cell;
        if (!cell.isEmpty())
            end = left ? line.size() - padding.size() : line.size();
    }
    line.truncate(end);
    return line + '\n';
}

} // namespace

QString write_table(const std::vector<const MeasuredFile *> &measured,
                    const BatchOptions &options) {
    // Without results there is no heading either, unlike in csv.
    if (measured.empty())
        return {};
    const auto shown = columns(options);
    std::vector<QStringList> rows(1);
    // A column counts as text once any row has a Text or List in it, so a Missing cell in one row
    // does not turn its alignment. A column with nothing but Missing cells is aligned like
    // numbers.
    std::vector<bool> text_columns(shown.size(), false);
    std::vector<bool> beside;
    for (const Column *column : shown) {
        rows.front() << QLatin1String(column->name);
        beside.push_back(QLatin1String(column->name).endsWith(QLatin1String("_u95")));
    }
    for (const MeasuredFile *r : measured) {
        rows.emplace_back();
        for (std::size_t c = 0; c < shown.size(); ++c) {
            const Cell cell = shown[c]->value(*r, options);
            text_columns[c] = text_columns[c] || cell.kind == Cell::Text || cell.kind == Cell::List;
            // The file name is spelled by shown_name(), which quotes a name that would be unclear
            // between columns; the cell is still made, for its kind. csv and JSON have quoting of
            // their own and use the cell's text.
            rows.back() << (QLatin1String(shown[c]->name) == QLatin1String("file")
                                ? shown_name(r->file)
                                : table_text(cell));
        }
    }
    // Widths need the finished text of every row, headings included, so no line can be laid out
    // before all cells are made. They count QChar units.
    std::vector<qsizetype> widths(shown.size(), 0);
    for (const QStringList &row : rows)
        for (std::size_t c = 0; c < shown.size(); ++c)
            widths[c] = std::max(widths[c], row.at(qsizetype(c)).size());
    QString text;
    for (const QStringList &row : rows)
        text += table_line(row, widths, text_columns, beside);
    return text;
}

// The heading is written even when there are no results, and every record ends in CR LF, the last
// one included.
QString write_csv(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options) {
    const auto shown = columns(options);
    QStringList names;
    for (const Column *column : shown)
        names << QLatin1String(column->name);
    QString text = names.join(',') + QLatin1String("\r\n");
    for (const MeasuredFile *r : measured) {
        QStringList values;
        for (const Column *column : shown)
            values << csv_text(column->value(*r, options));
        text += values.join(',') + QLatin1String("\r\n");
    }
    return text;
}

QString write_json(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options) {
    if (measured.empty())
        return QStringLiteral("[]\n");
    QStringList objects;
    // Each member starts with a newline from its indent; mid(1) drops the first one, as the
    // opening brace already ends its line.
    for (const MeasuredFile *r : measured)
        objects << QLatin1String("    {\n") +
                       json_object(*r, options, QStringLiteral("\n        "), QStringLiteral(": "))
                           .mid(1) +
                       QLatin1String("\n    }");
    return QLatin1String("[\n") + objects.join(QLatin1String(",\n")) + QLatin1String("\n]\n");
}

// Each object ends with a newline, so a last line without one shows read_done_files() that writing
// was cut short.
QString write_jsonl(const std::vector<const MeasuredFile *> &measured,
                    const BatchOptions &options) {
    QString text;
    for (const MeasuredFile *r : measured)
        text +=
            '{' + json_object(*r, options, QString(), QStringLiteral(":")) + QLatin1String("}\n");
    return text;
}

// The pointers lead into results and are used only during this call. A file with an error is
// dropped without a trace in the output.
QString format_results(std::span<const MeasuredFile> results, const BatchOptions &options) {
    std::vector<const MeasuredFile *> measured;
    for (const MeasuredFile &r : results)
        if (r.error.isEmpty())
            measured.push_back(&r);
    return options.format->write(measured, options);
}

// Spaces and quotes inside a name are fine, so my scan.png stays plain. A space at either end
// would be lost in the table's padding, and a quote at the front would look like a quoted name;
// both get quotes, as does an empty name. The test for emptiness comes first because front() and
// back() need a character.
QString shown_name(const QString &file) {
    const QString name = platform::shown_file_name(file);
    const bool plain = !name.isEmpty() && !name.front().isSpace() && !name.back().isSpace() &&
                       name.front() != '"' && std::none_of(name.begin(), name.end(), [](QChar c) {
                           return c.unicode() < 0x20 || c.unicode() == 0x7f;
                       });
    return plain ? name : quoted_name(name);
}

// True in two directions: the line may go on past the start, or be cut off within it, as {"fi is.
// An empty line counts too, being the beginning of anything. The start has no space after the
// colon, just as write_jsonl() writes it.
bool begins_like_a_result(const QByteArray &line) {
    static const QByteArray start = QByteArrayLiteral("{\"file\":");
    return line.startsWith(start) || start.startsWith(line);
}

// Counts results per path rather than listing paths, so a file measured twice has 2. The keys are
// names as the "file" column shows them, not raw paths. *error is set only on failure.
std::optional<DoneFiles> read_done_files(const QByteArray &output, QString *error) {
    DoneFiles done;
    // Everything up to and including the last newline; without any newline, lastIndexOf() gives -1
    // and the view is empty. What follows is an unfinished line and is judged separately below.
    const QByteArrayView whole(output.constData(), output.lastIndexOf('\n') + 1);
    int number = 0;
    for (qsizetype start = 0; start < whole.size();) {
        // Always found, because the view ends with a newline. Trimming the line also removes the
        // CR of a CR LF ending.
        const qsizetype end = whole.indexOf('\n', start);
        const QByteArrayView line = whole.sliced(start, end - start).trimmed();
        start = end + 1;
        // Blank lines are counted before they are skipped, so the number in a message is the
        // line's true place in the file.
        ++number;
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
        const QJsonValue file = document.object().value(QLatin1String("file"));
        // One test covers every bad line: text that is not JSON, or is an array, gives an empty
        // object, whose "file" is undefined and so not a string.
        if (!file.isString()) {
            *error = QStringLiteral("line %1 is not a result of kelvara-measure's jsonl format")
                         .arg(number);
            return std::nullopt;
        }
        ++done.files[file.toString()];
    }
    // An empty remainder passes, which is the case after a complete run. A remainder that passes
    // is not counted as a result, even if only its newline is lacking.
    if (!begins_like_a_result(output.mid(whole.size()))) {
        *error =
            QStringLiteral("line %1 is not a result of kelvara-measure's jsonl format, nor the "
                           "start of one that an interrupted run left")
                .arg(number + 1);
        return std::nullopt;
    }
    return done;
}

} // namespace kelvara
