/*
 * Turns a picture of any pixel form into 32-bit colour, paints the marks of a measurement over it
 * and encodes the result as a PNG file in memory. colour_picture() has to come first, because the
 * drawing and the PNG writing both read rows as 0xAARRGGBB words and do not check the form.
 * draw_marks() then changes that raster in place through a Canvas, and png_file() hands its rows
 * to libpng. A failure inside libpng jumps back into guarded_write() and comes out as an empty
 * array with a reason.
 */
#include "marks/marked_picture.h"

#include "core/grey_levels.h"

#include <QtGlobal>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace kelvara {

namespace {

constexpr std::uint32_t EDGE_COLOUR = argb(255, 0, 0);
constexpr std::uint32_t OUTLINE_COLOUR = argb(255, 0, 0);
constexpr std::uint32_t AXIS_COLOUR = argb(0, 90, 255);
constexpr std::uint32_t LEFT_OUT_COLOUR = argb(255, 150, 0);

int eight_bits(std::uint16_t level) {
    // Divides by 257 to the nearest whole number without a division: 65535 gives (65663 - 256) >>
    // 8 = 255, 128 gives 0 and 129 gives 1.
    return (level + 128 - ((level + 128) >> 8)) >> 8;
}

std::uint32_t colour_at(const Raster &picture, const std::uint8_t *row, int x) {
    auto from_table = [&](int index) {
        // An index past the end of a short colour table gives black instead of a read outside it.
        return std::size_t(index) < picture.colour_table.size()
                   ? picture.colour_table[std::size_t(index)]
                   : argb(0, 0, 0);
    };
    switch (picture.form()) {
    case PixelForm::Mono:
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
        return from_table((row[x >> 3] >> (7 - (x & 7))) & 1);
    case PixelForm::Indexed8:
        return from_table(row[x]);
    case PixelForm::Grey8:
        return argb(row[x], row[x], row[x]);
    case PixelForm::Grey16: {
        // The same conversion as in grey_from_grey16(), so the picture shows the levels that are
        // measured.
        const int level = grey16_to_8(reinterpret_cast<const std::uint16_t *>(row)[x]);
        return argb(level, level, level);
    }
    case PixelForm::Rgb24:
        return argb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    case PixelForm::Rgbx64:
    case PixelForm::Rgba64: {
        // Four 16-bit channels a pixel; the fourth counts as alpha only in Rgba64 and is replaced
        // by 255 in Rgbx64.
        const auto *p = reinterpret_cast<const std::uint16_t *>(row) + 4 * x;
        return argb(eight_bits(p[0]), eight_bits(p[1]), eight_bits(p[2]),
                    picture.form() == PixelForm::Rgba64 ? eight_bits(p[3]) : 255);
    }
    case PixelForm::Rgb32:
    case PixelForm::Argb32:
        return reinterpret_cast<const std::uint32_t *>(row)[x];
    case PixelForm::Invalid:
        break;
    }
    return 0;
}

// Lays colour over the pixel with the coverage (0 to 1), as a painter does.
void blend(std::uint32_t &pixel, std::uint32_t colour, double coverage) {
    if (coverage >= 1) {
        pixel = colour;
        return;
    }
    // Colours are stored without being multiplied by alpha, so the sum is weighted by both alphas
    // and divided by the resulting one. Red at coverage 0.5 over opaque white gives alpha 1, red
    // 255, and green and blue 127.5, rounded to 128.
    const double below = (pixel >> 24) / 255.0;
    const double alpha = coverage + below * (1 - coverage);
    // Nothing over a fully transparent pixel: leaving here avoids a division by zero.
    if (alpha <= 0)
        return;
    auto channel = [&](int shift) {
        const double over = (colour >> shift & 0xff) * coverage;
        const double under = (pixel >> shift & 0xff) * below * (1 - coverage);
        return int(std::lround((over + under) / alpha));
    };
    pixel = argb(channel(16), channel(8), channel(0), int(std::lround(alpha * 255)));
}

// Draws on a raster it only refers to, which must outlive it and hold 32-bit words. Shapes may
// reach over the borders: each method clips them to the picture.
class Canvas {
public:
    explicit Canvas(Raster &picture)
        : picture_(picture) {}

