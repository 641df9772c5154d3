/*
 * Allocates a picture's pixels, answers questions about their form, and works out from a file's
 * colour declarations how its levels relate to light. A raster either gets its pixels together
 * with its size and form, or stays without all of them. For the light curve, an ICC profile is
 * searched for its tone curve, which counts only if it is a pure power. A declared sRGB space
 * comes next, and a plain gamma value last.
 */
#include "picture/raster.h"

#include <cmath>
#include <cstring>
#include <new>

namespace kelvara {

int bits_per_pixel(PixelForm form) {
    switch (form) {
    case PixelForm::Mono:
        return 1;
    case PixelForm::Indexed8:
    case PixelForm::Grey8:
        return 8;
    case PixelForm::Grey16:
        return 16;
    case PixelForm::Rgb24:
        return 24;
    case PixelForm::Rgb32:
    case PixelForm::Argb32:
        return 32;
    case PixelForm::Rgbx64:
    case PixelForm::Rgba64:
        return 64;
    case PixelForm::Invalid:
        break;
    }
    return 0;
}

Raster::Raster(int width, int height, PixelForm form) {
    if (width <= 0 || height <= 0 || form == PixelForm::Invalid)
        return;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of Rgb24 are 120 bits and take 16 bytes.
    const std::int64_t row_bytes = (std::int64_t(width) * bits_per_pixel(form) + 31) / 32 * 4;
    const std::int64_t bytes = row_bytes * height;
    if (bytes / height != row_bytes || bytes > std::int64_t(PTRDIFF_MAX / 2))
        return;
    // A failed allocation gives null here instead of throwing. The bytes are not cleared, so a
    // decoder must write or fill them.
    pixels_.reset(new (std::nothrow) std::uint8_t[std::size_t(bytes)]);
    if (!pixels_)
        return;
    width_ = width;
    height_ = height;
    form_ = form;
    stride_ = std::ptrdiff_t(row_bytes);
}

bool Raster::has_alpha() const {
    switch (form_) {
    case PixelForm::Argb32:
    case PixelForm::Rgba64:
        return true;
    case PixelForm::Mono:
    case PixelForm::Indexed8:
        // One entry that isn't opaque is enough, whether or not a pixel uses it.
        for (std::uint32_t colour : colour_table)
            if (colour >> 24 != 0xff)
                return true;
        return false;
    default:
        return false;
    }
}

void Raster::fill(std::uint8_t byte) {
    if (pixels_)
        std::memset(pixels_.get(), byte, std::size_t(size_in_bytes()));
}

namespace {

std::uint32_t be32(const QByteArray &b, qsizetype at) {
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The tone curve of a profile's tag: the bytes of its 'curv' or 'para' element.
QByteArray icc_tag(const QByteArray &profile, const char *signature) {
    // The header of 128 bytes and the tag count of 4 come before the first 12-byte entry.
    if (profile.size() < 132)
        return {};
    const std::uint32_t count = be32(profile, 128);
    for (std::uint32_t i = 0; i < count && 132 + 12 * qsizetype(i) + 12 <= profile.size(); ++i) {
        const qsizetype entry = 132 + 12 * qsizetype(i);
        if (std::memcmp(profile.constData() + entry, signature, 4) != 0)
            continue;
        const std::uint32_t at = be32(profile, entry + 4), size = be32(profile, entry + 8);
        // Comparing size with what is left after at avoids the sum at + size, which could wrap in
        // 32 bits.
        if (at > std::uint32_t(profile.size()) || size > std::uint32_t(profile.size()) - at)
            return {};
        return profile.mid(qsizetype(at), qsizetype(size));
    }
    return {};
}

// A curve that is a pure power, as an exponent; 0 for any other.
double curve_exponent(const QByteArray &curve) {
    if (curve.size() >= 12 && curve.startsWith("curv")) {
        const std::uint32_t entries = be32(curve, 8);
        if (entries == 0)
            return 1;
        // A single entry is an exponent in 256ths: 0x0233 is 563 / 256, about 2.2.
        if (entries == 1 && curve.size() >= 14)
            return (std::uint8_t(curve[12]) << 8 | std::uint8_t(curve[13])) / 256.0;
    }
    // Only function type 0 is a bare power; its exponent is a signed number in 65536ths.
    if (curve.size() >= 16 && curve.startsWith("para") && curve[8] == 0 && curve[9] == 0)
        return double(std::int32_t(be32(curve, 12))) / 65536.0;
    return 0;
}

} // namespace

LightCurve light_curve_of(const ColourDeclaration &colours) {
    if (!colours.icc_profile.isEmpty()) {
        const QByteArray grey = icc_tag(colours.icc_profile, "kTRC");
        const QByteArray red = grey.isEmpty() ? icc_tag(colours.icc_profile, "rTRC") : grey;
        // Colour counts as one curve only if all three tags hold identical bytes. Three missing
        // tags also compare equal, but the empty curve then gives exponent 0.
        const bool one_curve = !grey.isEmpty() || (red == icc_tag(colours.icc_profile, "gTRC") &&
                                                   red == icc_tag(colours.icc_profile, "bTRC"));
        const double exponent = one_curve ? curve_exponent(red) : 0;
        if (std::isfinite(exponent) && exponent > 0)
            return {false, exponent};
        // A profile without a usable power ends the matter: the sRGB flag and the gamma are not
        // consulted.
        return {};
    }
    if (colours.srgb)
        return {};
    // The exponent is the inverse of the file's gamma: 0.5 gives 2. A gamma so small that its
    // inverse is infinite is ignored.
    if (colours.file_gamma > 0 && std::isfinite(1 / colours.file_gamma))
        return {false, 1 / colours.file_gamma};
    return {};
}

} // namespace kelvara
