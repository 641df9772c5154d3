/*
 * Checks that pictures read band by band through RowReader match the whole picture from
 * read_image_file, in pixels and in grey copy, and that the loader's PNGs match a plain libpng
 * decode and Qt's own reader. Test pictures are painted and saved through Qt, built by write_png
 * for PNG forms Qt does not write, or taken from the test data folder. The data slots write files
 * into one temporary folder and pass on their paths. stream() and loaded() bring both ways of
 * reading into one Streamed form, which the tests then compare. The last tests cut files short or
 * damage bytes and look at the error text.
 */
#include "picture/grey_copy.h"
#include "picture/grey_rows.h"
#include "picture/image_file.h"
#include "picture/row_reader.h"
#include "support/fixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace kelvara;

using kelvara::test::read_bytes;

namespace {

// What one way of reading gave, in a form that compares byte for byte. Row padding is dropped from
// both arrays, because its content is arbitrary and its size may differ between a band and a whole
// picture.
struct Streamed {
    QImage::Format format = QImage::Format_Invalid;
    QByteArray pixels; // every row's bytes, without padding
    // One byte a pixel, row after row, so row y starts at y times the width.
    QByteArray grey;
    QString error;
};

// The bytes of row y that hold pixels; the bits beyond the last pixel are left out.
QByteArray packed_row(const QImage &image, int y) {
    // The bit count is rounded up to whole bytes: a 901 pixel row of 1 bit gives 908 / 8 = 113
    // bytes. The product is taken as qsizetype so that a wide row of a deep format cannot overflow
    // int.
    QByteArray row(reinterpret_cast<const char *>(image.constScanLine(y)),
                   (qsizetype(image.width()) * image.depth() + 7) / 8);
    // Pixels fill a byte from its top bit, so the unused bits are the low ones. With 901 pixels in
    // 113 bytes, 904 - 901 = 3 bits are spare, and shifting right and back left by 3 clears them.
    // Left as they were, they could make equal rows compare unequal.
    if (const int spare = int(row.size() * 8 - qsizetype(image.width()) * image.depth()))
        row.back() = char(uchar(row.back()) >> spare << spare);
    return row;
}

// Reads an opened reader to its end and joins the bands. The result holds the rows that came
// before a failure too, so a caller has to look at error before trusting the pixels.
Streamed stream(RowReader &reader) {
    Streamed out;
    out.format = image_format(reader.format());
    // A count of zero or less ends the loop both at the end of the picture and on a failure;
    // failed() below tells the two apart.
    for (int rows; (rows = reader.read_band()) > 0;) {
        const QImage band = image_of(reader.band());
        for (int r = 0; r < rows; ++r)
            out.pixels += packed_row(band, r);
        // The grey rows are laid out with the width as their stride, so they can be joined without
        // padding, just as loaded() joins its rows. Row numbers start at 0 in each band, not at
        // the band's place in the picture.
        QByteArray grey(qsizetype(rows) * band.width(), '\0');
        QString error;
        if (!grey_rows(band, 0, rows, reinterpret_cast<std::uint8_t *>(grey.data()), band.width(),
                       &error))
            out.error = error;
        out.grey += grey;
    }
    // A failure of the reader replaces an error from the grey step, since it is the reason the
    // picture is incomplete.
    if (reader.failed())
        out.error = reader.error();
    return out;
}

// What the window has: its loader's whole picture and its grey copy.
Streamed loaded(const QString &path) {
    // The picture is decoded in one piece here, without RowReader, so that its result can serve as
    // the expected value for stream().
    const QImage image = read_image_file(path, available_memory_budget()).image;
    Streamed out;
    out.format = image.format();
    QString error;
    const QImage grey = make_grey_copy(image, &error);
    for (int y = 0; y < image.height(); ++y) {
        out.pixels += packed_row(image, y);
        // The width, not bytesPerLine(), is the length taken: QImage pads rows to four bytes, so a
        // 901 pixel grey row takes up 904 bytes, and the last three are not picture.
        out.grey.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
    }
    return out;
}

// Painted in ARGB32 and converted afterwards, because QPainter cannot paint on some of the formats
// asked for, such as Indexed8. The smooth edges and the half-transparent brushes give many shades,
// while the opaque background keeps the alpha of the result full. The shapes scale with the size,
// so the content is the same at any width and height.
QImage scene(int width, int height, QImage::Format format) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(QColor(230, 225, 210));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 60, 90, 200));
    painter.drawEllipse(QRectF(width * 0.2, height * 0.1, width * 0.6, height * 0.8));
    painter.setBrush(QColor(200, 30, 20, 90));
    painter.drawRect(QRectF(0, height * 0.4, width, height * 0.1));
    painter.end();
    return picture.convertToFormat(format);
}

