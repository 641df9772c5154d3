// The program's own decoders on the kinds of file each form has beyond the committed
// fixtures: every BMP header, depth and code, the text and binary PNM forms of every
// depth, XBM, TIFFs of the kinds libtiff's RGBA reader takes, and GIFs whose image is
// interlaced or smaller than its screen. Each is a 4 x 2 picture of known colours, made
// here; its grey levels are those of the colours by the program's grey rule.

#include "core/grey_levels.h"
#include "picture/picture_file.h"
#include "picture/raster_grey.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

#include <gif_lib.h>

#include <vector>

using namespace kelvara;

namespace {

// The picture's colours, row after row.
const QList<QRgb> COLOURS{qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(255, 0, 0),
                          qRgb(0, 0, 255),   qRgb(100, 100, 100), qRgb(0, 255, 0),
                          qRgb(128, 64, 32), qRgb(250, 250, 250)};
// The palette kinds use y * WIDTH + x as the colour index, so WIDTH * HEIGHT must equal the eight
// entries of COLOURS. The 4-bit rows also need an even width.
constexpr int WIDTH = 4, HEIGHT = 2;

// Channels pass through over_white with the colour's alpha before the grey rule, so the
// transparent pixels of the GIF rows get their expected level the same way as opaque ones.
QList<int> greys_of(const QList<QRgb> &colours) {
    QList<int> greys;
    for (QRgb c : colours) {
        const int a = qAlpha(c);
        greys << grey_level(over_white(qRed(c), a), over_white(qGreen(c), a),
                            over_white(qBlue(c), a));
    }
    return greys;
}

QByteArray le16(int v) {
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}

// A negative value wraps to two's complement, which the top-down height relies on: -2 is written
// as FE FF FF FF.
QByteArray le32(qint64 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(quint32(v), b.data());
    return b;
}

// Shared by bmp() and bmp_pixels(), so that the header and the pixel rows describe the same
// layout.
struct BmpKind {
    int bits;
    int compression; // 0 plain, 1 RLE8, 2 RLE4, 3 bit masks
    int info = 40;   // 12: the old core header
    bool top_down = false;
    std::vector<quint32> masks; // for compression 3
};

// The colour's bits under a mask of contiguous bits.
quint32 under_mask(int level, quint32 mask) {
    // The mask must have a bit set, or this search has no end within the 32 bits.
    int shift = 0;
    while (!(mask >> shift & 1))
        ++shift;
    const quint32 top = mask >> shift;
    // Scales 0..255 to the mask's range, rounding to nearest. Level 100 under 0x7c00 has shift 10
    // and top 31: (3100 + 127) / 255 = 12, placed as 0x3000.
    return quint32((level * top + 127) / 255) << shift;
}

QByteArray bmp_pixels(const BmpKind &kind) {
    QByteArray pixels;
    for (int r = 0; r < HEIGHT; ++r) {
        // BMP rows run from the bottom up unless the height is negative, so the first row written
        // is normally picture row 1.
        const int y = kind.top_down ? r : HEIGHT - 1 - r;
        QByteArray row;
        if (kind.compression == 1) {
            for (int x = 0; x < WIDTH; ++x)
                row += QByteArray(1, '\1') + char(y * WIDTH + x); // runs of one
            // A count of zero followed by 0 ends the line. The length is given because the literal
            // holds NULs. No end-of-bitmap code follows the last row, so the decoder has to finish
            // without one.
            row += QByteArray("\0\0", 2);
            pixels += row;
            continue;
        }
        if (kind.compression == 2) {
            // A run of one, then a literal run of three (a run of two would be a jump).
            row += QByteArray(1, '\1') + char((y * WIDTH) << 4);
            // Zero and then 3 announce three literal indices, two to a byte with the left one in
            // the high nibble: row 1 gives 5, 6, 7 as 0x56 0x70. Literal data must fill whole
            // 16-bit words, which these two bytes do.
            row += QByteArray("\0\3", 2) + char((y * WIDTH + 1) << 4 | (y * WIDTH + 2)) +
                   char((y * WIDTH + 3) << 4);
            row += QByteArray("\0\0", 2);
            pixels += row;
            continue;
        }
        for (int x = 0; x < WIDTH; ++x) {
            const QRgb c = COLOURS[y * WIDTH + x];
            if (kind.bits == 8) {
                row += char(y * WIDTH + x);
            } else if (kind.bits == 4) {
                // One byte for every two pixels, the left one in the high nibble.
                if (x % 2 == 0)
                    row += char((y * WIDTH + x) << 4 | (y * WIDTH + x + 1));
            } else if (kind.bits == 24) {
                row += char(qBlue(c));
                row += char(qGreen(c));
                row += char(qRed(c));
            } else {
                // Without masks of its own, a 16-bit pixel is 5-5-5 with the top bit unused, and a
                // 32-bit one has blue in its lowest byte.
                const std::vector<quint32> m =
                    kind.compression == 3 ? kind.masks
                    : kind.bits == 16     ? std::vector<quint32>{0x7c00, 0x03e0, 0x001f}
                                          : std::vector<quint32>{0xff0000, 0x00ff00, 0x0000ff};
                const quint32 p = under_mask(qRed(c), m[0]) | under_mask(qGreen(c), m[1]) |
                                  under_mask(qBlue(c), m[2]);
                row += kind.bits == 16 ? le16(int(p)) : le32(p);
            }
        }
        // Plain rows are padded to a multiple of four bytes. Only the 4-bit rows need it at this
        // width, growing from 2 bytes to 4; the run-length rows never get here.
        while (row.size() % 4)
            row += '\0';
        pixels += row;
    }
    return pixels;
}

QByteArray bmp(int bits, int compression, int header = 40, bool top_down = false,
               std::vector<quint32> bit_masks = {}) {
    // With compression 3 the caller must give three masks, in the order red, green, blue, since
    // bmp_pixels() reads all three.
    const BmpKind kind{bits, compression, header, top_down, std::move(bit_masks)};
    QByteArray palette;
    // The table is written in full, 256 entries for 8 bits, because the header gives its colour
    // count as 0. Entries beyond the eight colours are black and no pixel uses them.
    if (kind.bits <= 8)
        for (int i = 0; i < (1 << kind.bits); ++i) {
            const QRgb c = i < COLOURS.size() ? COLOURS[i] : qRgb(0, 0, 0);
            palette += char(qBlue(c));
            palette += char(qGreen(c));
            palette += char(qRed(c));
            // Entries are four bytes long after the 40-byte header but three after the core
            // header.
            if (kind.info != 12)
                palette += '\0';
        }
    QByteArray masks;
    for (quint32 m : kind.masks)
        masks += le32(m);
    const QByteArray pixels = bmp_pixels(kind);
    QByteArray info;
    if (kind.info == 12) {
        // The core header has no compression field and its sizes are 16 bits wide, so it suits
        // only plain, bottom-up pictures.
        info = le32(12) + le16(WIDTH) + le16(HEIGHT) + le16(1) + le16(kind.bits);
    } else {
        info = le32(40) + le32(WIDTH) + le32(kind.top_down ? -HEIGHT : HEIGHT) + le16(1) +
               le16(kind.bits) + le32(kind.compression) + le32(pixels.size()) + le32(2835) +
               le32(2835) + le32(0) + le32(0);
    }
    // Where the pixels start, after all that precedes them: 14 + 12 = 26 for 24 bits with the core
    // header, 14 + 40 + 1024 = 1078 for 8 bits with the 40-byte one.
    const qint64 offset = 14 + info.size() + masks.size() + palette.size();
    return "BM" + le32(offset + pixels.size()) + le32(0) + le32(offset) + info + masks + palette +
           pixels;
}

QByteArray encoded(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(picture);
    return bytes;
}

QImage colour_picture(QImage::Format format) {
    // Painted in a direct-colour format first, as setPixel on an indexed image takes an index.
    // COLOURS then serves as the colour table when the target is indexed, so no colour is
    // approximated.
    QImage picture(WIDTH, HEIGHT, QImage::Format_ARGB32);
    for (int i = 0; i < COLOURS.size(); ++i)
        picture.setPixel(i % WIDTH, i / WIDTH, COLOURS[i]);
    return picture.convertToFormat(format, COLOURS);
}

// The write callback for giflib: UserData is the byte array passed to EGifOpen, and returning
// count reports that everything was written.
int append(GifFileType *gif, const GifByteType *data, int count) {
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), count);
    return count;
}

