// The results as one tab-separated line on the clipboard, for a spreadsheet.

#include "app/kelvara.h"

#include "core/whole_number.h"
#include "widgets/value_fields.h"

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

} // namespace

// file, method, threshold, the pixel diameter, height and volume, the true diameter and
// the real height and volume; the last three are empty without a true diameter. After
// the object method, then the half-widths of the 95 % intervals of the pixel diameter,
// height and volume and of the real height and volume, each empty where it has none.
// The true diameter is written back as typed, the computed results as the batch tool's
// csv writes them.
QString Kelvara::results_line() const {
    QStringList cells{cell(image_path)};
    if (object_measured) {
        const ObjectMeasurement &object = *object_measured->object;
        cells << QStringLiteral("object") << QString::number(object_measured->threshold)
              << result_number_text(object.diameter) << result_number_text(object.height)
              << result_number_text(object.volume);
    } else {
        cells << QStringLiteral("rows") << QString::number(threshold_value);
        for (const IntItem *field : {diameter_pixels, height_pixels, volume_pixels})
            cells << field->data_string.get();
    }
    QString failure;
    const bool real_wanted = diameter_pixels_value > 0 && diameter_units_value > 0;
    const std::optional<RealResults> real = real_wanted ? real_results(&failure) : std::nullopt;
    if (real) {
        cells << shortest_number_text(diameter_units_value) << result_number_text(real->height)
              << result_number_text(real->volume);
    } else {
        cells << QString() << QString() << QString();
    }
    if (object_measured) {
        const ResultIntervals &u95 = object_measured->object->u95;
        QString why;
        const std::optional<ObjectRealResults> object_real =
            real ? object_real_results(&why) : std::nullopt;
        const ResultIntervals real_u95 = object_real ? object_real->u95 : ResultIntervals{};
        for (const std::optional<double> &half_width :
             {u95.diameter, u95.height, u95.volume, real_u95.height, real_u95.volume})
            cells << (half_width ? result_number_text(*half_width) : QString());
    }
    return cells.join(QLatin1Char('\t'));
}

void Kelvara::copy_results() {
    // The pixel Diameter is written last and cleared first: it tells whether results show.
    if (diameter_pixels->data_string.get().isEmpty()) {
        report_failure(QStringLiteral("Kelvara: cannot copy the results: nothing is measured"));
        return;
    }
    QGuiApplication::clipboard()->setText(results_line());
}

} // namespace kelvara
