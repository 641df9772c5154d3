#pragma once

// Grey levels of some rows of a picture, by the rules of grey_levels.h, written into a
// buffer the caller keeps. The batch tool converts a picture a band at a time as it is
// decoded; the window's grey copy is made of such rows, band by band on every core.

#include "core/scan.h"
#include "picture/raster.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kelvara {

// Rows of pixels held anywhere: a Raster's, or a window picture's.
struct PixelRows {
    const std::uint8_t *bits = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    PixelForm form = PixelForm::Invalid;
    const std::uint32_t *colour_table = nullptr; // for Mono and Indexed8
    int colours = 0;
};

PixelRows pixel_rows(const Raster &picture);

// Writes the grey levels of rows first_row .. first_row + rows - 1 to out, row after
// row, stride bytes apart. A colour index beyond the colour table is black. Returns
// false, with the reason in *error, for a form it cannot convert.
bool grey_rows(const PixelRows &picture, int first_row, int rows, std::uint8_t *out,
               std::ptrdiff_t stride, QString *error);

inline bool grey_rows(const Raster &picture, int first_row, int rows, std::uint8_t *out,
                      std::ptrdiff_t stride, QString *error) {
    return grey_rows(pixel_rows(picture), first_row, rows, out, stride, error);
}

// A Grey8 picture as the scan reads it.
GreyView grey_view(const Raster &grey);

} // namespace kelvara