// A PNG of a form Qt does not write, through libpng: pixel(x, y) gives each sample.
struct PngForm {
    // One of libpng's PNG_COLOR_TYPE_ values. It has to allow the depth below, or png_set_IHDR
    // fails and write_png ends the run.
    int colour_type;
    // Bits of one sample, not of a pixel; for a palette picture, bits of an index.
    int depth;
    int interlace = PNG_INTERLACE_NONE;
    // Left empty for pictures without a palette; write_png then writes no PLTE chunk and takes its
    // levels from the depth.
    std::vector<png_color> palette;
    // Opacity of the first palette entries, in order. It may be shorter than the palette, and the
    // entries it does not reach are opaque.
    std::vector<png_byte> palette_alpha;
    bool transparent_colour = false; // a tRNS colour of transparent_value in every channel
    // Compared with the samples as the file stores them, at the file's own depth, not widened to 8
    // or 16 bits.
    int transparent_value = 1;
    int levels = 0; // of each sample; 0: every level of the depth, or the palette's and one beyond
    // Chunks beside the pixels.
    bool resolution = false; // pHYs, in dots a metre
    bool offset = false;     // oFFs, in pixels
    bool texts = false;      // tEXt, zTXt and iTXt before the pixels, tEXt and iTXt after
    bool gamma = false;      // gAMA
    bool primaries = false;  // cHRM
    bool srgb = false;       // sRGB
    bool srgb_gamma = false; // gAMA of sRGB's 1 / 2.2
    QByteArray icc;          // iCCP, when not empty
};

// libpng copies the key and the text into info, so the strings need not outlive the call, and the
// const_casts only satisfy the fields' types. The language fields stay null from the empty
// initialiser, which libpng takes as empty for the international kinds. Each call adds to the
// texts already set.
void add_text(png_structp png, png_infop info, int compression, const char *key, const char *text) {
    png_text entry{};
    entry.compression = compression;
    entry.key = const_cast<char *>(key);
    entry.text = const_cast<char *>(text);
    entry.text_length = std::strlen(text);
    png_set_text(png, info, &entry, 1);
}