// A GIF whose screen is the picture's; its one image covers the columns from left, with
// the colours of the picture, interlaced or not; where it does not reach, the
// background (colour 7) shows, or nothing with a transparent colour (index 7).
QByteArray gif(bool interlaced, int left, bool transparent) {
    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, append, &error);
    GifColorType colours[8];
    for (int i = 0; i < 8; ++i)
        colours[i] = {GifByteType(qRed(COLOURS[i])), GifByteType(qGreen(COLOURS[i])),
                      GifByteType(qBlue(COLOURS[i]))};
    // giflib wants a power of two as the map's size; eight colours fit exactly, so a pixel's index
    // is its position in the picture.
    ColorMapObject *map = GifMakeMapObject(8, colours);
    // Must come before the screen description, which writes the version stamp. The transparency
    // extension belongs to GIF89.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, WIDTH, HEIGHT, 8, 7, map);
    if (transparent) {
        // The transparency flag, a two-byte delay of 0, and the transparent index. The block has
        // to precede the image it applies to.
        const GifByteType control[4] = {1, 0, 0, 7};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, left, 0, WIDTH - left, HEIGHT, interlaced, nullptr);
    // Interlaced rows are written in their passes' order: of 2 rows, 0 then 1.
    for (int y = 0; y < HEIGHT; ++y) {
        // The line holds only the columns covered: with left at 1, row 1 is 5, 6, 7 and the first
        // column is never written.
        GifPixelType line[WIDTH];
        for (int x = left; x < WIDTH; ++x)
            line[x - left] = GifPixelType(y * WIDTH + x);
        EGifPutLine(gif, line, WIDTH - left);
    }
    // Closing writes the trailer and frees gif. The screen description took a copy of the map, so
    // ours is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

