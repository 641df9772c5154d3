#include "grey_levels.h"

namespace kelvara {

namespace {

// (n + 0.5) / 1000 with n below 2^18 is at least 0.0005 away from a whole number,
// far more than the error of a float product, so truncating it gives exactly
// n / 1000 and the loop vectorises, unlike the integer division.
inline std::uint8_t divide_by_1000(std::uint32_t n)
{
    return std::uint8_t(int((float(n) + 0.5f) * 0.001f));
}

inline std::uint32_t weighted_sum(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 299 * r + 587 * g + 114 * b + 500;
}

} // namespace

void grey_from_rgb32(const std::uint32_t *pixels, std::uint8_t *out, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        out[i] = divide_by_1000(weighted_sum((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff));
    }
}

void grey_from_argb32(const std::uint32_t *pixels, std::uint8_t *out, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const int a = int(p >> 24);
        const int r = over_white(int((p >> 16) & 0xff), a);
        const int g = over_white(int((p >> 8) & 0xff), a);
        const int b = over_white(int(p & 0xff), a);
        out[i] = std::uint8_t(grey_level(r, g, b));
    }
}

void grey_from_grey16(const std::uint16_t *pixels, std::uint8_t *out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::uint8_t(grey16_to_8(pixels[i]));
}

} // namespace kelvara
