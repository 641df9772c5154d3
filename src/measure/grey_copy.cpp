#include "grey_copy.h"

#include "grey_levels.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace kelvara {

namespace {

// A converted piece small enough to stay in a core's cache while it is turned grey.
constexpr std::int64_t PIECE_BYTES = 256 * 1024;
constexpr int MAX_PIECE_ROWS = 64;

// Where the grey rows go, taken once on the calling thread: the writable
// QImage::scanLine() updates the image's detach count, which threads must not do at once.
struct GreyRows {
    std::uint8_t *bits;
    std::ptrdiff_t stride;

    std::uint8_t *row(int y) const { return bits + std::ptrdiff_t(y) * stride; }
};

void convert_rows(const QImage &band, const GreyRows &grey, int first_row) {
    const int width = band.width();
    if (band.format() == QImage::Format_RGB32 || band.format() == QImage::Format_ARGB32) {
        const bool alpha = band.format() == QImage::Format_ARGB32;
        for (int y = 0; y < band.height(); ++y) {
            const auto *in = reinterpret_cast<const std::uint32_t *>(band.constScanLine(y));
            std::uint8_t *out = grey.row(first_row + y);
            alpha ? grey_from_argb32(in, out, width) : grey_from_rgb32(in, out, width);
        }
        return;
    }
    for (int y = 0; y < band.height(); ++y) {
        const auto *in = reinterpret_cast<const std::uint16_t *>(band.constScanLine(y));
        grey_from_grey16(in, grey.row(first_row + y), width);
    }
}

QImage::Format working_format(const QImage &image) {
    if (image.format() == QImage::Format_Grayscale16)
        return QImage::Format_Grayscale16;
    // Non-premultiplied, so that over_white() gets the colour as it was stored.
    return image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// Rows [first, end) of the grey copy; returns the first row that could not be
// converted, or INT_MAX.
int convert_band(const QImage &image, const GreyRows &grey, int first, int end) {
    const QImage::Format target = working_format(image);
    if (image.format() == target) {
        // Rows shared with the image: no pixel is copied.
        const QImage band(image.constScanLine(first), image.width(), end - first,
                          image.bytesPerLine(), target);
        convert_rows(band, grey, first);
        return INT_MAX;
    }
    const std::int64_t row_bytes = std::int64_t(image.width()) * 4;
    const int piece_rows =
        int(std::clamp<std::int64_t>(PIECE_BYTES / row_bytes, 1, MAX_PIECE_ROWS));
    for (int y = first; y < end; y += piece_rows) {
        const int rows = std::min(piece_rows, end - y);
        const QImage piece = image.copy(0, y, image.width(), rows).convertToFormat(target);
        if (piece.isNull())
            return y;
        convert_rows(piece, grey, y);
    }
    return INT_MAX;
}

} // namespace

QImage make_grey_copy(const QImage &image, QString *error, const Parallelism &parallelism) {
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
    const GreyRows rows{grey.bits(), grey.bytesPerLine()};
    std::atomic<int> failed_row{INT_MAX};
    for_each_band(image.height(), image.bytesPerLine(), parallelism, [&](int first, int end) {
        const int failed = convert_band(image, rows, first, end);
        int seen = failed_row.load();
        while (failed < seen && !failed_row.compare_exchange_weak(seen, failed)) {
        }
    });
    if (failed_row != INT_MAX) {
        *error = QStringLiteral("cannot convert the pixels of row %1").arg(failed_row.load());
        return {};
    }
    return grey;
}

GreyView grey_view(const QImage &grey) {
    return {grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine()};
}

} // namespace kelvara