// The chunks beside the pixels that go before them, and the texts after them, which
// libpng writes at the end from what is set after the header is written.
void set_extras_before(png_structp png, png_infop info, const PngForm &form) {
    // The two directions differ, about 100 and 150 dots an inch, so a reader that swaps them or
    // uses one for both is noticed.
    if (form.resolution)
        png_set_pHYs(png, info, 3937, 5906, PNG_RESOLUTION_METER);
    // One negative and one positive value, so that both a lost sign and swapped axes show up.
    if (form.offset)
        png_set_oFFs(png, info, -3, 7, PNG_OFFSET_PIXEL);
    if (form.texts) {
        add_text(png, info, PNG_TEXT_COMPRESSION_NONE, "Title", "a plain text");
        add_text(png, info, PNG_TEXT_COMPRESSION_zTXt, "Comment",
                 "a compressed text, long enough to be worth compressing");
        // This kind of text is UTF-8, so the letters outside ASCII are given as bytes. The hex
        // escapes end where they should because the letters after them, r and s, are not hex
        // digits.
        add_text(png, info, PNG_ITXT_COMPRESSION_NONE, "Author", "J\xc3\xb8rn \xc3\x85se");
        // A repeated key: the picture's texts have to come out the way Qt's reader treats the
        // repetition, whatever that is.
        add_text(png, info, PNG_TEXT_COMPRESSION_NONE, "Title", "the same key again");
    }
    // A file holds a single gAMA, so gamma wins when both flags are set.
    if (form.gamma || form.srgb_gamma)
        png_set_gAMA(png, info, form.gamma ? 1 / 1.8 : 0.45455);
    if (form.primaries) // Adobe RGB's
        png_set_cHRM(png, info, 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06);
    if (form.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // The name given here differs from the description inside the profile, so a reader that takes
    // the one for the other gives a different colour space description.
    if (!form.icc.isEmpty())
        png_set_iCCP(png, info, "the profile's own name", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(form.icc.constData()),
                     png_uint_32(form.icc.size()));
}

// Has to run between png_write_info and png_write_end. libpng marks the texts it has already
// written, so the end of the file gets just the new ones. "Comment" is a key from before the
// pixels as well, so its two texts lie on both sides of them.
void set_extras_after(png_structp png, png_infop info, const PngForm &form) {
    if (!form.texts)
        return;
    add_text(png, info, PNG_TEXT_COMPRESSION_NONE, "Software", "written after the pixels");
    add_text(png, info, PNG_ITXT_COMPRESSION_zTXt, "Comment", "the last one, after the pixels");
}

// Writes one patterned picture in the given form, or ends the run. A libpng error jumps back to
// the setjmp below, which then returns non-zero and leads to qFatal; since the process ends there,
// nothing is released on that path.
void write_png(const QString &path, int width, int height, const PngForm &form) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        qFatal("cannot write %s", qPrintable(path));
    png_init_io(png, file);
    // Turns off libpng's check of palette indices, because some forms use an index beyond the
    // palette on purpose.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), form.depth, form.colour_type,
                 form.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!form.palette.empty())
        png_set_PLTE(png, info, form.palette.data(), int(form.palette.size()));
    png_color_16 colour{};
    // The same value goes into the grey and the three colour fields; libpng uses those that fit
    // the colour type.
    colour.gray = colour.red = colour.green = colour.blue = png_uint_16(form.transparent_value);
    if (!form.palette_alpha.empty() || form.transparent_colour)
        png_set_tRNS(png, info, form.palette_alpha.empty() ? nullptr : form.palette_alpha.data(),
                     int(form.palette_alpha.size()), form.transparent_colour ? &colour : nullptr);
    set_extras_before(png, info, form);
    png_write_info(png, info);
    set_extras_after(png, info, form);
    // PNG stores the high byte first, while the loop below puts the low byte first on any machine.
    // The swap is therefore unconditional, unlike the one in libpng_rgba64, which depends on the
    // machine's order.
    if (form.depth == 16)
        png_set_swap(png);
    // Grey and palette pictures both fall to the last case, with one sample a pixel.
    const int channels = form.colour_type == PNG_COLOR_TYPE_RGB          ? 3
                         : form.colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : form.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    // An explicit count wins. Otherwise a palette of 9 entries gives 10 levels, values 0 to 9,
    // where 9 lies just beyond the palette; a 4-bit grey picture gives 16.
    const int levels = form.levels            ? form.levels
                       : form.palette.empty() ? (1 << form.depth)
                                              : int(form.palette.size()) + 1;
    // Sized for 16-bit samples; smaller depths use just the front of it.
    std::vector<png_byte> row(std::size_t(width) * channels * 2 + 8);
    // One pass without interlacing, seven with Adam7. Each pass is handed every full row again and
    // libpng picks the pixels that belong to it, so the pattern must depend on x and y alone.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            // Needed for depths below 8, whose samples are ORed into place: bits of the previous
            // row would otherwise stay in.
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x) {
                // The channels run through the levels at different speeds, so swapped channels
                // differ: at x = 6, y = 4 the sum is 2 + 2 = 4, and red, green and blue get 4, 8
                // and 12, each taken modulo levels.
                for (int c = 0; c < channels; ++c) {
                    // Bands of levels, with the transparent colour and the palette's
                    // last index and one beyond it among them.
                    const int value = ((x / 3 + y / 2) * (c + 1)) % levels;
                    const int sample = x * channels + c;
                    if (form.depth == 16) {
                        // Spreads small values over both bytes: 1 becomes 4099, or 0x1003, whose
                        // bytes differ, so a wrong byte order changes the sample. Value 16 gives
                        // 65584, which wraps to 48.
                        const int wide = value * 4099 % 65536;
                        row[std::size_t(2 * sample)] = png_byte(wide & 0xff);
                        row[std::size_t(2 * sample + 1)] = png_byte(wide >> 8);
                    } else if (form.depth == 8) {
                        // Stretches the levels over 0 to 255, so 6 levels give 0, 51, 102, 153,
                        // 204 and 255, and 256 levels stay as they are. The max keeps a single
                        // level from dividing by zero.
                        row[std::size_t(sample)] = png_byte(value * 255 / std::max(1, levels - 1));
                    } else {
                        // The first sample goes into the top bits. At 4 bits, sample 2 starts at
                        // bit 8 and is shifted left by 4 in byte 1; sample 3 starts at bit 12 and
                        // is not shifted.
                        const int bit = sample * form.depth;
                        row[std::size_t(bit / 8)] |= png_byte(value << (8 - form.depth - bit % 8));
                    }
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

PngForm png_form(int colour_type, int depth, bool transparent_colour = false,
                 int interlace = PNG_INTERLACE_NONE) {
    PngForm form;
    form.colour_type = colour_type;
    form.depth = depth;
    form.transparent_colour = transparent_colour;
    form.interlace = interlace;
    return form;
}

// alpha may cover fewer entries than the palette has. A list longer than the palette is not
// trimmed here; pngs_are_qts_data does that for its own forms.
PngForm palette_form(int depth, int entries, std::vector<png_byte> alpha = {}) {
    PngForm form = png_form(PNG_COLOR_TYPE_PALETTE, depth);
    // The casts wrap at 256, so entry 7 has red 259 - 256 = 3. As 37 is odd, red differs for each
    // of up to 256 entries, and a wrong index always shows as a wrong colour.
    for (int i = 0; i < entries; ++i)
        form.palette.push_back({png_byte(i * 37), png_byte(255 - i * 20), png_byte(i * 11)});
    form.palette_alpha = std::move(alpha);
    return form;
}

// The picture as a plain libpng decode gives it: every form widened to 16-bit RGBA in
// the machine's order, the transparent colour turned into opacity.
QImage libpng_rgba64(const QString &path) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        qFatal("cannot read %s", qPrintable(path));
    png_init_io(png, file);
    png_read_info(png, info);
    // Turns palette indices into colours, widens grey below 8 bits and makes a tRNS chunk into an
    // alpha channel. The steps after it build on that.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    // Gives full opacity to pictures that still have no alpha channel; one that came from the file
    // or from tRNS is kept.
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    // PNG samples come high byte first, while Format_RGBA64 holds 16-bit numbers in the machine's
    // order.
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(png);
    png_set_interlace_handling(png);
    // Fixes the row layout after the conversions asked for above, so it has to follow them. A row
    // then takes 8 bytes a pixel, which is what the image below provides.
    png_read_update_info(png, info);
    QImage image(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)),
                 QImage::Format_RGBA64);
    std::vector<png_bytep> rows;
    // libpng writes straight into the image through these pointers, so the image must not be
    // copied or resized before png_read_image is done. That call runs through the passes of an
    // interlaced file itself.
    for (int y = 0; y < image.height(); ++y)
        rows.push_back(image.scanLine(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return image;
}

// The colour of a fully transparent pixel is nobody's business.
QImage comparable(QImage image) {
    // Brings different pixel formats to one. An 8-bit level v becomes v * 257, so 18 becomes 4626,
    // the same widening libpng applies in libpng_rgba64.
    image = image.convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        auto *pixel = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (pixel[x].alpha() == 0)
                pixel[x] = QRgba64::fromRgba64(0);
    }
    return image;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase before the others. A
// slot ending in _data fills the table of the test with the same name, which then runs once for
// each row.
class RowReaderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rows_are_the_windows_data();
    void rows_are_the_windows();
    void pictures_are_libpngs_data();
    void pictures_are_libpngs();
    void pngs_are_qts_data();
    void pngs_are_qts();
    void one_reader_for_many_files();
    void short_files_are_refused_data();
    void short_files_are_refused();
    void a_jpeg_without_its_end_marker_is_whole();
    void damaged_data_is_refused_in_one_line();

private:
    QString write(const QImage &image, const QString &name, const char *format,
                  bool progressive = false);
    // Removed with its files when the test object goes. Two data slots write some files under the
    // same names, such as "grey 1-bit.png"; as each runs just before its own test, the later file
    // replaces one whose test is over. Within one data slot the names must differ, or two rows
    // would read the same file.
    QTemporaryDir folder_;
};

