// BMP pictures, read by the program itself: colour indexes of 1, 4 and 8 bits (plain or
// run-length coded), and colour of 16, 24 and 32 bits (plain or by bit masks). Rows
// bottom-up, or top-down when the height is negative. The file's size has been checked
// against its header already (see cut_short.h); pixels that run-length codes leave
// unset are those of colour index 0.

#include "whole_decoders.h"

#include <bit>
#include <cstring>

namespace kelvara::whole {

namespace {

// The values match the number read_header() takes from byte 30 of the file, so they can't be
// renumbered; one not listed here, such as 4, is refused there.
enum Compression { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHABITFIELDS = 6 };

struct Mask {
    std::uint32_t bits = 0;

    // Scales the channel to 0..255, rounded to nearest by adding half of the mask's top value.
    // With mask 0x7c00 the shift is 10 and top is 31, so a channel of 16 gives (16 * 255 + 15) /
    // 31 = 132, and 31 gives 255.
    int value(std::uint32_t pixel) const {
        // An absent mask reads as full, which makes a pixel without alpha opaque. It also keeps
        // the shift by 32 and the division by 0 below from happening.
        if (bits == 0)
            return 255;
        const int shift = std::countr_zero(bits);
        const std::uint32_t top = bits >> shift;
        const std::uint32_t v = (pixel & bits) >> shift;
        return int((v * 255 + top / 2) / top);
    }
};

// Keeps a reference to the file's bytes, which must outlive it. read_header() has to succeed
// before form() or read_pixels() means anything, since both go by the fields it fills.
struct Bmp {
    const QByteArray &bytes;
    const std::uint8_t *data;
    qint64 size;
    qint64 pixels_at = 0;
    int width = 0;
    int height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = RGB;
    Mask red, green, blue, alpha;
    std::vector<std::uint32_t> palette;
    QString fault;

    explicit Bmp(const QByteArray &b)
        : bytes(b)
        , data(reinterpret_cast<const std::uint8_t *>(b.constData()))
        , size(b.size()) {}

    // Little-endian whatever the machine. Past the end it gives 0 instead of reading there, so a
    // short header shows up as zero fields for read_header() to judge.
    std::uint32_t u32(qint64 at) const {
        if (at < 0 || at + 4 > size)
            return 0;
        const std::uint8_t *p = data + at;
        return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::uint16_t u16(qint64 at) const {
        if (at < 0 || at + 2 > size)
            return 0;
        return std::uint16_t(data[at] | data[at + 1] << 8);
    }

    bool read_header();
    PixelForm form() const {
        if (bits <= 8)
            return PixelForm::Indexed8;
        return alpha.bits ? PixelForm::Argb32 : PixelForm::Rgb32;
    }
    bool read_pixels(Raster &picture) const;

private:
    bool fail(const QString &why) {
        fault = damaged_text(why);
        return false;
    }
    void read_palette(qint64 at, int entry_bytes, int count);
    void plain_rows(Raster &picture) const;
    bool run_lengths(Raster &picture) const;
    int row_of(int y) const { return top_down ? y : height - 1 - y; }
};

bool Bmp::read_header() {
    if (bytes.size() < 26 || !bytes.startsWith("BM"))
        return fail(QStringLiteral("its header is cut"));
    pixels_at = u32(10);
    const std::uint32_t info = u32(14);
    // The 12-byte header has unsigned 16-bit sizes, no compression field and palette entries of
    // three bytes; compression keeps its default RGB and the rows are bottom-up.
    if (info == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
        read_palette(14 + 12, 3, bits <= 8 ? 1 << bits : 0);
    } else if (info >= 40 && 14 + qint64(info) <= bytes.size()) {
        width = qint32(u32(18));
        const qint32 h = qint32(u32(22));
        top_down = h < 0;
        // INT32_MIN has no positive counterpart in an int; as 0 it is refused by the size check
        // below.
        height = h == INT32_MIN ? 0 : std::abs(h);
        bits = u16(28);
        compression = u32(30);
        const std::uint32_t used = u32(46);
        qint64 masks_at = 14 + 40;
        // The masks start at byte 54 either way: inside a longer header, or straight after one of
        // 40 bytes. In the second case they push the palette back by 12 or 16 bytes.
        if (info >= 52 || compression == BITFIELDS || compression == ALPHABITFIELDS) {
            red.bits = u32(masks_at);
            green.bits = u32(masks_at + 4);
            blue.bits = u32(masks_at + 8);
            if (info >= 56 || compression == ALPHABITFIELDS)
                alpha.bits = u32(masks_at + 12);
        }
        qint64 palette_at = 14 + qint64(info);
        if (info == 40 && compression == BITFIELDS)
            palette_at += 12;
        else if (info == 40 && compression == ALPHABITFIELDS)
            palette_at += 16;
        // A count of 0 stands for the full palette, 16 entries at 4 bits. The limit is applied
        // before the cast, so a huge count can't turn negative.
        if (bits <= 8)
            read_palette(palette_at, 4, used ? int(std::min<std::uint32_t>(used, 256)) : 1 << bits);
    } else {
        return fail(QStringLiteral("its header is of no size the program reads"));
    }
    if (width <= 0 || height <= 0)
        return fail(QStringLiteral("its header gives no size"));
    // plain_rows() divides by the bits and by what they give per byte, so it relies on other
    // depths, 0 among them, being turned away here.
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    const bool plain = compression == RGB && (indexed || bits == 16 || bits == 24 || bits == 32);
    const bool masked =
        (compression == BITFIELDS || compression == ALPHABITFIELDS) && (bits == 16 || bits == 32);
    const bool coded = (compression == RLE8 && bits == 8) || (compression == RLE4 && bits == 4);
    if (!plain && !masked && !coded)
        return fail(
            QStringLiteral("%1 bits a pixel, compression %2, which the program does not read")
                .arg(bits)
                .arg(compression));
    if (compression == RGB && bits == 16) {
        red.bits = 0x7c00;
        green.bits = 0x03e0;
        blue.bits = 0x001f;
    } else if (compression == RGB && bits > 16) {
        red.bits = 0xff0000;
        green.bits = 0x00ff00;
        blue.bits = 0x0000ff;
        // A longer header may have filled this in even for plain colour. Cleared, it makes form()
        // choose Rgb32.
        alpha.bits = 0;
    }
    if (pixels_at <= 0 || pixels_at > bytes.size())
        return fail(QStringLiteral("its pixels lie outside the file"));
    return true;
}

void Bmp::read_palette(qint64 at, int entry_bytes, int count) {
    // At least one entry for each index the depth can hold, black until read: with 10 entries
    // given at 4 bits, indexes 10 to 15 stay black. The limit of 8 matters for a 12-byte header,
    // which comes here with deeper colour too.
    palette.assign(std::size_t(std::max(count, 1 << std::min(bits, 8))), argb(0, 0, 0));
    for (int i = 0; i < count && at + entry_bytes * (i + 1) <= bytes.size(); ++i) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData() + at) +
                        qint64(i) * entry_bytes;
        palette[std::size_t(i)] = argb(p[2], p[1], p[0]);
    }
}

void Bmp::plain_rows(Raster &picture) const {
    // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 32 * 4
    // gives 16. The 64-bit width keeps the product from overflowing.
    const qint64 stride = (qint64(width) * bits + 31) / 32 * 4;
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *in = data + pixels_at + qint64(y) * stride;
        std::uint8_t *row = picture.row(row_of(y));
        if (bits <= 8) {
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 is in byte 1 with a
            // shift of 8 - 4 * 2 = 0, its low half.
            const int per_byte = 8 / bits, top = (1 << bits) - 1;
            for (int x = 0; x < width; ++x)
                row[x] = std::uint8_t(in[x / per_byte] >> (8 - bits * (x % per_byte + 1)) & top);
            continue;
        }
        auto *out = reinterpret_cast<std::uint32_t *>(row);
        const int pixel_bytes = bits / 8;
        if (compression == RGB && pixel_bytes >= 3) {
            for (int x = 0; x < width; ++x, in += pixel_bytes)
                out[x] = argb(in[2], in[1], in[0]);
            continue;
        }
        for (int x = 0; x < width; ++x, in += pixel_bytes) {
            std::uint32_t p = in[0] | std::uint32_t(in[1]) << 8;
            if (pixel_bytes >= 3)
                p |= std::uint32_t(in[2]) << 16;
            if (pixel_bytes == 4)
                p |= std::uint32_t(in[3]) << 24;
            out[x] = argb(red.value(p), green.value(p), blue.value(p), alpha.value(p));
        }
    }
}

