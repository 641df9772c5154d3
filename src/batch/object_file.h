#pragma once

// The object method's part of kelvara-measure: its measurement of one picture and its
// marks.

#include "batch/batch.h"

#include <QImage>

namespace kelvara {

// Measures the object in picture, whose grey copy is grey, into result; when marks_path
// is not empty, writes there the picture with the sub-pixel outline and the axis in red
// and blue and the parts left out in orange.
void measure_object_file(MeasuredFile &result, const QImage &picture, const QImage &grey,
                         const BatchOptions &options, const QString &marks_path);

} // namespace kelvara
