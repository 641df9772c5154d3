#pragma once

// Grey levels of colour pixels, fixed so that the same file gives the same grey copy
// on every machine: BT.601 weights in integer arithmetic, and a pixel with
// transparency of its own laid over white first, since that is how it looks.

#include <cstdint>

namespace kelvara {

constexpr int grey_level(int r, int g, int b) {
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

constexpr int over_white(int channel, int alpha) {
    return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
}

constexpr int grey16_to_8(int level16) {
    return (level16 + 128) / 257;
}

// Rows of Qt's 0xAARRGGBB pixels; the first ignores the alpha byte, the second takes
// it as non-premultiplied opacity.
void grey_from_rgb32(const std::uint32_t *__restrict pixels, std::uint8_t *__restrict out,
                     int count);
void grey_from_argb32(const std::uint32_t *pixels, std::uint8_t *out, int count);
void grey_from_grey16(const std::uint16_t *pixels, std::uint8_t *out, int count);

} // namespace kelvara
