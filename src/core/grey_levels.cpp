#include "core/grey_levels.h"

#include "sse2.h"

namespace kelvara {

namespace {

// (n + 0.5) / 1000 with n below 2^18 is at least 0.0005 away from a whole number,
// far more than the error of a float product, so truncating it gives exactly
// n / 1000 and the loop vectorises, unlike the integer division.
inline std::uint8_t divide_by_1000(std::uint32_t n) {
    return std::uint8_t(int((float(n) + 0.5f) * 0.001f));
}

inline std::uint32_t weighted_sum(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 299 * r + 587 * g + 114 * b + 500;
}

} // namespace

#ifdef KELVARA_SSE2
namespace {

// 299 R + 587 G + 114 B + 500 of four 0xAARRGGBB pixels.
inline __m128i weighted_sums4(__m128i pixels) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(114, 587, 299, 0, 114, 587, 299, 0);
    // Per pixel, one lane holds 114 B + 587 G and the next 299 R.
    const __m128 low = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights));
    const __m128 high = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights));
    const __m128i blue_green = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i red = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(_mm_add_epi32(blue_green, red), _mm_set1_epi32(500));
}

// The same division as divide_by_1000(), four at a time.
inline __m128i divide4_by_1000(__m128i sums) {
    const __m128 quotient =
        _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(0.5f)), _mm_set1_ps(0.001f));
    return _mm_cvttps_epi32(quotient);
}

inline __m128i grey_of4(const std::uint32_t *pixels) {
    return divide4_by_1000(
        weighted_sums4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels))));
}

} // namespace
#endif

void grey_from_rgb32(const std::uint32_t *__restrict pixels, std::uint8_t *__restrict out,
                     int count) {
    int i = 0;
#ifdef KELVARA_SSE2
    for (; i + 16 <= count; i += 16) {
        const __m128i first = _mm_packs_epi32(grey_of4(pixels + i), grey_of4(pixels + i + 4));
        const __m128i second = _mm_packs_epi32(grey_of4(pixels + i + 8), grey_of4(pixels + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(first, second));
    }
#endif
    for (; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        out[i] = divide_by_1000(weighted_sum((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff));
    }
}

void grey_from_argb32(const std::uint32_t *pixels, std::uint8_t *out, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const int a = int(p >> 24);
        const int r = over_white(int((p >> 16) & 0xff), a);
        const int g = over_white(int((p >> 8) & 0xff), a);
        const int b = over_white(int(p & 0xff), a);
        out[i] = std::uint8_t(grey_level(r, g, b));
    }
}

void grey_from_grey16(const std::uint16_t *pixels, std::uint8_t *out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = std::uint8_t(grey16_to_8(pixels[i]));
}

} // namespace kelvara
