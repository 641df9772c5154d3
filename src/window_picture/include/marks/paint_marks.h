#pragma once

// The marks of a measurement drawn over its picture, for any program that shows or
// saves them.

#include "analysis/measurement.h"

#include <QSize>

class QPainter;

namespace kelvara {

// Paints marks over a picture of that size: the rows method's edge pixels as the
// window's red squares; the object method's outline in red, its axis dashed in blue and
// the outlines of the parts left out in orange, with lines that widen with the picture.
void paint_marks(QPainter &painter, const MeasurementMarks &marks, const QSize &picture_size);

} // namespace kelvara
