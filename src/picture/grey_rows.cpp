#include "picture/grey_rows.h"

#include "core/grey_levels.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

// Rows converted through Qt at once: a piece small enough to stay in a core's cache
// while it is turned grey.
constexpr std::int64_t PIECE_BYTES = 256 * 1024;
constexpr int MAX_PIECE_ROWS = 64;

void convert_direct(const QImage &image, int first_row, int rows, std::uint8_t *out,
                    std::ptrdiff_t stride) {
    const int width = image.width();
    for (int y = 0; y < rows; ++y, out += stride) {
        const uchar *in = image.constScanLine(first_row + y);
        switch (image.format()) {
        case QImage::Format_Grayscale8:
            std::memcpy(out, in, std::size_t(width));
            break;
        case QImage::Format_Grayscale16:
            grey_from_grey16(reinterpret_cast<const std::uint16_t *>(in), out, width);
            break;
        case QImage::Format_ARGB32:
            grey_from_argb32(reinterpret_cast<const std::uint32_t *>(in), out, width);
            break;
        default:
            grey_from_rgb32(reinterpret_cast<const std::uint32_t *>(in), out, width);
            break;
        }
    }
}

bool converts_directly(QImage::Format format) {
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ||
           format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

} // namespace

bool grey_rows(const QImage &image, int first_row, int rows, std::uint8_t *out,
               std::ptrdiff_t stride, QString *error) {
    if (converts_directly(image.format())) {
        convert_direct(image, first_row, rows, out, stride);
        return true;
    }
    // Every other form goes through Qt's own conversion, as in the grey copy:
    // non-premultiplied when the picture has transparency, so that the colour is laid
    // over white as it was stored.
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
        convert_direct(part, 0, count, out + std::ptrdiff_t(done) * stride, stride);
    }
    return true;
}

} // namespace kelvara
