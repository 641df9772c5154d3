// Times the program's decoder of each picture form against the library's own decode of
// the same bytes, both from memory, on a 24-megapixel picture (or WIDTH HEIGHT). The
// library's decode is the least it takes: its rows into one buffer, no picture kept.
// It prints the ratios and their limit (1.1); it never fails CI (see docs/speed.md).
// The pictures are written with Qt's writers (its TIFF and WebP ones are in
// qt6-image-formats-plugins) and giflib's.

#include "bench_common.h"
#include "picture/picture_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

using namespace kelvara;
using kelvara::bench::best_seconds;

namespace {

QImage scene(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(225, 228, 222));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 35, 30));
    painter.drawEllipse(QRectF(width * 0.2, height * 0.1, width * 0.6, height * 0.8));
    painter.setBrush(QColor(150, 60, 40));
    painter.drawRect(QRectF(0, height * 0.45, width, height * 0.05));
    return picture;
}

// Encodes the picture in memory. When Qt has no writer for the format, the message is printed and
// the array stays empty, which main takes as a sign to pass over that form. The quality matters to
// the lossy formats.
QByteArray written(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    if (!writer.write(picture))
        std::printf("cannot write %s: %s\n", format, qPrintable(writer.errorString()));
    return bytes;
}

// giflib hands back the pointer given to EGifOpen as UserData. The full count is returned because
// giflib takes a smaller one for a failed write.
int append_gif(GifFileType *gif, const GifByteType *data, int count) {
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), count);
    return count;
}

// Eight greys, enough for a GIF of the scene.
QByteArray gif_of(const QImage &picture) {
    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, append_gif, &error);
    GifColorType colours[8];
    // The greys run from 0 to 7 * 36 = 252. As 255 / 36 is 7 in whole numbers, the division below
    // cannot give an index outside the map.
    for (int i = 0; i < 8; ++i)
        colours[i] = {GifByteType(i * 36), GifByteType(i * 36), GifByteType(i * 36)};
    // GIF colour maps have a power of two entries, so a change from 8 must keep to that. The
    // screen descriptor takes its own copy, which leaves this map to be freed here.
    ColorMapObject *map = GifMakeMapObject(8, colours);
    EGifPutScreenDesc(gif, picture.width(), picture.height(), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, picture.width(), picture.height(), false, nullptr);
    std::vector<GifPixelType> line(std::size_t(picture.width()));
    for (int y = 0; y < picture.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        // The light ground has a grey of 226 and becomes 6, shown as 216; the band has 87 and
        // becomes 2; the dark ellipse has 35 and becomes 0.
        for (int x = 0; x < picture.width(); ++x)
            line[std::size_t(x)] = GifPixelType(qGray(row[x]) / 36);
        EGifPutLine(gif, line.data(), picture.width());
    }
    // Closing writes the end of the GIF through append_gif, so bytes is complete only after this
    // call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

// The libraries' own decodes, each into a picture of its own, made anew, as a decode
// to a picture is: the rows into one full-size buffer.