// When this check fails, Qt Test skips the tests, which would have nowhere to write their files.
void RowReaderTest::initTestCase() {
    QVERIFY(folder_.isValid());
}

// Returns the full path of the file written. It fails through qFatal because QVERIFY returns
// without a value and so cannot stand in a function that returns one.
QString RowReaderTest::write(const QImage &image, const QString &name, const char *format,
                             bool progressive) {
    const QString path = folder_.filePath(name);
    QImageWriter writer(path, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void RowReaderTest::rows_are_the_windows_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("streams");
    const QDir forms(QStringLiteral(KELVARA_TEST_DATA "/forms"));
    for (const QString &name : forms.entryList(QDir::Files)) {
        // The file name decides what open() is expected to say, so a file added to that folder
        // needs a name that starts with jpeg or png exactly when RowReader can stream it.
        const bool streams = name.startsWith("jpeg") || name.startsWith("png");
        QTest::newRow(qPrintable(name)) << forms.filePath(name) << streams;
    }
    // Odd sizes, so that the last band, the last block row and the subsampled edges are
    // partial.
    QTest::newRow("jpeg colour 1531 x 1003")
        << write(scene(1531, 1003, QImage::Format_RGB32), "colour.jpg", "jpeg") << true;
    QTest::newRow("jpeg progressive 997 x 611")
        << write(scene(997, 611, QImage::Format_RGB32), "progressive.jpg", "jpeg", true) << true;
    QTest::newRow("jpeg grey 1201 x 803")
        << write(scene(1201, 803, QImage::Format_Grayscale8), "grey.jpg", "jpeg") << true;
    // Formats that Qt's writer turns into different kinds of PNG. At 901 pixels a 1-bit row ends
    // inside a byte, 901 being 112 * 8 + 5, which brings the masking in packed_row into play.
    const struct {
        const char *name;
        QImage::Format format;
    } qt_pngs[] = {
        {"png rgb", QImage::Format_RGB32},        {"png rgba", QImage::Format_ARGB32},
        {"png grey", QImage::Format_Grayscale8},  {"png grey16", QImage::Format_Grayscale16},
        {"png rgba64", QImage::Format_RGBA64},    {"png rgbx64", QImage::Format_RGBX64},
        {"png palette", QImage::Format_Indexed8}, {"png mono", QImage::Format_Mono},
    };
    for (const auto &form : qt_pngs)
        QTest::newRow(form.name) << write(scene(901, 517, form.format), QString(form.name) + ".png",
                                          "png")
                                 << true;
    // The nine-entry palette has four alphas, so its other entries are opaque, and its samples run
    // to index 9, one beyond. The 8-bit palette of five entries has six levels, stretched by
    // write_png to 0, 51 and so on up to 255, so all its indices but 0 lie beyond the palette.
    const struct {
        const char *name;
        PngForm form;
        bool streams;
    } forms_of_libpng[] = {
        {"png grey 2-bit", png_form(PNG_COLOR_TYPE_GRAY, 2), true},
        {"png grey 1-bit transparent", png_form(PNG_COLOR_TYPE_GRAY, 1, true), true},
        {"png grey 4-bit transparent", png_form(PNG_COLOR_TYPE_GRAY, 4, true), true},
        {"png grey 8-bit transparent", png_form(PNG_COLOR_TYPE_GRAY, 8, true), true},
        {"png grey 16-bit transparent", png_form(PNG_COLOR_TYPE_GRAY, 16, true), true},
        {"png grey alpha 16-bit", png_form(PNG_COLOR_TYPE_GRAY_ALPHA, 16), true},
        {"png rgb transparent", png_form(PNG_COLOR_TYPE_RGB, 8, true), true},
        {"png palette 4-bit alpha", palette_form(4, 9, {0, 128, 255, 7}), true},
        {"png palette 1-bit", palette_form(1, 2), true},
        {"png palette 1-bit one entry", palette_form(1, 1), true},
        {"png palette index beyond", palette_form(8, 5), true},
        {"png rgb 16-bit transparent", png_form(PNG_COLOR_TYPE_RGB, 16, true), true},
        // Rows only come whole after the last pass.
        {"png interlaced", png_form(PNG_COLOR_TYPE_RGB, 8, false, PNG_INTERLACE_ADAM7), false},
    };
    for (const auto &form : forms_of_libpng) {
        const QString path = folder_.filePath(QString(form.name) + ".png");
        // With 203 pixels a row, depths below 8 leave the last byte partly used: at 1 bit, 203 =
        // 25 * 8 + 3.
        write_png(path, 203, 61, form.form);
        QTest::newRow(form.name) << path << form.streams;
    }
}

void RowReaderTest::rows_are_the_windows() {
    QFETCH(QString, path);
    QFETCH(bool, streams);
    RowReader reader;
    // A file that cannot be streamed must be turned down by open() itself, before any band is
    // read; for such a row the test ends there.
    QCOMPARE(reader.open(path), streams);
    if (!streams)
        return;
    const Streamed window = loaded(path);
    const Streamed streamed = stream(reader);
    QVERIFY2(streamed.error.isEmpty(), qPrintable(streamed.error));
    QCOMPARE(streamed.format, window.format);
    // Checked apart from the pixels, so that the reader's own count of rows is known to agree with
    // the height it reports.
    QCOMPARE(reader.rows_read(), reader.height());
    QVERIFY(streamed.pixels == window.pixels);
    QVERIFY(streamed.grey == window.grey);
}

// Every PNG colour type with the depths it allows.
struct PngType {
    int colour_type;
    const char *name;
    std::vector<int> depths;
};
// Both PNG data slots below walk this table, so a depth added here adds rows to both tests.
const PngType PNG_TYPES[] = {
    {PNG_COLOR_TYPE_GRAY, "grey", {1, 2, 4, 8, 16}},
    {PNG_COLOR_TYPE_GRAY_ALPHA, "grey alpha", {8, 16}},
    {PNG_COLOR_TYPE_RGB, "rgb", {8, 16}},
    {PNG_COLOR_TYPE_RGB_ALPHA, "rgba", {8, 16}},
    {PNG_COLOR_TYPE_PALETTE, "palette", {1, 2, 4, 8}},
};

void RowReaderTest::pictures_are_libpngs_data() {
    QTest::addColumn<QString>("path");
    for (const PngType &type : PNG_TYPES) {
        // PNG forbids a tRNS chunk in the colour types that already carry alpha.
        const bool may_have_trns = !(type.colour_type & PNG_COLOR_MASK_ALPHA);
        for (const int depth : type.depths) {
            for (const bool trns : {false, true}) {
                if (trns && !may_have_trns)
                    continue;
                for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
                    // A full palette, 16 entries at 4 bits. Its size then becomes the number of
                    // levels, so the indices stay at 0 to 15; without a palette the size is 0,
                    // which write_png reads as every level of the depth.
                    PngForm form = type.colour_type == PNG_COLOR_TYPE_PALETTE
                                       ? palette_form(depth, 1 << depth)
                                       : png_form(type.colour_type, depth);
                    form.interlace = interlace;
                    // Indices within the palette: beyond it, Qt's rule and libpng's differ.
                    form.levels = int(form.palette.size());
                    // A transparent colour that the picture uses, in the top-left corner.
                    form.transparent_colour = trns && form.palette.empty();
                    // At x = 0, y = 0 the pattern gives 0 in each channel at every depth, so the
                    // corner matches this colour.
                    form.transparent_value = 0;
                    // Entry 0 fully transparent, entry 1 partly; any further entries stay opaque.
                    if (trns && !form.palette.empty())
                        form.palette_alpha = {0, 90};
                    const QString name = QStringLiteral("%1 %2-bit%3%4")
                                             .arg(type.name)
                                             .arg(depth)
                                             .arg(trns ? " tRNS" : "")
                                             .arg(interlace ? " interlaced" : "");
                    const QString path = folder_.filePath(name + ".png");
                    // Neither side is a multiple of 8, so rows below 8 bits end inside a byte and
                    // the 8 x 8 blocks of an interlaced picture are cut off at the right and at
                    // the bottom.
                    write_png(path, 37, 23, form);
                    QTest::newRow(qPrintable(name)) << path;
                }
            }
        }
    }
}