// Runs of one index, literal runs, and the codes for the end of a row, of the picture,
// and a jump.
bool Bmp::run_lengths(Raster &picture) const {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    qint64 at = pixels_at;
    const qint64 end = bytes.size();
    int x = 0, y = 0;
    const bool four = compression == RLE4;
    // Pixels beyond the row are dropped but still counted, so an overlong run doesn't wrap into
    // the next row.
    auto put = [&](int index) {
        if (x < width && y < height)
            picture.row(row_of(y))[x] = std::uint8_t(index);
        ++x;
    };
    while (at + 2 <= end && y < height) {
        const int count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // At 4 bits a run alternates the byte's two halves, high first: count 5 with 0x12
            // gives 1 2 1 2 1.
            for (int i = 0; i < count; ++i)
                put(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 2 > end)
                return false;
            // The jump is relative, and y counts rows in file order, so in a bottom-up picture it
            // leads upwards.
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {
            const qint64 literal = four ? (value + 1) / 2 : value;
            if (at + literal > end)
                return false;
            for (int i = 0; i < value; ++i)
                put(four ? (i % 2 ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
            // Literal runs are padded to an even length: 5 indexes of 4 bits fill 3 bytes and take
            // up 4.
            at += (literal + 1) / 2 * 2;
        }
    }
    // Codes that stop without an end-of-picture code still count as complete; failure is kept for
    // a jump or literal run that is cut.
    return true;
}

bool Bmp::read_pixels(Raster &picture) const {
    if (compression == RLE8 || compression == RLE4) {
        picture.fill(0);
        return run_lengths(picture);
    }
    plain_rows(picture);
    return true;
}

} // namespace

// Leaves header untouched on failure, and reads no pixels.
bool bmp_header(const QByteArray &bytes, DecodedHeader *header) {
    Bmp bmp(bytes);
    if (!bmp.read_header())
        return false;
    *header = {bmp.width, bmp.height, bmp.form()};
    return true;
}

Decoded bmp(const QByteArray &bytes, const Admission &admit) {
    Bmp bmp(bytes);
    if (!bmp.read_header())
        return {{}, bmp.fault};
    QString refused;
    // Admission comes before any pixel is decoded, so a refused picture costs no more than reading
    // its header and palette.
    Raster picture = admitted_picture({bmp.width, bmp.height, bmp.form()}, admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    picture.colour_table = bmp.palette;
    if (!bmp.read_pixels(picture))
        return {{}, damaged_text(QStringLiteral("its run-length codes end inside a run"))};
    return {std::move(picture), {}};
}

} // namespace kelvara::whole