std::unique_ptr<std::uint8_t[]> picture_memory(std::size_t bytes) {
    // Plain new leaves the bytes unset. std::make_unique would first fill them with zeros, an
    // extra pass over 96 MB for a 6000 x 4000 picture that would be charged to the library's time.
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

// A reading position in bytes owned by someone else, passed to the libraries as their user
// pointer. It must outlive the handle that reads through it.
struct Memory {
    const QByteArray *bytes;
    qsizetype at = 0;
};

void png_from_memory(png_structp png, png_bytep out, size_t count) {
    auto *m = static_cast<Memory *>(png_get_io_ptr(png));
    std::memcpy(out, m->bytes->constData() + m->at, count);
    m->at += qsizetype(count);
}

void bare_png(const QByteArray &bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Memory memory{&bytes};
    // With no handlers given, libpng reports an error by jumping back to this point with a value
    // other than 0, which passes over the reading and goes on to the clean-up.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &memory, png_from_memory);
        png_read_info(png, info);
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        // Has to come after the filler is set and before the row size is asked for. At a width of
        // 6000 the size would otherwise be 18000 bytes, not the 24000 that each row then takes,
        // and the rows would run past the buffer.
        png_read_update_info(png, info);
        const std::size_t row_bytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const auto pixels = picture_memory(row_bytes * height);
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, pixels.get() + row_bytes * y, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

void bare_jpeg(const QByteArray &bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler ends the whole program on a fatal error, so no call below has a failure
    // to test.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, which chooses a default, and before decompression starts,
    // which fixes it. The four bytes a pixel of this layout are what the row size below counts on.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::size_t row_bytes = std::size_t(info.output_width) * 4;
    const auto pixels = picture_memory(row_bytes * info.output_height);
    // jpeg_read_scanlines moves output_scanline on by the rows it delivered, so the target row is
    // worked out anew from it each time.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {pixels.get() + row_bytes * info.output_scanline};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

tmsize_t tiff_read(thandle_t h, void *out, tmsize_t n) {
    auto *m = static_cast<Memory *>(h);
    // Near the end only what is left is copied and counted: 10 bytes asked for with 4 remaining
    // return 4.
    n = std::min<tmsize_t>(n, m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->constData() + m->at, std::size_t(n));
    m->at += n;
    return n;
}
// Nothing is written through a handle opened with "r", but libtiff still asks for the function.
tmsize_t tiff_write(thandle_t, void *, tmsize_t) {
    return 0;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<Memory *>(h);
    // The offset type is unsigned, so it is made signed before it is added, which lets a step go
    // backwards: -8 from the end of 100 bytes leads to 92.
    m->at = qsizetype(whence == SEEK_CUR   ? m->at + qsizetype(off)
                      : whence == SEEK_END ? m->bytes->size() + qsizetype(off)
                                           : qsizetype(off));
    return toff_t(m->at);
}
int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    return toff_t(static_cast<Memory *>(h)->bytes->size());
}
// Returning 1 tells libtiff that the file is mapped, so it can take the data straight from the
// array without copying it through tiff_read. Unmapping and closing have nothing to release, as
// the array belongs to the caller.
int tiff_map(thandle_t h, void **base, toff_t *size) {
    auto *m = static_cast<Memory *>(h);
    *base = const_cast<char *>(m->bytes->constData());
    *size = toff_t(m->bytes->size());
    return 1;
}
void tiff_unmap(thandle_t, void *, toff_t) {}

void bare_tiff(const QByteArray &bytes) {
    Memory memory{&bytes};
    TIFF *tiff = TIFFClientOpen("bench", "r", &memory, tiff_read, tiff_write, tiff_seek, tiff_close,
                                tiff_size, tiff_map, tiff_unmap);
    if (!tiff) {
        std::printf("libtiff cannot open the TIFF\n");
        return;
    }
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Taken from the file, so that one function serves both TIFF cases: at a width of 6000 it is
    // 18000 bytes for RGB and 6000 for grey.
    const std::size_t row_bytes = std::size_t(TIFFScanlineSize(tiff));
    const auto pixels = picture_memory(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(tiff, pixels.get() + row_bytes * y, y, 0) < 0)
            std::printf("libtiff cannot read row %u\n", y);
    TIFFClose(tiff);
}

void bare_webp(const QByteArray &bytes) {
    int width = 0, height = 0;
    // The library allocates the picture itself, so its own WebPFree has to release it.
    WebPFree(WebPDecodeBGRA(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                            std::size_t(bytes.size()), &width, &height));
}

int gif_from_memory(GifFileType *gif, GifByteType *out, int count) {
    auto *m = static_cast<Memory *>(gif->UserData);
    count = int(std::min<qsizetype>(count, m->bytes->size() - m->at));
    std::memcpy(out, m->bytes->constData() + m->at, std::size_t(count));
    m->at += count;
    return count;
}

void bare_gif(const QByteArray &bytes) {
    Memory memory{&bytes};
    int error = 0;
    GifFileType *gif = DGifOpen(&memory, gif_from_memory, &error);
    // Reads every frame into memory as one colour index a pixel, without looking up the colours.
    // DGifCloseFile then frees the frames with the handle.
    DGifSlurp(gif);
    DGifCloseFile(gif, &error);
}

// Qt finds the format from the bytes themselves. The image is dropped at once, so freeing it is
// part of the time.
void bare_qt(const QByteArray &bytes) {
    QImage::fromData(bytes);
}

struct Case {
    const char *form;
    QByteArray bytes;
    void (*bare)(const QByteArray &);
    const char *bare_name;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(0);
    // The size is taken only when both numbers are given; a single argument leaves 6000 x 4000.
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const QImage picture = scene(width, height);
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    // Everything is encoded here, before any clock starts, and both decoders of a form then read
    // the same array.
    const Case cases[] = {
        {"JPEG", written(picture, "jpeg"), bare_jpeg, "libjpeg-turbo's scanlines"},
        {"PNG", written(picture, "png"), bare_png, "libpng's rows"},
        {"TIFF RGB", written(picture.convertToFormat(QImage::Format_RGB888), "tiff"), bare_tiff,
         "libtiff's scanlines"},
        {"TIFF grey", written(grey, "tiff"), bare_tiff, "libtiff's scanlines"},
        {"WebP", written(picture, "webp"), bare_webp, "libwebp's WebPDecodeBGRA"},
        {"GIF", gif_of(picture), bare_gif, "giflib's DGifSlurp"},
        {"BMP", written(picture, "bmp"), bare_qt, "Qt's reader"},
        {"PPM", written(picture, "ppm"), bare_qt, "Qt's reader"},
    };
    std::printf("%d x %d: the program's decode against the library's own, best of %d\n", width,
                height, kelvara::bench::REPEATS);
    for (const Case &c : cases)
        std::printf("  %-10s %9lld bytes\n", c.form, static_cast<long long>(c.bytes.size()));
    bool ok = true;
    for (const Case &c : cases) {
        if (c.bytes.isEmpty())
            continue;
        // The cast comes before the shift because 64 << 30 is 68,719,476,736, too large for a
        // 32-bit int. The result is a temporary, destroyed within the timed work.
        const double own = best_seconds([&] {
            if (read_picture_data(c.bytes, std::int64_t(64) << 30).picture.is_null())
                std::printf("%s: the program's decoder failed\n", c.form);
        });
        const double bare = best_seconds([&] { c.bare(c.bytes); });
        // Below 1 the program is the faster one: 0.315 s against 0.300 s gives 1.05 and is within
        // the limit.
        const double ratio = own / bare;
        const bool within = ratio <= 1.1;
        ok &= within;
        std::printf("  %-10s %8.3f s against %8.3f s (%s): %5.2f   (at most 1.10)  %s\n", c.form,
                    own, bare, c.bare_name, ratio, within ? "ok" : "MISSED");
    }
    // The chosen text is itself the format string, so neither may contain a per cent sign.
    std::printf(ok ? "every ratio within its limit\n" : "some ratio MISSED its limit\n");
    // A missed limit shows in the printed text alone; the exit code stays 0.
    return 0;
}
