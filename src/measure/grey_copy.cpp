#include "grey_copy.h"

#include "grey_levels.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

constexpr int BAND_ROWS = 64;

void convert_band(const QImage &band, QImage &grey, int first_row) {
    const int width = band.width();
    if (band.format() == QImage::Format_RGB32 || band.format() == QImage::Format_ARGB32) {
        const bool alpha = band.format() == QImage::Format_ARGB32;
        for (int y = 0; y < band.height(); ++y) {
            const auto *in = reinterpret_cast<const std::uint32_t *>(band.constScanLine(y));
            std::uint8_t *out = grey.scanLine(first_row + y);
            alpha ? grey_from_argb32(in, out, width) : grey_from_rgb32(in, out, width);
        }
        return;
    }
    for (int y = 0; y < band.height(); ++y) {
        const auto *in = reinterpret_cast<const std::uint16_t *>(band.constScanLine(y));
        grey_from_grey16(in, grey.scanLine(first_row + y), width);
    }
}

QImage::Format working_format(const QImage &image) {
    if (image.format() == QImage::Format_Grayscale16)
        return QImage::Format_Grayscale16;
    // Non-premultiplied, so that over_white() gets the colour as it was stored.
    return image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

} // namespace

QImage make_grey_copy(const QImage &image, QString *error) {
    if (image.isNull()) {
        *error = QStringLiteral("there is no image");
        return {};
    }
    if (image.format() == QImage::Format_Grayscale8)
        return image;

    QImage grey(image.size(), QImage::Format_Grayscale8);
    if (grey.isNull()) {
        *error = QStringLiteral("out of memory for a %1 x %2 grey copy")
                     .arg(image.width())
                     .arg(image.height());
        return {};
    }
    const QImage::Format target = working_format(image);
    const bool direct = image.format() == target;
    for (int y = 0; y < image.height(); y += BAND_ROWS) {
        const int rows = std::min(BAND_ROWS, image.height() - y);
        if (direct) {
            // A band that shares the image's rows: no pixel is copied.
            const QImage band(image.constScanLine(y), image.width(), rows, image.bytesPerLine(),
                              target);
            convert_band(band, grey, y);
            continue;
        }
        const QImage band = image.copy(0, y, image.width(), rows).convertToFormat(target);
        if (band.isNull()) {
            *error = QStringLiteral("cannot convert the pixels of row %1").arg(y);
            return {};
        }
        convert_band(band, grey, y);
    }
    return grey;
}

GreyView grey_view(const QImage &grey) {
    return {grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine()};
}

} // namespace kelvara
