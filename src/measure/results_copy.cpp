// The results as one tab-separated line on the clipboard, for a spreadsheet.

#include "app/kelvara.h"

#include "core/whole_number.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace kelvara {

namespace {

// A cell that holds a tab, a line break or a quote is quoted, its quotes doubled, as
// spreadsheets read pasted cells; a path may hold any of them.
QString cell(QString text) {
    if (!text.contains(QRegularExpression(QStringLiteral("[\t\r\n\"]"))))
        return text;
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// Named as the batch tool's csv names its columns.
const QStringList COPIED_COLUMNS{QStringLiteral("file"),           QStringLiteral("method"),
                                 QStringLiteral("threshold"),      QStringLiteral("diameter_px"),
                                 QStringLiteral("height_px"),      QStringLiteral("volume_px"),
                                 QStringLiteral("given_diameter"), QStringLiteral("height_real"),
                                 QStringLiteral("volume_real"),    QStringLiteral("warnings")};

// After the object method, each result that has an interval is followed by its half-width.
QStringList object_copied_columns() {
    static const QStringList WITH_INTERVALS{"diameter_px", "height_px", "volume_px", "height_real",
                                            "volume_real"};
    QStringList columns;
    for (const QString &column : COPIED_COLUMNS) {
        columns << column;
        if (WITH_INTERVALS.contains(column))
            columns << column + QStringLiteral("_u95");
    }
    return columns;
}

QString half_width_text(const std::optional<double> &u95) {
    return u95 ? result_number_text(*u95) : QString();
}

QString warnings_cell(const std::vector<std::string> &warnings) {
    QStringList all;
    for (const std::string &warning : warnings)
        all << QString::fromStdString(warning);
    return cell(all.join(QStringLiteral("; ")));
}

} // namespace

// The line of column names, then a line of the file, method, threshold, the pixel
// diameter, height and volume, the true diameter, the real height and volume and the
// warnings; the real ones are empty without a true diameter. The true diameter is
// written back as typed, the computed results as the batch tool's csv writes them, in
// full precision.
QString Kelvara::results_line() const {
    const Measurement &m = *model_.results;
    QStringList cells{cell(model_.picture_path)};
    if (m.object) {
        const ResultIntervals &u95 = m.object->u95;
        cells << QStringLiteral("object") << QString::number(m.threshold)
              << result_number_text(m.object->diameter) << half_width_text(u95.diameter)
              << result_number_text(m.object->height) << half_width_text(u95.height)
              << result_number_text(m.object->volume) << half_width_text(u95.volume);
    } else {
        cells << QStringLiteral("rows") << QString::number(m.threshold)
              << QString::number(m.pixels.diameter) << QString::number(m.pixels.height)
              << QString::number(m.pixels.volume);
    }
    const bool real_wanted = diameter_units_value > 0;
    if (m.object) {
        const std::optional<ObjectRealResults> &real =
            real_wanted ? m.object_real : std::optional<ObjectRealResults>{};
        if (real) {
            cells << shortest_number_text(diameter_units_value) << result_number_text(real->height)
                  << half_width_text(real->u95.height) << result_number_text(real->volume)
                  << half_width_text(real->u95.volume);
        } else {
            cells << QString() << QString() << QString() << QString() << QString();
        }
    } else if (m.real && real_wanted) {
        cells << shortest_number_text(diameter_units_value) << result_number_text(m.real->height)
              << result_number_text(m.real->volume);
    } else {
        cells << QString() << QString() << QString();
    }
    cells << warnings_cell(m.warnings);
    const QStringList columns = m.object ? object_copied_columns() : COPIED_COLUMNS;
    return columns.join(QLatin1Char('\t')) + QLatin1Char('\n') + cells.join(QLatin1Char('\t'));
}

void Kelvara::copy_results() {
    if (!model_.results) {
        report_failure(QStringLiteral("Kelvara: cannot copy the results: nothing is measured"));
        return;
    }
    QGuiApplication::clipboard()->setText(results_line());
}

} // namespace kelvara
