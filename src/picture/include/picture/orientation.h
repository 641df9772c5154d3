#pragma once

// How a picture is turned to stand upright, as its file's EXIF data says: the
// orientation values 1 to 8, 1 for a picture stored upright (and for one that says
// nothing). Phone cameras store a picture as the sensor read it and record how it was
// held.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace kelvara {

// The EXIF orientation of the picture held in bytes: from a JPEG's APP1 segment, a
// TIFF's first directory, a PNG's eXIf chunk or a WebP's EXIF chunk. 1 when the file
// gives none, or a value outside 1 to 8.
int picture_orientation(const QByteArray &bytes);

// Whether turning upright swaps the picture's width and height (orientations 5 to 8).
constexpr bool turns_sideways(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Writes the upright picture of a stored one of width x height pixels, each of
// pixel_bytes bytes, rows stride bytes apart; out takes the upright picture's rows
// out_stride bytes apart, its width the stored height when turns_sideways().
void turn_upright(const std::uint8_t *in, std::ptrdiff_t stride, int width, int height,
                  int pixel_bytes, int orientation, std::uint8_t *out, std::ptrdiff_t out_stride);

} // namespace kelvara
