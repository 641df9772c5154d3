/*
 * Measures rendered pictures whose true sizes are known and judges the errors against a target for
 * each group. The pictures and their truths come from a truth.csv; each is then given to the
 * measuring program in runs of its own, and the answers are read back as JSON. The errors, in
 * percent of the truth, are turned into a text that is empty when the target is met. A separate
 * path sets the volume's error beside the uncertainty the program states for it.
 */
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

// Signed: 103 against a truth of 100 gives 3, and 98 gives -2. The truth must not be 0.
double percent_off(double measured, double truth) {
    return 100 * (measured / truth - 1);
}

// A missing or null value gives nothing, which the judging keeps apart from an error of 0.
std::optional<double> real_error(const QJsonObject &row, const QString &key, double truth) {
    const QJsonValue v = row.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return percent_off(v.toDouble(), truth);
}

// The one row kelvara-measure gives for the picture, or nothing with the reason.
std::optional<QJsonObject> measured_row(const QString &program, const QStringList &arguments,
                                        const QString &path, QString *failure) {
    const QStringList all = QStringList(arguments) << QStringLiteral("--format=json") << path;
    const ProgramRun run = program.isEmpty() ? run_tool(all) : run_program(program, all);
    // Output that is no JSON parses to an empty array, so the check on the row count catches it as
    // well. The exit status plays no part.
    const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
    if (!run.finished || rows.size() != 1) {
        *failure = QStringLiteral("%1 %2 gave no result: %3")
                       .arg(program.isEmpty() ? QStringLiteral("kelvara-measure") : program,
                            arguments.join(' '), run.err.trimmed());
        return std::nullopt;
    }
    return rows.first().toObject();
}

// 17 significant digits bring back the very same double, so the program gets the truth without
// rounding.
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

