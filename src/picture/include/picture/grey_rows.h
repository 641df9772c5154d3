#pragma once

// Grey levels of some rows of a picture, by the rules of grey_levels.h, written into a
// buffer the caller keeps. The window's grey copy is made of such rows, band by band on
// every core; the batch tool converts a picture a band at a time as it is decoded and
// reuses the same buffer from picture to picture.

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
