// The status line: made anew from the window's model on every change, so that it tells
// only what holds now.

#include "app/kelvara.h"

#include "widgets/status_line.h"

#include <QStringList>

namespace kelvara {

namespace {

QString parts_left_out_text(const ObjectMeasurement &object) {
    if (object.parts_left_out == 0)
        return QStringLiteral("No parts left out.");
    if (object.parts_left_out == 1)
        return QStringLiteral("1 part left out, %1 pixels.").arg(object.left_out_area);
    return QStringLiteral("%1 parts left out, %2 pixels in all.")
        .arg(object.parts_left_out)
        .arg(object.left_out_area);
}

// The measurement's warnings as it words them, in the batch tool's order and form.
QString warnings_text(const std::vector<std::string> &warnings) {
    if (warnings.empty())
        return QStringLiteral("No warnings.");
    QStringList all;
    for (const std::string &warning : warnings)
        all << QString::fromStdString(warning);
    return QStringLiteral("Warning: %1.").arg(all.join(QStringLiteral("; ")));
}

// After the object method: its doubts, what it left out and the level it used, which
// the slider does not show until the user moves it. After the rows method: its doubts,
// and nothing when it has none.
QString results_text(const Measurement &measured) {
    if (!measured.object)
        return measured.warnings.empty() ? QString() : warnings_text(measured.warnings);
    return QStringLiteral("%1 %2 Threshold %3 on the evened picture.")
        .arg(warnings_text(measured.warnings), parts_left_out_text(*measured.object))
        .arg(measured.threshold);
}

} // namespace

QString Kelvara::camera_failure_line() const {
    if (model_.camera_problem.isEmpty() || !model_.results || !model_.results->object ||
        !(diameter_pixels_value > 0 && diameter_units_value > 0))
        return {};
    return QStringLiteral("Kelvara: no real results: %1").arg(model_.camera_problem);
}

void Kelvara::refresh_status() {
    QStringList parts;
    if (!model_.failure.isEmpty())
        parts << model_.failure;
    if (model_.results)
        parts << results_text(*model_.results);
    parts << camera_failure_line();
    parts.removeAll(QString());
    model_.status = parts.join(QLatin1Char(' '));
    status_line->set_full_text(model_.status);
}

} // namespace kelvara