QByteArray be32(qint64 v) {
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(quint32(v), b.data());
    return b;
}

// An ICNS file of two PNG icons, a small one first.
QByteArray icns() {
    const QByteArray small = encoded(colour_picture(QImage::Format_RGB32).scaled(2, 1), "png");
    const QByteArray large = encoded(colour_picture(QImage::Format_RGB32), "png");
    // An entry's length includes its own 8 bytes of type and length, as does the file's. With the
    // 2 x 1 icon first, a decoder that took the first entry would fail the size check.
    const QByteArray entries =
        "icp4" + be32(8 + small.size()) + small + "ic07" + be32(8 + large.size()) + large;
    return "icns" + be32(8 + entries.size()) + entries;
}

} // namespace

// The kinds differ only in their bytes and expected greys, so a new kind needs just another data
// row.
class DecodersTest : public QObject {
    Q_OBJECT
private slots:
    void decodes_every_kind_data();
    void decodes_every_kind();
};

void DecodersTest::decodes_every_kind_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("greys");
    const QList<int> all = greys_of(COLOURS);
    // Levels that 5 or 6 bits a channel keep of the colours.
    QList<QRgb> in_555, in_565;
    for (QRgb c : COLOURS) {
        auto keep = [](int level, int bits) {
            // The first division must round as under_mask() does, and the second widens back to 8
            // bits. Level 100 comes back as 99 from 5 bits (kept 12) and as 101 from 6 bits (kept
            // 25).
            const int top = (1 << bits) - 1, kept = (level * top + 127) / 255;
            return (kept * 255 + top / 2) / top;
        };
        in_555 << qRgb(keep(qRed(c), 5), keep(qGreen(c), 5), keep(qBlue(c), 5));
        in_565 << qRgb(keep(qRed(c), 5), keep(qGreen(c), 6), keep(qBlue(c), 5));
    }
    QTest::newRow("BMP 24 bits, core header") << bmp(24, 0, 12) << all;
    QTest::newRow("BMP 24 bits, top-down") << bmp(24, 0, 40, true) << all;
    QTest::newRow("BMP 32 bits") << bmp(32, 0) << all;
    // These masks put red, green and blue in the second, third and fourth bytes, unlike the
    // default order, so a decoder that ignored them would get other levels.
    QTest::newRow("BMP 32 bits, masks")
        << bmp(32, 3, 40, true, {0x0000ff00, 0x00ff0000, 0xff000000}) << all;
    QTest::newRow("BMP 16 bits, 5-5-5") << bmp(16, 0) << greys_of(in_555);
    QTest::newRow("BMP 16 bits, 5-6-5 masks")
        << bmp(16, 3, 40, false, {0xf800, 0x07e0, 0x001f}) << greys_of(in_565);
    QTest::newRow("BMP 8 bits") << bmp(8, 0) << all;
    QTest::newRow("BMP 8 bits, core header") << bmp(8, 0, 12) << all;
    QTest::newRow("BMP 4 bits") << bmp(4, 0) << all;
    QTest::newRow("BMP 8 bits, run-length") << bmp(8, 1) << all;
    QTest::newRow("BMP 4 bits, run-length") << bmp(4, 2) << all;

    QByteArray p3 = "P3\n# a comment\n4 2\n255\n", p6 = "P6 4 2 1000\n";
    QByteArray p2 = "P2\n4 2\n255\n", p5 = "P5\n4 2\n65535\n";
    QList<int> grey_levels;
    for (QRgb c : COLOURS) {
        p3 += QByteArray::number(qRed(c)) + ' ' + QByteArray::number(qGreen(c)) + ' ' +
              QByteArray::number(qBlue(c)) + '\n';
        for (int level : {qRed(c), qGreen(c), qBlue(c)}) {
            // A maximum above 255 means two bytes a sample, high byte first. Level 100 becomes
            // 392, or 01 88, and the decoder must round 392 * 255 / 1000 = 99.96 back to 100.
            const int sample = (level * 1000 + 127) / 255;
            p6 += char(sample >> 8);
            p6 += char(sample & 0xff);
        }
        p2 += QByteArray::number(qRed(c)) + ' ';
        // The same byte twice is level * 257, which maps 255 to 65535 exactly, so no rounding
        // enters this row.
        p5 += char(qRed(c));
        p5 += char(qRed(c));
        // A PGM sample is already a grey, so the red level is expected as it stands, without the
        // grey rule.
        grey_levels << qRed(c);
    }
    QTest::newRow("PPM, text") << p3 << all;
    QTest::newRow("PPM, 16-bit samples to 1000") << p6 << all;
    QTest::newRow("PGM, text") << p2 << grey_levels;
    QTest::newRow("PGM, 16-bit samples") << p5 << grey_levels;
    const QList<int> bits{0, 255, 255, 0, 255, 0, 0, 255}; // 1 is black
    // The two rows are spelled without and with spaces between the digits, as the text form allows
    // both.
    QTest::newRow("PBM, text") << QByteArray("P1\n4 2\n1001\n0 1 1 0\n") << bits;
    // Each row fills its own byte from the high bit down: 1001 is 0x90 and 0110 is 0x60.
    QTest::newRow("PBM, binary") << QByteArray("P4\n4 2\n\x90\x60", 10) << bits;
    // XBM fills bytes from the low bit up, so the same rows are 0x09 and 0x06.
    QTest::newRow("XBM") << QByteArray("#define x_width 4\n#define x_height 2\n"
                                       "static char x_bits[] = { 0x09, 0x06 };\n")
                         << bits;

    QTest::newRow("TIFF of a palette")
        << encoded(colour_picture(QImage::Format_Indexed8), "tiff") << all;
    QTest::newRow("TIFF of 16-bit colour")
        << encoded(colour_picture(QImage::Format_RGBX64), "tiff") << all;
    // The colours are all opaque, so the alpha channel must leave the levels unchanged.
    QTest::newRow("TIFF of colour with alpha")
        << encoded(colour_picture(QImage::Format_ARGB32), "tiff") << all;

    QTest::newRow("ICNS of PNG icons, the largest") << icns() << all;

    // An image starting at column 1 leaves pixels 0 and WIDTH uncovered. They take the background
    // in ground and transparency in clear, where pixel 7 is clear too because it uses the
    // transparent index itself.
    QList<QRgb> ground = COLOURS, clear = COLOURS;
    ground[0] = ground[WIDTH] = COLOURS[7];
    clear[0] = clear[WIDTH] = qRgba(0, 0, 0, 0);
    clear[7] = qRgba(0, 0, 0, 0);
    QTest::newRow("GIF") << gif(false, 0, false) << all;
    QTest::newRow("GIF, interlaced") << gif(true, 0, false) << all;
    QTest::newRow("GIF, an image short of the screen") << gif(false, 1, false) << greys_of(ground);
    QTest::newRow("GIF, transparent") << gif(true, 1, true) << greys_of(clear);
}

void DecodersTest::decodes_every_kind() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, greys);
    // No name or format is passed along, so the form has to be recognised from the bytes.
    const PictureFile opened = read_picture_data(bytes, std::int64_t(1) << 30);
    QVERIFY2(opened.error.isEmpty(), qPrintable(opened.error));
    // The size is checked before the greys are read, since the buffer below holds exactly WIDTH *
    // HEIGHT levels.
    QCOMPARE(opened.picture.width(), WIDTH);
    QCOMPARE(opened.picture.height(), HEIGHT);
    std::vector<std::uint8_t> grey(WIDTH * HEIGHT);
    QString error;
    QVERIFY(grey_rows(opened.picture, 0, HEIGHT, grey.data(), WIDTH, &error));
    QCOMPARE(QList<int>(grey.begin(), grey.end()), greys);
}

QTEST_GUILESS_MAIN(DecodersTest)
#include "tst_decoders.moc"
