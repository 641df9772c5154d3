#pragma once

#include "analysis/measurement.h"
#include "core/scan.h"
#include "picture/mark_overlay.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvara {

// The main window's state as values: what the handlers change and the controls show.
struct WindowModel {
    // The picture last loaded, null until one has loaded, and the path it came from.
    QImage picture;
    QString picture_path;
    // Its grey copy, made by the first Measure after a load and kept until the next one,
    // so that measuring again at another threshold is only the scan.
    QImage grey;
    int threshold = START_THRESHOLD;
    // Whether the user has moved the slider since the load: until then the object method
    // finds its own threshold.
    bool threshold_moved = false;
    Method method = Method::Rows;
    // The camera typed for the object method: none while its distance is empty, and
    // none, with the reason in camera_problem, while what is typed cannot be used.
    std::optional<CameraGeometry> camera;
    QString camera_problem;
    // The pixel diameter and the true diameter last parsed from their fields; 0 for none.
    std::int64_t diameter_pixels = 0;
    double diameter_units = 0;
    // The results on show, with their warnings, in full precision, and in real units
    // for the true diameter and camera typed; none while invalidated.
    std::optional<Measurement> results;
    // The marks on show over the picture: the rows method's squares, and the object
    // method's outline, axis and parts left out.
    std::shared_ptr<const MarkOverlay> marks;
    std::shared_ptr<const MeasurementMarks> object_marks;
    // A handler's failure line, shown until the next change.
    QString failure;
    // The status line's text, made anew from the above on every change.
    QString status;
};

} // namespace kelvara
