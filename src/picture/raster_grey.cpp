/*
 * Turns rows of any valid pixel form into 8-bit grey, with transparent colours laid over white.
 * pixel_rows() describes a raster by pointers and sizes, and grey_rows() converts a run of rows
 * from that description. Indexed forms go through a table of greys worked out once a call, while
 * the other forms are converted straight from their samples.
 */
#include "picture/raster_grey.h"

#include "core/grey_levels.h"

#include <array>
#include <cstring>

namespace kelvara {

namespace {

int grey_of(std::uint32_t colour) {
    const int a = int(colour >> 24), r = int(colour >> 16 & 0xff), g = int(colour >> 8 & 0xff),
              b = int(colour & 0xff);
    if (a == 255)
        return grey_level(r, g, b);
    return grey_level(over_white(r, a), over_white(g, a), over_white(b, a));
}

// Entries past the picture's own colours stay 0, so an index beyond its table comes out black and
// the table is never read out of bounds.
std::array<std::uint8_t, 256> grey_table(const PixelRows &picture) {
    std::array<std::uint8_t, 256> levels{};
    for (int i = 0; i < 256 && i < picture.colours; ++i)
        levels[std::size_t(i)] = std::uint8_t(grey_of(picture.colour_table[i]));
    return levels;
}

// As 16-bit colour is made 8-bit for display: each channel rounded to the nearest of 256.
int eight_bits(std::uint16_t level) {
    // Subtracting the high part makes this a rounded division by 257: 128 gives 0, 129 gives 1,
    // and 65535 gives 255, where the plain shift would give 256.
    return (level + 128 - ((level + 128) >> 8)) >> 8;
}

void grey_of_rgba64(const std::uint16_t *in, std::uint8_t *out, int width, bool alpha) {
    for (int x = 0; x < width; ++x, in += 4) {
        // Without alpha the fourth word is ignored and the pixel counts as opaque.
        const std::uint32_t colour = argb(eight_bits(in[0]), eight_bits(in[1]), eight_bits(in[2]),
                                          alpha ? eight_bits(in[3]) : 255);
        out[x] = std::uint8_t(grey_of(colour));
    }
}

} // namespace

// The result borrows the raster's pixels and colour table, so it holds only while the raster lives
// and its table isn't changed.
PixelRows pixel_rows(const Raster &picture) {
    return {picture.bits(),
            picture.stride(),
            picture.width(),
            picture.height(),
            picture.form(),
            picture.colour_table.data(),
            int(picture.colour_table.size())};
}

// The caller must keep first_row and rows inside the picture, as nothing here checks them. out
// receives first_row as its own first row, and stride is that of the output.
bool grey_rows(const PixelRows &picture, int first_row, int rows, std::uint8_t *out,
               std::ptrdiff_t stride, QString *error) {
    const int width = picture.width;
    const bool indexed = picture.form == PixelForm::Mono || picture.form == PixelForm::Indexed8;
    const std::array<std::uint8_t, 256> levels =
        indexed ? grey_table(picture) : std::array<std::uint8_t, 256>{};
    for (int y = 0; y < rows; ++y, out += stride) {
        const std::uint8_t *in = picture.bits + std::ptrdiff_t(first_row + y) * picture.stride;
        switch (picture.form) {
        case PixelForm::Grey8:
            std::memcpy(out, in, std::size_t(width));
            break;
        case PixelForm::Grey16:
            grey_from_grey16(reinterpret_cast<const std::uint16_t *>(in), out, width);
            break;
        case PixelForm::Rgb24:
            for (int x = 0; x < width; ++x, in += 3)
                out[x] = std::uint8_t(grey_level(in[0], in[1], in[2]));
            break;
        case PixelForm::Rgb32:
            grey_from_rgb32(reinterpret_cast<const std::uint32_t *>(in), out, width);
            break;
        case PixelForm::Argb32:
            grey_from_argb32(reinterpret_cast<const std::uint32_t *>(in), out, width);
            break;
        case PixelForm::Rgbx64:
        case PixelForm::Rgba64:
            grey_of_rgba64(reinterpret_cast<const std::uint16_t *>(in), out, width,
                           picture.form == PixelForm::Rgba64);
            break;
        case PixelForm::Indexed8:
            for (int x = 0; x < width; ++x)
                out[x] = levels[in[x]];
            break;
        case PixelForm::Mono:
            // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1.
            for (int x = 0; x < width; ++x)
                out[x] = levels[(in[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        // The only case that fails, and the only one that writes *error.
        case PixelForm::Invalid:
            *error = QStringLiteral("cannot convert the pixels of row %1").arg(first_row + y);
            return false;
        }
    }
    return true;
}

GreyView grey_view(const Raster &grey) {
    return {grey.bits(), grey.width(), grey.height(), grey.stride()};
}

} // namespace kelvara
