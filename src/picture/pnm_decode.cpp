// PBM, PGM and PPM pictures, in their text and binary forms, and XBM pictures, read by
// the program itself. A level above the maximum the header gives counts as that
// maximum; levels of a maximum other than 255 (or 65535) are scaled to it.

#include "whole_decoders.h"

#include <cstring>

namespace kelvara::whole {

namespace {

// A forward cursor over the picture's bytes. It holds a bare pointer, so the byte array must
// outlive it. number() and bit() both pass over blanks and comments first, then stop right after
// what they took, so calls can follow one another through header and pixels.
class Text {
public:
    explicit Text(const QByteArray &bytes)
        : data_(bytes.constData())
        , size_(bytes.size()) {}

    qsizetype position() const { return at_; }
    void skip(qsizetype count) { at_ += count; }

    // The next whole number after blanks and comments; -1 when there is none.
    qint64 number() {
        skip_blanks();
        if (at_ >= size_ || data_[at_] < '0' || data_[at_] > '9')
            return -1;
        qint64 value = 0;
        // The cap of 2^40 keeps a long run of digits from overflowing, while the loop still
        // consumes them all. A capped value is above 0x7fffffff, so read_header() refuses it as a
        // size.
        for (; at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9'; ++at_)
            value = std::min<qint64>(value * 10 + (data_[at_] - '0'), qint64(1) << 40);
        return value;
    }

    // A PBM's text form may run its digits together.
    int bit() {
        skip_blanks();
        if (at_ >= size_ || (data_[at_] != '0' && data_[at_] != '1'))
            return -1;
        // Takes a single digit, so 0110 gives four pixels where number() would read one value.
        return data_[at_++] - '0';
    }

private:
    void skip_blanks() {
        while (at_ < size_) {
            const char c = data_[at_];
            // The comment's line end is left in place and goes as a blank on the next turn of the
            // loop.
            if (c == '#') {
                while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r')
                    ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else {
                return;
            }
        }
    }

    const char *data_;
    qsizetype size_;
    qsizetype at_ = 0;
};

struct Pnm {
    char kind = 0; // '1' to '6'
    qint64 width = 0;
    qint64 height = 0;
    // Stays 1 for the bitmap kinds, whose header has no maximum, so that the range check in
    // read_header() passes.
    qint64 maximum = 1;
    qsizetype pixels_at = 0;

    bool bits() const { return kind == '1' || kind == '4'; }
    bool colour() const { return kind == '3' || kind == '6'; }
    // Kinds '4' to '6' are the binary ones, in the same order as the text kinds '1' to '3'.
    bool binary() const { return kind >= '4'; }
    PixelForm form() const {
        if (bits())
            return PixelForm::Mono;
        if (colour())
            return maximum > 255 ? PixelForm::Rgbx64 : PixelForm::Rgb32;
        return maximum > 255 ? PixelForm::Grey16 : PixelForm::Grey8;
    }
};

bool read_header(const QByteArray &bytes, Pnm *pnm) {
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return false;
    pnm->kind = bytes[1];
    Text text(bytes);
    text.skip(2);
    pnm->width = text.number();
    pnm->height = text.number();
    if (!pnm->bits())
        pnm->maximum = text.number();
    // A missing number arrives as -1 and fails here too. The upper bounds are what let later code
    // narrow width and height to int.
    if (pnm->width <= 0 || pnm->height <= 0 || pnm->width > 0x7fffffff ||
        pnm->height > 0x7fffffff || pnm->maximum <= 0 || pnm->maximum > 65535)
        return false;
    // number() stops on the character after the last digit, so the binary pixels begin one further
    // on. In a file that ends with its header this lies past the end, and the readers' length
    // checks then fail.
    pnm->pixels_at = text.position() + 1; // one blank ends the header
    return true;
}

// Scaled to 8 or 16 bits.
int scaled(qint64 level, qint64 maximum) {
    const qint64 top = maximum > 255 ? 65535 : 255;
    level = std::min(level, maximum);
    // Half the maximum is added to round to the nearest level: 50 of 100 gives (12750 + 50) / 100
    // = 128.
    return maximum == top ? int(level) : int((level * top + maximum / 2) / maximum);
}

// Stores one sample, already scaled to the depth of the picture's form. The grey forms ignore
// channel; for colour it is 0, 1 or 2 for red, green and blue.
void put_level(Raster &picture, const Pnm &pnm, int x, int y, int channel, int level) {
    std::uint8_t *row = picture.row(y);
    if (picture.form() == PixelForm::Grey8) {
        row[x] = std::uint8_t(level);
    } else if (picture.form() == PixelForm::Grey16) {
        reinterpret_cast<std::uint16_t *>(row)[x] = std::uint16_t(level);
    } else if (picture.form() == PixelForm::Rgbx64) {
        // Four 16-bit words a pixel; the fourth carries no colour and is set to full.
        auto *p = reinterpret_cast<std::uint16_t *>(row) + 4 * x;
        p[channel] = std::uint16_t(level);
        p[3] = 0xffff;
    } else {
        auto *p = reinterpret_cast<std::uint32_t *>(row) + x;
        // Channels 0, 1 and 2 shift by 16, 8 and 0. Only the channel's own byte is replaced, so
        // three calls build up the pixel, and the top byte is set to opaque each time.
        const int shift = 16 - 8 * channel;
        *p = (*p & ~(0xffu << shift)) | std::uint32_t(level) << shift | 0xff000000u;
    }
    (void)pnm;
}

// Binary levels of 8 bits a sample, at full scale: the common case, row by row.
bool read_bytes(const QByteArray &bytes, const Pnm &pnm, Raster &picture) {
    const int channels = pnm.colour() ? 3 : 1;
    const qint64 row_bytes = pnm.width * channels;
    // The length is checked once for the whole picture, before any row is copied.
    if (pnm.pixels_at + row_bytes * pnm.height > bytes.size())
        return false;
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData()) + pnm.pixels_at;
    // Rows in the file follow each other without padding, whereas picture.row(y) follows the
    // raster's stride, so they can't be copied as one block.
    for (int y = 0; y < pnm.height; ++y, data += row_bytes) {
        if (channels == 1) {
            std::memcpy(picture.row(y), data, std::size_t(row_bytes));
            continue;
        }
        auto *out = reinterpret_cast<std::uint32_t *>(picture.row(y));
        const std::uint8_t *in = data;
        for (int x = 0; x < pnm.width; ++x, in += 3)
            out[x] = argb(in[0], in[1], in[2]);
    }
    return true;
}

bool read_levels(const QByteArray &bytes, const Pnm &pnm, Raster &picture) {
    if (pnm.binary() && pnm.maximum == 255)
        return read_bytes(bytes, pnm, picture);
    const int channels = pnm.colour() ? 3 : 1;
    // A maximum above 255 means two bytes a sample, the high byte first: 0x12 0x34 is level 4660.
    const int sample_bytes = pnm.maximum > 255 ? 2 : 1;
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    Text text(bytes);
    // The text form starts on the character right after the header's last digit, not past it, so
    // that a '#' standing there still opens a comment.
    text.skip(pnm.pixels_at - 1);
    qsizetype at = pnm.pixels_at;
    for (int y = 0; y < pnm.height; ++y)
        for (int x = 0; x < pnm.width; ++x)
            for (int c = 0; c < channels; ++c) {
                qint64 level = 0;
                if (pnm.binary()) {
                    if (at + sample_bytes > bytes.size())
                        return false;
                    level = sample_bytes == 2 ? data[at] << 8 | data[at + 1] : data[at];
                    at += sample_bytes;
                } else if ((level = text.number()) < 0) {
                    return false;
                }
                put_level(picture, pnm, x, y, c, scaled(level, pnm.maximum));
            }
    return true;
}

bool read_bits(const QByteArray &bytes, const Pnm &pnm, Raster &picture) {
    // The text branch below only sets bits with |=, so the row must start out as zeros.
    picture.fill(0);
    const qint64 row_bytes = (pnm.width + 7) / 8;
    Text text(bytes);
    text.skip(pnm.pixels_at - 1);
    for (int y = 0; y < pnm.height; ++y) {
        std::uint8_t *row = picture.row(y);
        if (pnm.binary()) {
            // Each row takes whole bytes: a width of 10 uses 2, so row 3 starts 6 bytes into the
            // pixels.
            const qint64 at = pnm.pixels_at + y * row_bytes;
            if (at + row_bytes > bytes.size())
                return false;
            // The file's packing, first pixel in the highest bit, is already that of Mono, so the
            // bytes go over unchanged.
            std::memcpy(row, bytes.constData() + at, std::size_t(row_bytes));
            continue;
        }
        for (int x = 0; x < pnm.width; ++x) {
            const int bit = text.bit();
            if (bit < 0)
                return false;
            // Pixel 10 goes to byte 1, bit 5, counted from the lowest.
            row[x >> 3] |= std::uint8_t(bit << (7 - (x & 7)));
        }
    }
    return true;
}

// One 0 bit is white, one 1 bit black, in both PBM and XBM.
const std::vector<std::uint32_t> BLACK_ON_WHITE{argb(255, 255, 255), argb(0, 0, 0)};

} // namespace

// Looks at the header alone, so true doesn't mean that the pixels are complete. On false, *header
// is left untouched.
bool pnm_header(const QByteArray &bytes, DecodedHeader *header) {
    Pnm pnm;
    if (!read_header(bytes, &pnm))
        return false;
    *header = {int(pnm.width), int(pnm.height), pnm.form()};
    return true;
}

// The picture is made only after the header is read and admission is granted. If its pixels then
// run short, the part already decoded is dropped and only the error text is returned.
Decoded pnm(const QByteArray &bytes, const Admission &admit) {
    Pnm pnm;
    if (!read_header(bytes, &pnm))
        return {{}, damaged_text(QStringLiteral("its header gives no size"))};
    QString refused;
    Raster picture =
        admitted_picture({int(pnm.width), int(pnm.height), pnm.form()}, admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    if (pnm.bits())
        picture.colour_table = BLACK_ON_WHITE;
    if (!(pnm.bits() ? read_bits(bytes, pnm, picture) : read_levels(bytes, pnm, picture)))
        return {{}, damaged_text(QStringLiteral("its pixels end before the picture does"))};
    return {std::move(picture), {}};
}

namespace {

struct Xbm {
    int width = 0;
    int height = 0;
    // Offset of the opening brace, from which xbm() looks for the first byte.
    qsizetype bits_at = 0;
};

// The numbers of the first two #define lines, as in the rule for files cut short.
bool read_xbm_header(const QByteArray &bytes, Xbm *xbm) {
    qsizetype pos = 0;
    // Each call takes the line at pos and moves pos past it, so the first call must be the one for
    // the width. Any line that doesn't begin with #define gives -1, and the header is refused.
    auto defined = [&]() -> qint64 {
        const qsizetype end = bytes.indexOf('\n', pos);
        // simplified() trims the line and makes each run of blanks one space, so the text after
        // the last space is the value: 16 in "#define a_width 16".
        const QByteArray line = bytes.mid(pos, end < 0 ? -1 : end - pos).simplified();
        pos = end < 0 ? bytes.size() : end + 1;
        if (!line.startsWith("#define"))
            return -1;
        bool ok = false;
        const qint64 value = line.mid(line.lastIndexOf(' ') + 1).toLongLong(&ok);
        return ok ? value : -1;
    };
    const qint64 width = defined(), height = defined();
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff)
        return false;
    *xbm = {int(width), int(height), bytes.indexOf('{', pos)};
    // The brace is searched for after the second line; without one the header counts as
    // unreadable.
    return xbm->bits_at >= 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool xbm_header(const QByteArray &bytes, DecodedHeader *header) {
    Xbm xbm;
    if (!read_xbm_header(bytes, &xbm))
        return false;
    *header = {xbm.width, xbm.height, PixelForm::Indexed8};
    return true;
}

// Bytes written 0xHH, the first pixel of each in its lowest bit.
Decoded xbm(const QByteArray &bytes, const Admission &admit) {
    Xbm xbm;
    if (!read_xbm_header(bytes, &xbm))
        return {{}, damaged_text(QStringLiteral("its header gives no size"))};
    QString refused;
    Raster picture =
        admitted_picture({xbm.width, xbm.height, PixelForm::Indexed8}, admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    picture.colour_table = BLACK_ON_WHITE;
    // Each row starts on a new byte: a width of 10 takes two, and the upper six bits of the second
    // go unused.
    const int row_bytes = (xbm.width + 7) / 8;
    qsizetype pos = xbm.bits_at;
    for (int y = 0; y < xbm.height; ++y) {
        std::uint8_t *row = picture.row(y);
        for (int b = 0; b < row_bytes; ++b) {
            int byte = -1;
            while (byte < 0) {
                pos = bytes.indexOf("0x", pos);
                // Both digits after "0x" must lie inside the file, as they are read without a
                // further check.
                if (pos < 0 || pos + 3 >= bytes.size())
                    return {{},
                            damaged_text(QStringLiteral("its pixels end before the picture does"))};
                pos += 2;
                const int high = hex_digit(bytes[pos]), low = hex_digit(bytes[pos + 1]);
                // If either character is no hex digit, byte stays -1 and the search goes on to the
                // next "0x".
                if (high >= 0 && low >= 0)
                    byte = high << 4 | low;
            }
            // 0x05 gives the pixels 1, 0, 1 and then zeros. The second condition drops the bits
            // beyond the width.
            for (int bit = 0; bit < 8 && b * 8 + bit < xbm.width; ++bit)
                row[b * 8 + bit] = std::uint8_t(byte >> bit & 1);
        }
    }
    return {std::move(picture), {}};
}

} // namespace kelvara::whole
