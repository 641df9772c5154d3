#pragma once

// Grey levels of some rows of a window picture, by the same rules and code as those of
// a decoded picture (raster_grey.h), so that both programs see the same levels. The
// window's grey copy is made of such rows, band by band on every core.

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kelvara {

// Writes the grey levels of rows first_row .. first_row + rows - 1 of image to out,
// row after row, stride bytes apart. Returns false, with the reason in *error, when
// the pixels cannot be converted.
bool grey_rows(const QImage &image, int first_row, int rows, std::uint8_t *out,
               std::ptrdiff_t stride, QString *error);

} // namespace kelvara