    void fill(int left, int top, int width, int height, std::uint32_t colour) {
        const int x0 = std::max(left, 0), y0 = std::max(top, 0);
        const int x1 = std::min(left + width, picture_.width());
        const int y1 = std::min(top + height, picture_.height());
        for (int y = y0; y < y1; ++y) {
            auto *row = reinterpret_cast<std::uint32_t *>(picture_.row(y));
            // A rectangle wholly left of the picture has x1 below x0; the max() makes that an
            // empty range, where std::fill would otherwise run past its end.
            std::fill(row + x0, row + std::max(x0, x1), colour);
        }
    }

    // A line of the width between two points of picture coordinates (pixel centres at
    // whole numbers), its edges smoothed over a pixel.
    void line(PointF a, PointF b, double width, std::uint32_t colour) {
        // Coverage reaches zero at half + 0.5 from the line, so a box wider by half + 1 holds
        // every pixel it touches. Its bounds are inclusive, unlike those in fill().
        const double half = width / 2, reach = half + 1;
        const int x0 = std::max(0, int(std::floor(std::min(a.x, b.x) - reach)));
        const int x1 = std::min(picture_.width() - 1, int(std::ceil(std::max(a.x, b.x) + reach)));
        const int y0 = std::max(0, int(std::floor(std::min(a.y, b.y) - reach)));
        const int y1 = std::min(picture_.height() - 1, int(std::ceil(std::max(a.y, b.y) + reach)));
        const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
        for (int y = y0; y <= y1; ++y) {
            auto *row = reinterpret_cast<std::uint32_t *>(picture_.row(y));
            for (int x = x0; x <= x1; ++x) {
                // The place of the nearest point along the line, 0 at a and 1 at b. Clamping it
                // rounds the ends, and a line of no length becomes a dot.
                const double t =
                    length2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length2, 0.0, 1.0)
                                : 0;
                const double distance = std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
                // For width 1, a pixel centre on the line gets 1, one half a pixel away 0.5, and
                // one a full pixel away 0.
                const double coverage = std::clamp(half + 0.5 - distance, 0.0, 1.0);
                if (coverage > 0)
                    blend(row[x], colour, coverage);
            }
        }
    }

    // The remainder joins the last point to the first. An empty list draws nothing, a single point
    // a dot.
    void closed_outline(const std::vector<PointF> &points, double width, std::uint32_t colour) {
        for (std::size_t i = 0; i < points.size(); ++i)
            line(points[i], points[(i + 1) % points.size()], width, colour);
    }

    // Dashes of four widths and gaps of two, as a dashed pen draws them.
    void dashed_line(PointF a, PointF b, double width, std::uint32_t colour) {
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length <= 0)
            return;
        const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
        // The width must be above zero, or the loop would not advance; draw_marks() passes at
        // least 1. With width 1 and length 10 the dashes run from 0 to 4 and from 6 to 10.
        for (double at = 0; at < length; at += 6 * width) {
            const double end = std::min(length, at + 4 * width);
            line({a.x + ux * at, a.y + uy * at}, {a.x + ux * end, a.y + uy * end}, width, colour);
        }
    }

private:
    Raster &picture_;
};

// What the libpng callbacks need, reached through both the error pointer and the I/O pointer. The
// message stays empty unless libpng reports an error.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QByteArray *out = nullptr;
    char message[256] = {};
};

