#pragma once

// A decoded picture in memory, as the decoders write it: rows of pixels in one of a few
// forms, with what the file holds beside its pixels. Plain C++, so that a program can
// decode and measure pictures without a graphics library; the window shows the same
// memory (see the window's picture adapter).

#include "core/light_curve.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kelvara {

// The pixel forms, each laid out as the like-named form of Qt's images: Mono is 1 bit a
// pixel, the first pixel in the highest bit; Indexed8 a byte of index into the colour
// table; Rgb24 three bytes R, G, B; Rgb32 and Argb32 a native 32-bit word 0xAARRGGBB,
// the alpha of Rgb32 0xff and that of Argb32 not premultiplied; Rgbx64 and Rgba64 four
// native 16-bit words R, G, B and A, the A of Rgbx64 0xffff.
enum class PixelForm {
    Invalid,
    Mono,
    Indexed8,
    Grey8,
    Grey16,
    Rgb24,
    Rgb32,
    Argb32,
    Rgbx64,
    Rgba64
};

int bits_per_pixel(PixelForm form);

// 0xAARRGGBB, as the colour table holds colours.
constexpr std::uint32_t argb(int r, int g, int b, int a = 255) {
    return std::uint32_t(a & 0xff) << 24 | std::uint32_t(r & 0xff) << 16 |
           std::uint32_t(g & 0xff) << 8 | std::uint32_t(b & 0xff);
}

// What a file declares about its colours: an ICC profile, or that it is sRGB, or a gamma
// with the primaries and white point (x, y of white, red, green, blue). None of them: the
// file declares nothing.
struct ColourDeclaration {
    QByteArray icc_profile;
    QString icc_name;
    bool srgb = false;
    double file_gamma = 0; // as a PNG's gAMA chunk gives it: 1 over the exponent
    double chromaticities[8] = {};
    bool has_chromaticities = false;

    bool declared() const { return !icc_profile.isEmpty() || srgb || file_gamma > 0; }
};

class Raster {
public:
    Raster() = default;
    // A picture of that size and form, its pixels not set; null when its memory cannot
    // be had. Rows are stride bytes apart, a multiple of 4.
    Raster(int width, int height, PixelForm form);

    bool is_null() const { return !pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    PixelForm form() const { return form_; }
    std::ptrdiff_t stride() const { return stride_; }
    std::int64_t size_in_bytes() const { return std::int64_t(stride_) * height_; }
    bool has_alpha() const;

    std::uint8_t *row(int y) { return pixels_.get() + std::ptrdiff_t(y) * stride_; }
    const std::uint8_t *row(int y) const { return pixels_.get() + std::ptrdiff_t(y) * stride_; }
    std::uint8_t *bits() { return pixels_.get(); }
    const std::uint8_t *bits() const { return pixels_.get(); }
    void fill(std::uint8_t byte);
    // The memory itself, shared: whoever holds it keeps it.
    std::shared_ptr<std::uint8_t[]> shared_bits() const { return pixels_; }

    std::vector<std::uint32_t> colour_table; // for Mono and Indexed8
    ColourDeclaration colours;
    QList<std::pair<QString, QString>> texts; // in the file's order
    int dots_per_metre_x = 0;                 // 0: the file gives none
    int dots_per_metre_y = 0;
    int offset_x = 0;
    int offset_y = 0;

private:
    int width_ = 0;
    int height_ = 0;
    PixelForm form_ = PixelForm::Invalid;
    std::ptrdiff_t stride_ = 0;
    std::shared_ptr<std::uint8_t[]> pixels_;
};

// How the levels of a picture with these declarations encode light: linear or a gamma
// where a profile or the gamma declares one, the sRGB curve for sRGB, for none and for
// any other curve.
LightCurve light_curve_of(const ColourDeclaration &colours);

} // namespace kelvara
