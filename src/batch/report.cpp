#include "batch/report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace kelvara {

namespace {

QString csv_field(const QString &field) {
    if (!field.contains(QRegularExpression(QStringLiteral("[,\"\r\n]"))))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return '"' + quoted + '"';
}

QStringList header(const BatchOptions &options) {
    QStringList names{"file",        "width",     "height",   "threshold",
                      "diameter_px", "height_px", "volume_px"};
    if (options.true_diameter)
        names << "height_real"
              << "volume_real";
    return names;
}

QStringList fields(const MeasuredFile &r, const BatchOptions &options) {
    QStringList values{r.file,
                       QString::number(r.width),
                       QString::number(r.height),
                       QString::number(r.threshold),
                       QString::number(r.diameter),
                       QString::number(r.height_pixels),
                       QString::number(r.volume)};
    if (options.true_diameter)
        values << r.real_height << r.real_volume;
    return values;
}

QString table(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    std::vector<QStringList> rows{header(options)};
    for (const MeasuredFile &r : results)
        if (r.error.isEmpty())
            rows.push_back(fields(r, options));
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], row.at(c).size());
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype c = 0; c < row.size(); ++c) {
            const auto width = int(widths[std::size_t(c)]);
            cells << (c == 0 ? row.at(c).leftJustified(width) : row.at(c).rightJustified(width));
        }
        text += cells.join(QLatin1String("  ")) + '\n';
    }
    return text;
}

QString csv(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    QString text = header(options).join(',') + QLatin1String("\r\n");
    for (const MeasuredFile &r : results) {
        if (!r.error.isEmpty())
            continue;
        QStringList values;
        for (const QString &value : fields(r, options))
            values << csv_field(value);
        text += values.join(',') + QLatin1String("\r\n");
    }
    return text;
}

QJsonValue json_number(const QString &whole_number) {
    bool ok = false;
    const double value = whole_number.toDouble(&ok);
    return ok ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString json(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    QJsonArray array;
    for (const MeasuredFile &r : results) {
        if (!r.error.isEmpty())
            continue;
        QJsonObject object{{"file", r.file},
                           {"width", r.width},
                           {"height", r.height},
                           {"threshold", r.threshold},
                           {"diameter_px", qint64(r.diameter)},
                           {"height_px", qint64(r.height_pixels)},
                           {"volume_px", qint64(r.volume)}};
        if (options.true_diameter) {
            object.insert("height_real", json_number(r.real_height));
            object.insert("volume_real", json_number(r.real_volume));
        }
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

} // namespace

QString format_results(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    switch (options.format) {
    case OutputFormat::Csv:
        return csv(results, options);
    case OutputFormat::Json:
        return json(results, options);
    case OutputFormat::Table:
        break;
    }
    return table(results, options);
}

} // namespace kelvara