// Tests the loader, not RowReader, against a decode that shares none of Qt's PNG reading. This is
// where interlaced forms are checked pixel by pixel against libpng.
void RowReaderTest::pictures_are_libpngs() {
    QFETCH(QString, path);
    const ImageFile loaded = read_image_file(path, available_memory_budget());
    QVERIFY2(!loaded.image.isNull(), qPrintable(loaded.error));
    const QImage expected = comparable(libpng_rgba64(path));
    const QImage window = comparable(loaded.image);
    QCOMPARE(window.size(), expected.size());
    // Compared row by row over width * 8 bytes, the size of the pixels in this format, so that a
    // failure names the first row that differs.
    for (int y = 0; y < expected.height(); ++y)
        QVERIFY2(std::memcmp(window.constScanLine(y), expected.constScanLine(y),
                             std::size_t(expected.width()) * 8) == 0,
                 qPrintable(QStringLiteral("row %1 differs").arg(y)));
}

void RowReaderTest::pngs_are_qts_data() {
    QTest::addColumn<QString>("path");
    // Qt's reader scrambles the rows of 16-bit colour with a transparent colour: only what
    // it keeps beside them is compared.
    QTest::addColumn<bool>("qt_pixels_right");
    // Writes the form and adds its row; the file name is the row's name, so names must be unique
    // within this table.
    const auto add = [&](const QString &name, const PngForm &form, bool qt_pixels_right = true) {
        const QString path = folder_.filePath(name + ".png");
        write_png(path, 37, 23, form);
        QTest::newRow(qPrintable(name)) << path << qt_pixels_right;
    };
    for (const PngType &type : PNG_TYPES) {
        for (const int depth : type.depths) {
            for (const bool trns : {false, true}) {
                if (trns && (type.colour_type & PNG_COLOR_MASK_ALPHA))
                    continue;
                for (const bool extras : {false, true}) {
                    // One entry fewer than the depth allows. write_png then uses entries + 1
                    // levels, at 4 bits 15 + 1 = 16, so the highest index still fits the depth and
                    // lies just beyond the palette, where the loader has to follow Qt's rule.
                    PngForm form = type.colour_type == PNG_COLOR_TYPE_PALETTE
                                       ? palette_form(depth, (1 << depth) - 1)
                                       : png_form(type.colour_type, depth);
                    form.transparent_colour = trns && form.palette.empty();
                    if (trns && !form.palette.empty())
                        form.palette_alpha = {0, 90};
                    // PNG allows no more alphas than palette entries. At 1 bit the palette here
                    // has one entry, so {0, 90} is cut to {0}.
                    form.palette_alpha.resize(
                        std::min(form.palette_alpha.size(), form.palette.size()));
                    form.resolution = form.offset = form.texts = form.gamma = form.primaries =
                        extras;
                    add(QStringLiteral("%1 %2-bit%3%4")
                            .arg(type.name)
                            .arg(depth)
                            .arg(trns ? " tRNS" : "")
                            .arg(extras ? " pHYs oFFs texts gAMA cHRM" : ""),
                        form, !(type.colour_type == PNG_COLOR_TYPE_RGB && depth == 16 && trns));
                }
            }
        }
    }
    PngForm interlaced = palette_form(4, 9, {0, 128, 255, 7});
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    interlaced.texts = interlaced.resolution = true;
    add("palette 4-bit interlaced texts pHYs", interlaced);
    // The colour space: an ICC profile before the sRGB chunk, before the gamma.
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    PngForm rgb = png_form(PNG_COLOR_TYPE_RGB, 8);
    // Each call starts from a fresh copy of the plain form, so one row's chunks do not carry over
    // into the next.
    const auto add_rgb = [&](const char *name, auto change) {
        PngForm form = rgb;
        change(form);
        add(QStringLiteral("rgb 8-bit ") + name, form);
    };
    add_rgb("gAMA", [](PngForm &f) { f.gamma = true; });
    add_rgb("cHRM without gAMA", [](PngForm &f) { f.primaries = true; });
    add_rgb("sRGB", [](PngForm &f) { f.srgb = true; });
    add_rgb("sRGB gAMA", [&](PngForm &f) { f.srgb = f.srgb_gamma = true; });
    add_rgb("iCCP Adobe RGB", [&](PngForm &f) { f.icc = adobe; });
    // The gamma and the primaries written here belong to other colour spaces than the profile, so
    // the result shows which of them the reader obeys.
    add_rgb("iCCP Display P3 gAMA cHRM", [&](PngForm &f) {
        f.icc = p3;
        f.gamma = f.primaries = true;
    });
}

