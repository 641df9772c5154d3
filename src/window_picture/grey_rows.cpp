#include "picture/grey_rows.h"

#include "picture/image_file.h"
#include "picture/raster_grey.h"

#include <algorithm>

namespace kelvara {

namespace {

// Rows converted through Qt at once: a piece small enough to stay in a core's cache
// while it is turned grey.
constexpr std::int64_t PIECE_BYTES = 256 * 1024;
constexpr int MAX_PIECE_ROWS = 64;

PixelRows rows_of(const QImage &image) {
    return {image.constBits(),
            image.bytesPerLine(),
            image.width(),
            image.height(),
            pixel_form(image.format()),
            nullptr,
            0};
}

} // namespace

bool grey_rows(const QImage &image, int first_row, int rows, std::uint8_t *out,
               std::ptrdiff_t stride, QString *error) {
    PixelRows pixels = rows_of(image);
    if (pixels.form == PixelForm::Mono || pixels.form == PixelForm::Indexed8) {
        const QList<QRgb> table = image.colorTable();
        const std::vector<std::uint32_t> colours(table.begin(), table.end());
        pixels.colour_table = colours.data();
        pixels.colours = int(colours.size());
        return grey_rows(pixels, first_row, rows, out, stride, error);
    }
    if (pixels.form != PixelForm::Invalid)
        return grey_rows(pixels, first_row, rows, out, stride, error);
    // A form of Qt's own that no decoder gives (a picture a test draws) goes through Qt's
    // conversion, non-premultiplied when the picture has transparency, so that the colour
    // is laid over white as it was stored.
    const QImage::Format target =
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const int piece_rows = int(std::clamp<std::int64_t>(
        PIECE_BYTES / (std::int64_t(image.width()) * 4), 1, MAX_PIECE_ROWS));
    for (int done = 0; done < rows; done += piece_rows) {
        const int count = std::min(piece_rows, rows - done);
        const QImage part =
            image.copy(0, first_row + done, image.width(), count).convertToFormat(target);
        if (part.isNull()) {
            *error = QStringLiteral("cannot convert the pixels of row %1").arg(first_row + done);
            return false;
        }
        if (!grey_rows(rows_of(part), 0, count, out + std::ptrdiff_t(done) * stride, stride, error))
            return false;
    }
    return true;
}

} // namespace kelvara
