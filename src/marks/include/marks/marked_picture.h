#pragma once

// A picture with the marks of its measurement drawn over it, as the batch tool writes
// it: plain C++, with libpng for the file.

#include "analysis/measurement.h"
#include "picture/raster.h"

#include <QByteArray>
#include <QString>

namespace kelvara {

// The picture in colour, for drawing on: a colour picture as it is (its memory shared),
// any other as a colour copy; null when there is no memory for the copy.
Raster colour_picture(const Raster &picture);

// The bytes that colour_picture() needs beyond the picture's own, for a picture of that
// form and size.
std::int64_t colour_copy_bytes(PixelForm form, int width, int height);

// Draws the marks over a colour picture: the rows method's edge pixels as the window's
// red 3 x 3 squares; the object method's outline in red, its axis dashed in blue and the
// outlines of the parts left out in orange, with lines that widen with the picture.
void draw_marks(Raster &colour, const MeasurementMarks &marks);

// A colour picture as a PNG file: 8-bit RGB, or RGBA when it has transparency. Empty,
// with why in *error, when it cannot be made.
QByteArray png_file(const Raster &colour, QString *error);

} // namespace kelvara