// The loader decodes every PNG through its own libpng calls: the picture is the one Qt's
// reader gives, in pixel form, colours and pixels, with the texts, resolution, offset and
// colour space Qt's reader gives it, so that a marks picture saved from it is the same
// file to the byte.
void RowReaderTest::pngs_are_qts() {
    QFETCH(QString, path);
    QFETCH(bool, qt_pixels_right);
    const ImageFile loaded = read_image_file(path, available_memory_budget());
    QVERIFY2(!loaded.image.isNull(), qPrintable(loaded.error));
    QImageReader reader(path);
    const QImage qt = reader.read();
    QVERIFY2(!qt.isNull(), qPrintable(reader.errorString()));
    const QImage &own = loaded.image;
    // The keys are compared as a list first, so a missing or an extra text fails here and the loop
    // below can go through Qt's keys alone.
    QCOMPARE(own.textKeys(), qt.textKeys());
    for (const QString &key : qt.textKeys())
        QCOMPARE(own.text(key), qt.text(key));
    QCOMPARE(own.dotsPerMeterX(), qt.dotsPerMeterX());
    QCOMPARE(own.dotsPerMeterY(), qt.dotsPerMeterY());
    QCOMPARE(own.offset(), qt.offset());
    QCOMPARE(own.colorSpace(), qt.colorSpace());
    // The description and the profile's bytes are compared as well, so that two colour spaces
    // which count as equal but are named or stored differently still fail.
    QCOMPARE(own.colorSpace().description(), qt.colorSpace().description());
    QCOMPARE(own.colorSpace().iccProfile(), qt.colorSpace().iccProfile());
    // The texts, resolution, offset and colour space have been compared by now; the rest depends
    // on pixels that Qt does not give correctly for this row.
    if (!qt_pixels_right)
        return;
    QCOMPARE(own.format(), qt.format());
    QCOMPARE(own.colorTable(), qt.colorTable());
    QVERIFY(own == qt);
    // Takes the image by value, so scanLine() detaches the copy and the caller's picture keeps its
    // bits. For a width of 37, 5 pixels lie in the last byte and the mask 0xff << 3, cut to 0xf8,
    // keeps those five top bits.
    const auto saved = [](QImage image) {
        // libpng leaves the bits beyond a 1-bit row's last pixel as the memory had them,
        // and Qt's reader hands it new memory; the saved row holds them.
        if (image.format() == QImage::Format_Mono)
            for (int y = 0; y < image.height(); ++y)
                if (const int spare = image.width() % 8)
                    image.scanLine(y)[image.width() / 8] &= uchar(0xff << (8 - spare));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QVERIFY(saved(own) == saved(qt));
}

void RowReaderTest::one_reader_for_many_files() {
    // Different sizes and forms, a palette among them, and a file that fails between
    // them: each file read with the reader kept gives what a new reader gives.
    const QString files[] = {
        write(scene(640, 480, QImage::Format_Indexed8), "a.png", "png"),
        write(scene(333, 777, QImage::Format_RGB32), "b.jpg", "jpeg"),
        QStringLiteral(KELVARA_TEST_DATA "/forms/jpeg-cmyk.jpg"),
        write(scene(640, 480, QImage::Format_ARGB32), "c.png", "png"),
    };
    // The JPEG's bytes, of which half serve as the failing file in each round below.
    const QByteArray whole = read_bytes(files[1]);
    RowReader kept;
    for (const QString &path : files) {
        // Half the file still holds the header, so open() succeeds and the failure comes while the
        // rows are read, when the reader already has state to leave behind. The bytes passed are a
        // temporary that is gone before stream() runs, so the reader has to keep hold of them
        // itself.
        QVERIFY(kept.open(whole.left(whole.size() / 2)));
        QVERIFY(!stream(kept).error.isEmpty());
        QVERIFY(kept.open(path));
        const Streamed again = stream(kept);
        RowReader fresh;
        QVERIFY(fresh.open(path));
        const Streamed first = stream(fresh);
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QVERIFY(again.grey == first.grey);
        // Compared with the loader too, since the kept reader and the new one could agree on the
        // same wrong result.
        QVERIFY(again.grey == loaded(path).grey);
    }
}

// Each file is cut at three places, so the end comes in the middle of the picture and close to its
// end. The kept share is part of the row's name, as in "short.png at 0.5".
void RowReaderTest::short_files_are_refused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("kept");
    const QString files[] = {
        QStringLiteral(KELVARA_TEST_DATA "/forms/jpeg-baseline.jpg"),
        QStringLiteral(KELVARA_TEST_DATA "/forms/jpeg-progressive.jpg"),
        QStringLiteral(KELVARA_TEST_DATA "/forms/png-rgb.png"),
        QStringLiteral(KELVARA_TEST_DATA "/forms/png-palette.png"),
        write(scene(800, 600, QImage::Format_RGB32), "short.jpg", "jpeg"),
        write(scene(800, 600, QImage::Format_RGB32), "short-progressive.jpg", "jpeg", true),
        write(scene(800, 600, QImage::Format_ARGB32), "short.png", "png"),
    };
    for (const QString &path : files) {
        for (const double kept : {0.5, 0.75, 0.95}) {
            const QString name =
                QStringLiteral("%1 at %2").arg(QFileInfo(path).fileName()).arg(kept);
            QTest::newRow(qPrintable(name)) << path << kept;
        }
    }
}

