#include "support/rendered_set.h"

#include "support/program_run.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <map>

namespace kelvara::test {

namespace {

double percent_off(double measured, double truth) {
    return 100 * (measured / truth - 1);
}

std::optional<double> real_error(const QJsonObject &row, const QString &key, double truth) {
    const QJsonValue v = row.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return percent_off(v.toDouble(), truth);
}

// The one row kelvara-measure gives for the picture, or nothing with the reason.
std::optional<QJsonObject> measured_row(const QStringList &arguments, const QString &path,
                                        QString *failure) {
    const ProgramRun run =
        run_tool(QStringList(arguments) << QStringLiteral("--format=json") << path);
    const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
    if (!run.finished || rows.size() != 1) {
        *failure = QStringLiteral("kelvara-measure %1 gave no result: %2")
                       .arg(arguments.join(' '), run.err.trimmed());
        return std::nullopt;
    }
    return rows.first().toObject();
}

QString number(double value) {
    return QString::number(value, 'g', 17);
}

// The JSON formats write lists as arrays of strings.
QString joined(const QJsonValue &list, const QString &separator) {
    QStringList texts;
    for (const QJsonValue &text : list.toArray())
        texts << text.toString();
    return texts.join(separator);
}

} // namespace

GroupTarget group_target(const QString &group) {
    static const std::map<QString, GroupTarget> targets = {
        {QStringLiteral("soft_matte"), {0.5, false}},
        {QStringLiteral("backlight"), {0.5, false}},
        {QStringLiteral("large"), {0.5, false}},
        {QStringLiteral("glossy"), {1.0, false}},
        {QStringLiteral("hard_shadow"), {1.0, false}},
        {QStringLiteral("soft_shadow"), {1.0, false}},
        {QStringLiteral("light_on_dark"), {1.0, false}},
        {QStringLiteral("lying"), {0.5, false}},
        {QStringLiteral("tilted"), {0.5, false}},
        {QStringLiteral("small"), {2.0, false}},
        // A long lens far away costs a few tenths of a percent (the ends' ellipses add
        // about r / distance to the height): near enough to side-on to be held to ±1 %,
        // unless the method sees it and warns.
        {QStringLiteral("tele"), {1.0, true}},
        {QStringLiteral("above"), {std::nullopt, true}},
        {QStringLiteral("close"), {std::nullopt, true}},
    };
    const auto it = targets.find(group);
    return it == targets.end() ? GroupTarget{} : it->second;
}

QString rendered_path(const RenderedPicture &picture) {
    return QStringLiteral(KELVARA_RENDERED_DIR "/") + picture.file;
}

std::vector<RenderedPicture> rendered_pictures(QString *error) {
    QFile file(QStringLiteral(KELVARA_RENDERED_DIR "/truth.csv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return {};
    }
    const QStringList header = QString::fromUtf8(file.readLine()).trimmed().split(',');
    const auto column = [&](const char *name) { return header.indexOf(QLatin1String(name)); };
    const int file_at = column("file"), group_at = column("group"), solid_at = column("solid"),
              volume_at = column("volume"), diameter_at = column("diameter"),
              height_at = column("height"), scale_at = column("scale_px_per_unit"),
              tilt_at = column("tilt_deg"), camera_at = column("camera"),
              distance_at = column("distance"), pitch_at = column("pitch_deg");
    std::vector<RenderedPicture> pictures;
    while (!file.atEnd()) {
        const QStringList cells = QString::fromUtf8(file.readLine()).trimmed().split(',');
        if (cells.size() != header.size()) {
            *error = file.fileName() + QStringLiteral(": a row without every column");
            return {};
        }
        const bool lens = cells[camera_at] == QLatin1String("persp");
        pictures.push_back({cells[file_at], cells[group_at], cells[solid_at],
                            cells[volume_at].toDouble(), cells[diameter_at].toDouble(),
                            cells[height_at].toDouble(), cells[scale_at].toDouble(),
                            cells[tilt_at].toDouble(), lens ? cells[distance_at].toDouble() : 0,
                            lens ? cells[pitch_at].toDouble() : 0});
    }
    return pictures;
}

RenderedErrors measure_rendered(const RenderedPicture &picture) {
    const QString path = rendered_path(picture);
    const QString diameter = QStringLiteral("--diameter=") + number(picture.diameter);
    const QString object = QStringLiteral("--method=object");
    RenderedErrors e;
    const auto by_diameter = measured_row({object, diameter}, path, &e.failure);
    const auto by_scale = measured_row({object, QStringLiteral("--scale=") + number(picture.scale)},
                                       path, &e.failure);
    const auto rows = measured_row({diameter}, path, &e.failure);
    if (by_diameter) {
        e.height = real_error(*by_diameter, QStringLiteral("height_real"), picture.height);
        e.volume = real_error(*by_diameter, QStringLiteral("volume_real"), picture.volume);
        e.tilt = by_diameter->value(QStringLiteral("tilt_deg")).toDouble();
        e.warnings = joined(by_diameter->value(QStringLiteral("warnings")), QStringLiteral("; "));
        e.edges_touched =
            joined(by_diameter->value(QStringLiteral("edges_touched")), QStringLiteral(","));
    }
    if (by_scale) {
        e.scale_diameter = real_error(*by_scale, QStringLiteral("diameter_real"), picture.diameter);
        e.scale_volume = real_error(*by_scale, QStringLiteral("volume_real"), picture.volume);
    }
    if (rows)
        e.rows_volume = real_error(*rows, QStringLiteral("volume_real"), picture.volume);
    return e;
}

std::vector<std::optional<VolumeInterval>> rendered_intervals(const RenderedPicture &picture) {
    QStringList object{QStringLiteral("--method=object")};
    if (picture.camera_distance > 0)
        object << QStringLiteral("--camera-distance=") + number(picture.camera_distance)
               << QStringLiteral("--camera-pitch=") + number(picture.camera_pitch);
    std::vector<std::optional<VolumeInterval>> out;
    for (const QString &unit : {QStringLiteral("--diameter=") + number(picture.diameter),
                                QStringLiteral("--scale=") + number(picture.scale)}) {
        QString failure;
        const auto row =
            measured_row(QStringList(object) << unit, rendered_path(picture), &failure);
        const QJsonValue volume = row ? row->value(QStringLiteral("volume_real")) : QJsonValue();
        const QJsonValue u95 = row ? row->value(QStringLiteral("volume_real_u95")) : QJsonValue();
        if (!volume.isDouble() || !u95.isDouble()) {
            out.emplace_back();
            continue;
        }
        out.push_back(VolumeInterval{percent_off(volume.toDouble(), picture.volume),
                                     100 * u95.toDouble() / volume.toDouble(),
                                     !row->value(QStringLiteral("warnings")).toArray().isEmpty()});
    }
    return out;
}

} // namespace kelvara::test
