#pragma once

// The object method's part of kelvara-measure: its measurement of one picture, given
// whole as grey levels, and its marks.

#include "batch.h"
#include "object/object_measure.h"

#include <QImage>

#include <cstdint>

namespace kelvara {

// Measures the object in grey into result (threshold, object results, real units) and
// returns the measurement, for the marks; false, with the reason in result.error, when
// the method failed.
bool measure_object_grey(const GreyView &grey, const BatchOptions &options, bool with_marks,
                         MeasuredFile &result, ObjectMeasurement *measured);

// Writes picture with the sub-pixel outline in red, the axis in blue and the parts left
// out in orange as a PNG file.
bool save_object_marks(QImage picture, const ObjectMeasurement &measured, const QString &path,
                       QString *error);

} // namespace kelvara