// The percent is the largest error allowed, and the flag says that a warning is accepted in place
// of meeting it. A group without a percent has to warn. The set matters as well as the name:
// "tilted" is held to 0.5 % in the studio set but to 1 % in the scenes.
GroupTarget group_target(PictureSet set, const QString &group) {
    static const std::map<QString, GroupTarget> studio = {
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
    // The scenes taken with a lens are measured with the camera's place given, so their
    // groups hold whatever the camera.
    static const std::map<QString, GroupTarget> scenes = {
        {QStringLiteral("benign"), {0.5, false}},
        {QStringLiteral("glossy"), {1.0, false}},
        {QStringLiteral("shadowed"), {1.0, false}},
        {QStringLiteral("light_on_dark"), {1.0, false}},
        {QStringLiteral("tilted"), {1.0, false}},
        {QStringLiteral("lying"), {1.0, false}},
        {QStringLiteral("labelled"), {1.0, false}},
        {QStringLiteral("small"), {2.0, false}},
        // Through a camera's pipeline: nothing off by more than 2 % without a warning.
        {QStringLiteral("pipeline"), {2.0, true}},
        // Clear glass is no outline the method can measure: it must say so.
        {QStringLiteral("transparent"), {std::nullopt, true}},
    };
    const auto &targets = set == PictureSet::Studio ? studio : scenes;
    const auto it = targets.find(group);
    // An unknown group gets a default target, which target_missed looks for before it judges.
    return it == targets.end() ? GroupTarget{} : it->second;
}

QString rendered_path(const RenderedPicture &picture) {
    return picture.folder + QLatin1Char('/') + picture.file;
}

QString scenes_folder(const QString &name) {
    // The macro has to be a string literal, as it is joined to "/" when compiled.
    return QStringLiteral(KELVARA_SCENES_DIR "/") + name;
}

std::vector<RenderedPicture> rendered_pictures(QString *error) {
    return rendered_pictures(QStringLiteral(KELVARA_RENDERED_DIR), PictureSet::Studio, error);
}

// A failure leaves its reason in error and returns an empty list; success does not touch error, so
// the caller should pass it in empty.
std::vector<RenderedPicture> rendered_pictures(const QString &folder, PictureSet set,
                                               QString *error) {
    QFile file(folder + QStringLiteral("/truth.csv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return {};
    }
    // Columns are found by name, so their order in the file is free. Only the pipeline column is
    // checked for being absent (-1); the others are used as indexes as they are and must be in the
    // header.
    const QStringList header = QString::fromUtf8(file.readLine()).trimmed().split(',');
    const auto column = [&](const char *name) { return header.indexOf(QLatin1String(name)); };
    const int file_at = column("file"), group_at = column("group"), solid_at = column("solid"),
              volume_at = column("volume"), diameter_at = column("diameter"),
              height_at = column("height"), scale_at = column("scale_px_per_unit"),
              tilt_at = column("tilt_deg"), camera_at = column("camera"),
              distance_at = column("distance"), pitch_at = column("pitch_deg"),
              pipeline_at = column("pipeline");
    std::vector<RenderedPicture> pictures;
    while (!file.atEnd()) {
        const QStringList cells = QString::fromUtf8(file.readLine()).trimmed().split(',');
        // One short or blank row rejects the whole file, so a damaged list cannot pass as a
        // smaller one. Cells are split at every comma, so none may hold one.
        if (cells.size() != header.size()) {
            *error = file.fileName() + QStringLiteral(": a row without every column");
            return {};
        }
        // Pictures without a lens get distance and pitch 0, and a distance of 0 later means that
        // no camera arguments are passed.
        const bool lens = cells[camera_at] == QLatin1String("persp");
        // Filled by position, so the order here has to follow the members of RenderedPicture.
        pictures.push_back({cells[file_at], folder, set, cells[group_at], cells[solid_at],
                            cells[volume_at].toDouble(), cells[diameter_at].toDouble(),
                            cells[height_at].toDouble(), cells[scale_at].toDouble(),
                            cells[tilt_at].toDouble(), lens ? cells[distance_at].toDouble() : 0,
                            lens ? cells[pitch_at].toDouble() : 0,
                            pipeline_at < 0 ? QStringLiteral("clean") : cells[pipeline_at]});
    }
    if (pictures.empty())
        *error = file.fileName() + QStringLiteral(": no pictures");
    return pictures;
}

// Runs the program three times: by object with the diameter given, by object with the scale given,
// and with the diameter but no method named. The runs share one failure text, so a later failure
// replaces an earlier one, while the results of the runs that worked are still filled in.
RenderedErrors measure_rendered(const RenderedPicture &picture, const QString &program) {
    const QString path = rendered_path(picture);
    const QString diameter = QStringLiteral("--diameter=") + number(picture.diameter);
    QStringList object = {QStringLiteral("--method=object")};
    // Only scenes are told the camera's place; a studio picture taken with a lens is measured
    // without it.
    if (picture.set == PictureSet::Scenes && picture.camera_distance > 0)
        object << QStringLiteral("--camera-distance=") + number(picture.camera_distance)
               << QStringLiteral("--camera-pitch=") + number(picture.camera_pitch);
    RenderedErrors e;
    const auto by_diameter =
        measured_row(program, QStringList(object) << diameter, path, &e.failure);
    const auto by_scale = measured_row(
        program, QStringList(object) << QStringLiteral("--scale=") + number(picture.scale), path,
        &e.failure);
    const auto rows = measured_row(program, {diameter}, path, &e.failure);
    QStringList warnings;
    // Gathers from the two object runs only. A volume below zero in either unit of either run sets
    // the flag, and a warning given by both is listed once.
    for (const auto &row : {by_diameter, by_scale}) {
        if (!row)
            continue;
        for (const char *key : {"volume_px", "volume_real"}) {
            const QJsonValue v = row->value(QLatin1String(key));
            e.negative_volume |= v.isDouble() && v.toDouble() < 0;
        }
        for (const QJsonValue &w : row->value(QStringLiteral("warnings")).toArray())
            if (!warnings.contains(w.toString()))
                warnings << w.toString();
    }
    e.warnings = warnings.join(QStringLiteral("; "));
    if (by_diameter) {
        e.height = real_error(*by_diameter, QStringLiteral("height_real"), picture.height);
        e.volume = real_error(*by_diameter, QStringLiteral("volume_real"), picture.volume);
        e.tilt = by_diameter->value(QStringLiteral("tilt_deg")).toDouble();
        // Kept for each run, since the joined warnings no longer tell which run gave them and
        // target_missed judges the two separately.
        e.diameter_warned = !by_diameter->value(QStringLiteral("warnings")).toArray().isEmpty();
        e.edges_touched =
            joined(by_diameter->value(QStringLiteral("edges_touched")), QStringLiteral(","));
    }
    if (by_scale) {
        // The diameter can be checked only here, because in the other runs it is what the program
        // was given.
        e.scale_diameter = real_error(*by_scale, QStringLiteral("diameter_real"), picture.diameter);
        e.scale_volume = real_error(*by_scale, QStringLiteral("volume_real"), picture.volume);
        e.scale_warned = !by_scale->value(QStringLiteral("warnings")).toArray().isEmpty();
    }
    if (rows)
        e.rows_volume = real_error(*rows, QStringLiteral("volume_real"), picture.volume);
    return e;
}

// Gives two entries, first for the diameter and then for the scale, so a caller can tell them
// apart by position.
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
            measured_row(QString(), QStringList(object) << unit, rendered_path(picture), &failure);
        // Without a row these are null values, which the check for numbers below turns away.
        const QJsonValue volume = row ? row->value(QStringLiteral("volume_real")) : QJsonValue();
        const QJsonValue u95 = row ? row->value(QStringLiteral("volume_real_u95")) : QJsonValue();
        if (!volume.isDouble() || !u95.isDouble()) {
            // An empty entry holds the place of a run without both numbers, so the other keeps its
            // position.
            out.emplace_back();
            continue;
        }
        // The error is in percent of the true volume, the uncertainty in percent of the measured
        // one. Measured 102 with a u95 of 5.1 against a truth of 100 gives 2 and 5.
        out.push_back(VolumeInterval{percent_off(volume.toDouble(), picture.volume),
                                     100 * u95.toDouble() / volume.toDouble(),
                                     !row->value(QStringLiteral("warnings")).toArray().isEmpty()});
    }
    return out;
}