void RowReaderTest::short_files_are_refused() {
    QFETCH(QString, path);
    QFETCH(double, kept);
    const QByteArray whole = read_bytes(path);
    RowReader reader;
    // A header cut short is left to the window's loader, which refuses it; the
    // generated files are large enough to keep theirs.
    const bool opened = reader.open(whole.left(qsizetype(double(whole.size()) * kept)));
    // Only the generated files are required to open. Those from the test data folder may be
    // refused here, and then there is nothing to stream.
    if (!path.startsWith(KELVARA_TEST_DATA))
        QVERIFY(opened);
    if (!opened)
        return;
    const Streamed streamed = stream(reader);
    QVERIFY(reader.failed());
    // Only the start of the message is fixed, so that it may go on with further detail; the next
    // check keeps that detail to one line.
    QVERIFY2(streamed.error.startsWith("the file ends before its picture does"),
             qPrintable(streamed.error));
    QVERIFY(!streamed.error.contains('\n'));
}

void RowReaderTest::a_jpeg_without_its_end_marker_is_whole() {
    const QString path = write(scene(640, 480, QImage::Format_RGB32), "no-end.jpg", "jpeg");
    const QByteArray whole = read_bytes(path);
    // Makes sure that the two bytes cut off below are the end marker and not picture data.
    QVERIFY(whole.endsWith("\xff\xd9"));
    RowReader reader;
    // With just the marker gone the picture data is complete, so this has to read without an
    // error, unlike the cut files in short_files_are_refused.
    QVERIFY(reader.open(whole.chopped(2)));
    const Streamed streamed = stream(reader);
    QVERIFY2(streamed.error.isEmpty(), qPrintable(streamed.error));
    QVERIFY(streamed.grey == loaded(path).grey);
}

