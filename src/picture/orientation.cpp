/*
 * Finds the EXIF orientation in a picture's undecoded bytes, and rewrites decoded pixels so that
 * the picture stands upright. picture_orientation tells the container by its first bytes; for a
 * JPEG, PNG or WebP a walk steps from one length-prefixed block to the next until it meets EXIF
 * data, while a TIFF is itself the structure to read. What is found goes through from_exif and
 * valid, and a walk that finds nothing gives 1, so callers get a usable value without an error
 * path. turn_upright shares no state with this: it takes the orientation as a number and copies
 * pixel by pixel.
 */
#include "picture/orientation.h"

#include "tiff_fields.h"

#include <cstring>

namespace kelvara {

namespace {

constexpr int ORIENTATION_TAG = 274;

// The size is passed because several of the signatures contain zero bytes, where a C string would
// end. Too few bytes left at that place count as no match.
bool starts_with(const QByteArray &bytes, qsizetype at, const char *start, qsizetype size) {
    return at >= 0 && bytes.size() - at >= size &&
           std::memcmp(bytes.constData() + at, start, std::size_t(size)) == 0;
}

// Does not check bounds: the caller makes sure that four bytes lie at that place, as the loop
// conditions of the walks do.
quint32 be32(const QByteArray &b, qsizetype at) {
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint32 le32(const QByteArray &b, qsizetype at) {
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

int valid(std::optional<quint32> value) {
    return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

int from_exif(const QByteArray &bytes, qsizetype at, qsizetype size) {
    return valid(
        tiff::first_directory_value(bytes.constData() + at, std::size_t(size), ORIENTATION_TAG));
}

// The segments before the first scan; the first APP1 that holds EXIF data counts.
int jpeg_orientation(const QByteArray &bytes) {
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (std::uint8_t(bytes[at]) != 0xFF)
            return 1;
        const int marker = std::uint8_t(bytes[at + 1]);
        // A marker may be preceded by any number of 0xFF fill bytes, so step on by one byte until
        // the marker's code follows.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return 1;
        // The length counts its own two bytes but not the marker's, so less than 2 is malformed
        // and the next segment lies at 2 + length: from 2, a length of 16 leads to 20.
        const qsizetype length = std::uint8_t(bytes[at + 2]) << 8 | std::uint8_t(bytes[at + 3]);
        if (length < 2)
            return 1;
        if (marker == 0xE1 && starts_with(bytes, at + 4, "Exif\0\0", 6)) {
            // The TIFF structure follows the marker (2), the length (2) and the prefix (6). With
            // the segment at 2 and a length of 40 it runs from 12 to 44; the end is clipped to the
            // bytes at hand.
            const qsizetype start = at + 10, end = std::min(at + 2 + length, bytes.size());
            return start < end ? from_exif(bytes, start, end - start) : 1;
        }
        at += 2 + length;
    }
    return 1;
}

// The eXIf chunk lies before the pixel data.
int png_orientation(const QByteArray &bytes) {
    for (qsizetype at = 8; at + 8 <= bytes.size();) {
        // Held in 64 bits, so that a length of 2^31 or more stays positive in the comparison
        // below.
        const qint64 length = be32(bytes, at);
        if (length > bytes.size() - at - 8 || starts_with(bytes, at + 4, "IDAT", 4) ||
            starts_with(bytes, at + 4, "IEND", 4))
            return 1;
        if (starts_with(bytes, at + 4, "eXIf", 4))
            return from_exif(bytes, at + 8, qsizetype(length));
        // Length, type and checksum take 4 bytes each around the data.
        at += 12 + qsizetype(length);
    }
    return 1;
}

// RIFF chunks after the form's name, each padded to an even length. Some writers put
// "Exif\0\0" before the TIFF structure, as in a JPEG.
int webp_orientation(const QByteArray &bytes) {
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        // Here the name comes before the length, which is little-endian, the reverse of a PNG
        // chunk on both counts.
        const qint64 length = le32(bytes, at + 4);
        if (length > bytes.size() - at - 8)
            return 1;
        if (starts_with(bytes, at, "EXIF", 4)) {
            const qsizetype skip = starts_with(bytes, at + 8, "Exif\0\0", 6) ? 6 : 0;
            return length > skip ? from_exif(bytes, at + 8 + skip, qsizetype(length) - skip) : 1;
        }
        // An odd length is followed by a padding byte that it does not count: a chunk of 5 bytes
        // takes 8 + 5 + 1 = 14.
        at += 8 + qsizetype(length) + (length & 1);
    }
    return 1;
}

} // namespace

int picture_orientation(const QByteArray &bytes) {
    if (starts_with(bytes, 0, "\xff\xd8", 2))
        return jpeg_orientation(bytes);
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n", 8))
        return png_orientation(bytes);
    if (starts_with(bytes, 0, "RIFF", 4) && starts_with(bytes, 8, "WEBP", 4))
        return webp_orientation(bytes);
    if (starts_with(bytes, 0, "II*\0", 4) || starts_with(bytes, 0, "MM\0*", 4))
        return from_exif(bytes, 0, bytes.size());
    return 1;
}

// Copies whole bytes, so pixels smaller than a byte must be widened first, and in and out must not
// overlap. Orientation 1, or a value outside 1 to 8, gives a plain copy.
void turn_upright(const std::uint8_t *in, std::ptrdiff_t stride, int width, int height,
                  int pixel_bytes, int orientation, std::uint8_t *out, std::ptrdiff_t out_stride) {
    const bool sideways = turns_sideways(orientation);
    const int out_width = sideways ? height : width, out_height = sideways ? width : height;
    const std::size_t size = std::size_t(pixel_bytes);
    // For each upright pixel (u, v), the stored pixel it shows: its place at (0, 0) and
    // the steps from it as u and v grow, in bytes.
    std::ptrdiff_t origin = 0, along_u = pixel_bytes, along_v = stride;
    const std::ptrdiff_t right = std::ptrdiff_t(width - 1) * pixel_bytes;
    const std::ptrdiff_t bottom = std::ptrdiff_t(height - 1) * stride;
    switch (orientation) {
    case 2:
        origin = right, along_u = -pixel_bytes;
        break;
    case 3:
        origin = right + bottom, along_u = -pixel_bytes, along_v = -stride;
        break;
    case 4:
        origin = bottom, along_v = -stride;
        break;
    case 5:
        along_u = stride, along_v = pixel_bytes;
        break;
    // A quarter turn clockwise: the stored left column, read from the bottom up, becomes the top
    // row. For 3 x 2 pixels of one byte with a stride of 4, origin is 4, along_u -4 and along_v 1,
    // so the upright rows take the bytes 4, 0, then 5, 1, then 6, 2.
    case 6:
        origin = bottom, along_u = -stride, along_v = pixel_bytes;
        break;
    case 7:
        origin = right + bottom, along_u = -stride, along_v = -pixel_bytes;
        break;
    case 8:
        origin = right, along_u = stride, along_v = -pixel_bytes;
        break;
    default:
        break;
    }
    for (int v = 0; v < out_height; ++v) {
        const std::uint8_t *from = in + origin + std::ptrdiff_t(v) * along_v;
        std::uint8_t *to = out + std::ptrdiff_t(v) * out_stride;
        for (int u = 0; u < out_width; ++u, from += along_u, to += pixel_bytes)
            std::memcpy(to, from, size);
    }
}

} // namespace kelvara