namespace {

// What misses the target in one way of giving the unit, or nothing.
std::optional<QString> run_missed(const GroupTarget &target, const std::optional<double> &error,
                                  bool warned) {
    // No volume is accepted only if the run warned and the group allows a warning instead.
    if (!error) {
        if (warned && target.warned_instead)
            return std::nullopt;
        return QStringLiteral("no volume in the unit");
    }
    const double off = std::abs(*error);
    // Comes before the group's own target, so it holds for all groups: an error of 2.5 % without a
    // warning is a miss whatever the target says.
    if (off > 2 && !warned)
        return QStringLiteral("off by more than 2 % unwarned");
    // A warned picture of such a group passes at any error, so this has to come before the percent
    // is compared.
    if (target.warned_instead && warned)
        return std::nullopt;
    // For groups that have to warn, a good result does not help: 0.1 % off without a warning is
    // still a miss.
    if (!target.percent)
        return warned ? std::nullopt : std::optional(QStringLiteral("not warned"));
    // In groups that do not take a warning instead, one excuses nothing: 0.7 % against a target of
    // 0.5 % is a miss, warned or not. An error equal to the target passes.
    if (off > *target.percent)
        return QStringLiteral("beyond ±%1 %").arg(*target.percent);
    return std::nullopt;
}

QString percent_text(const std::optional<double> &error) {
    return error ? QStringLiteral("%1 %").arg(*error, 0, 'f', 3) : QStringLiteral("none");
}

} // namespace

QString target_missed(const RenderedPicture &picture, const RenderedErrors &e) {
    // A failed run is reported alone, as the errors may then be only partly filled in.
    if (!e.failure.isEmpty())
        return e.failure;
    const GroupTarget target = group_target(picture.set, picture.group);
    // Catches a group in truth.csv that has no entry in the table, which would otherwise be judged
    // by an empty target.
    if (!target.percent && !target.warned_instead)
        return QStringLiteral("no target for group ") + picture.group;
    QStringList missed;
    if (e.negative_volume)
        missed << QStringLiteral("a negative volume");
    // Each way of giving the unit is judged with its own warning, so a warning in one run does not
    // excuse the other.
    if (const auto m = run_missed(target, e.volume, e.diameter_warned))
        missed << *m + QStringLiteral(" with --diameter");
    if (const auto m = run_missed(target, e.scale_volume, e.scale_warned))
        missed << *m + QStringLiteral(" with --scale");
    if (missed.isEmpty())
        return {};
    // The three texts go in through one arg call, so a "%1" inside a warning is not taken for a
    // place to fill.
    return missed.join(QStringLiteral(", ")) +
           QStringLiteral(": volume %1 with --diameter, %2 with --scale; warnings: \"%3\"")
               .arg(percent_text(e.volume), percent_text(e.scale_volume), e.warnings);
}

} // namespace kelvara::test