extern "C" {

// libpng does not allow an error handler to return, so this one keeps the text and jumps to the
// setjmp() in guarded_write(). Copying one byte less than the buffer keeps its final zero.
static void kelvara_marks_png_error(png_structp png, png_const_charp text) {
    auto *writer = static_cast<PngWriter *>(png_get_error_ptr(png));
    std::strncpy(writer->message, text, sizeof writer->message - 1);
    png_longjmp(png, 1);
}

static void kelvara_marks_png_warning(png_structp, png_const_charp) {}

static void kelvara_marks_png_write(png_structp png, png_bytep data, size_t length) {
    auto *writer = static_cast<PngWriter *>(png_get_io_ptr(png));
    writer->out->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Memory needs no flushing, but libpng's default flush would take the I/O pointer for a FILE.
static void kelvara_marks_png_flush(png_structp) {}

} // extern "C"

// The rows of 0xAARRGGBB words as libpng takes them: B, G, R, A in memory on a
// little-endian machine, A, R, G, B on a big-endian one.
bool guarded_write(PngWriter *w, const Raster &colour, bool alpha,
                   const std::vector<png_const_bytep> &rows) {
    // An error in any call below returns here a second time with a non-zero value. The vector and
    // the byte array belong to the caller, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(w->png)))
        return false;
    png_set_write_fn(w->png, w, kelvara_marks_png_write, kelvara_marks_png_flush);
    png_set_IHDR(w->png, w->info, png_uint_32(colour.width()), png_uint_32(colour.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w->png, w->info);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(w->png);
    // The file then has three channels, and the filler setting makes libpng drop the unused top
    // byte of each word, which comes last in memory here.
    if (!alpha)
        png_set_filler(w->png, 0, PNG_FILLER_AFTER);
#else
    png_set_swap_alpha(w->png);
    if (!alpha)
        png_set_filler(w->png, 0, PNG_FILLER_BEFORE);
#endif
    // The cast only satisfies the signature: libpng transforms its own copy of each row.
    png_write_rows(w->png, const_cast<png_bytepp>(rows.data()), png_uint_32(rows.size()));
    png_write_end(w->png, w->info);
    return true;
}

} // namespace

// The memory colour_picture() needs for its pixels; its test for forms returned as they are must
// stay the same as this one. The product is 64-bit from the start: 40000 x 40000 pixels take
// 6,400,000,000 bytes.
std::int64_t colour_copy_bytes(PixelForm form, int width, int height) {
    if (form == PixelForm::Rgb32 || form == PixelForm::Argb32)
        return 0;
    return std::int64_t(width) * height * 4;
}

Raster colour_picture(const Raster &picture) {
    if (picture.form() == PixelForm::Rgb32 || picture.form() == PixelForm::Argb32)
        return picture;
    Raster colour(picture.width(), picture.height(),
                  picture.has_alpha() ? PixelForm::Argb32 : PixelForm::Rgb32);
    // If the raster could not be made, the loop is skipped and the null raster goes back to the
    // caller, who has to test for it.
    for (int y = 0; !colour.is_null() && y < picture.height(); ++y) {
        const std::uint8_t *in = picture.row(y);
        auto *out = reinterpret_cast<std::uint32_t *>(colour.row(y));
        for (int x = 0; x < picture.width(); ++x)
            out[x] = colour_at(picture, in, x);
    }
    return colour;
}

// Later marks cover earlier ones: edge squares lie lowest, then the left-out outlines, the
// object's outline and the axis.
void draw_marks(Raster &colour, const MeasurementMarks &marks) {
    Canvas canvas(colour);
    for (const EdgePixel &p : marks.edge_pixels)
        canvas.fill(p.x - 1, p.y - 1, 3, 3, EDGE_COLOUR);
    const double width = std::max(1.0, std::max(colour.width(), colour.height()) / 800.0);
    for (const std::vector<PointF> &outline : marks.left_out)
        canvas.closed_outline(outline, width, LEFT_OUT_COLOUR);
    canvas.closed_outline(marks.outline, width, OUTLINE_COLOUR);
    if (marks.axis)
        canvas.dashed_line(marks.axis->top, marks.axis->bottom, width, AXIS_COLOUR);
}

// On failure this returns an empty array and writes the reason to *error, so error must not be
// null; on success *error is left alone.
QByteArray png_file(const Raster &colour, QString *error) {
    QByteArray out;
    PngWriter writer;
    writer.out = &out;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, kelvara_marks_png_error,
                                         kelvara_marks_png_warning);
    if (writer.png)
        writer.info = png_create_info_struct(writer.png);
    std::vector<png_const_bytep> rows(std::size_t(colour.height()));
    for (int y = 0; y < colour.height(); ++y)
        rows[std::size_t(y)] = colour.row(y);
    const bool written = writer.info && guarded_write(&writer, colour, colour.has_alpha(), rows);
    // Runs after success and failure alike, and passes null for whatever was never created.
    png_destroy_write_struct(writer.png ? &writer.png : nullptr,
                             writer.info ? &writer.info : nullptr);
    // Bytes already written are dropped with out, so no partial file is returned.
    if (!written) {
        *error = QStringLiteral("cannot make its PNG file: %1")
                     .arg(writer.message[0] ? QString::fromLatin1(writer.message)
                                            : QStringLiteral("out of memory"));
        return {};
    }
    return out;
}

} // namespace kelvara