void RowReaderTest::damaged_data_is_refused_in_one_line() {
    QByteArray png = read_bytes(write(scene(300, 200, QImage::Format_RGB32), "crc.png", "png"));
    // The checksum of the first data chunk, after its length, name and data.
    const qsizetype idat = png.indexOf("IDAT");
    QVERIFY(idat > 0);
    // A PNG chunk is a four-byte length, high byte first, a four-byte name, the data and a
    // four-byte checksum. The length is thus found 4 bytes before the name, and the checksum at
    // name + 4 + length: for 100 bytes of data, 104 past the name.
    const auto length = qFromBigEndian<quint32>(png.constData() + idat - 4);
    // Inverting the bits always changes the byte, so the checksum cannot match by chance. The
    // chunks before it are intact, which is why open() still succeeds.
    png[idat + 4 + qsizetype(length)] = char(~png[idat + 4 + qsizetype(length)]);
    RowReader reader;
    QVERIFY(reader.open(png));
    const Streamed streamed = stream(reader);
    QCOMPARE(streamed.error, QStringLiteral("Unable to read image data (IDAT: CRC error)"));
    // The same with a reader that has just read a PNG cut short: how that one ended is
    // not this one's reason.
    RowReader kept;
    QVERIFY(kept.open(png.left(png.size() / 2)));
    QVERIFY(stream(kept).error.startsWith(QStringLiteral("the file ends before")));
    QVERIFY(kept.open(png));
    QCOMPARE(stream(kept).error, QStringLiteral("Unable to read image data (IDAT: CRC error)"));

    // Every byte of the scan data of a JPEG flipped in turn: refused or read, never a
    // crash, and never more than one line.
    const QByteArray jpeg =
        read_bytes(QStringLiteral(KELVARA_TEST_DATA "/forms/jpeg-baseline.jpg"));
    // Starts at the marker that opens the scan, so the scan's own header and the end marker are
    // damaged in their turn as well. The file must contain that marker, as the index is used
    // without a check.
    for (qsizetype i = jpeg.indexOf("\xff\xda"); i < jpeg.size(); ++i) {
        QByteArray damaged = jpeg;
        // Works on a fresh copy each round, so exactly one byte is wrong at a time.
        damaged[i] = char(~damaged[i]);
        // Both a refusal by open() and a picture read without an error are accepted. The same
        // reader serves all rounds, so it also has to recover from each failure before the next
        // file.
        if (reader.open(damaged))
            QVERIFY(!stream(reader).error.contains('\n'));
    }
}

// Supplies main(). The moc output is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_MAIN(RowReaderTest)
#include "tst_row_reader.moc"
