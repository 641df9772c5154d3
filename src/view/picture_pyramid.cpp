#include "view/picture_pyramid.h"

#include "core/bands.h"

#include <QColor>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvara {

namespace {

// Sums of a block's red, green, blue and opacity; 255 x 4096 x 4096 still fits.
struct BlockSums {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Adds a row of premultiplied pixels, or of opaque ones (whose fourth byte is not
// read), to the sums of the blocks of 2^k pixels it crosses.
template <bool premultiplied>
void add_row(const QRgb *row, int width, int k, std::vector<BlockSums> &sums) {
    for (std::size_t block = 0; block < sums.size(); ++block) {
        const int first = int(block) << k;
        const int end = std::min(width, first + (1 << k));
        BlockSums s;
        for (int x = first; x < end; ++x) {
            const QRgb p = row[x];
            s.red += qRed(p);
            s.green += qGreen(p);
            s.blue += qBlue(p);
            if constexpr (premultiplied)
                s.alpha += qAlpha(p);
        }
        sums[block].red += s.red;
        sums[block].green += s.green;
        sums[block].blue += s.blue;
        sums[block].alpha += s.alpha;
    }
}

// The mean of count pixels, laid over white: a premultiplied pixel over white is its
// own value plus what its opacity leaves of white.
QRgb mean_over_white(const BlockSums &s, std::uint32_t count, bool premultiplied) {
    const std::uint32_t white = premultiplied ? 255 * count - s.alpha : 0;
    const auto mean = [&](std::uint32_t sum) { return int((sum + white + count / 2) / count); };
    return qRgb(mean(s.red), mean(s.green), mean(s.blue));
}

// Rows [top, top + rows) of the picture in Format_RGB32 or premultiplied ARGB32, as
// the sums read them: the picture's own rows when it has one of those forms already.
QImage rows_to_sum(const QImage &picture, int top, int rows, QImage::Format form) {
    if (picture.format() == form)
        return QImage(picture.constScanLine(top), picture.width(), rows, picture.bytesPerLine(),
                      form);
    QImage band(picture.constScanLine(top), picture.width(), rows, picture.bytesPerLine(),
                picture.format());
    band.setColorTable(picture.colorTable());
    return band.convertToFormat(form);
}

} // namespace

int PicturePyramid::level_for(qreal scale) {
    if (!(scale < 0.5))
        return 0;
    // A little over, so that a scale of exactly 1/2^k takes level k despite rounding.
    const int k = int(std::floor(std::log2(1 / scale) + 1e-9));
    return std::clamp(k, 1, MAX_LEVEL);
}

const QImage &PicturePyramid::level(int k) {
    QImage &made = levels_.at(std::size_t(k));
    if (made.isNull())
        made = reduced_picture(picture_, k);
    return made;
}

QImage reduced_picture(const QImage &picture, int k) {
    const int factor = 1 << k;
    QImage reduced((picture.width() + factor - 1) >> k, (picture.height() + factor - 1) >> k,
                   QImage::Format_RGB32);
    if (reduced.isNull() || picture.isNull())
        return {};
    const bool premultiplied = picture.hasAlphaChannel();
    const QImage::Format form =
        premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    std::atomic<bool> failed = false;
    // Taken once here: scanLine() of a writable image is not for several threads at once.
    uchar *const reduced_bits = reduced.bits();
    const auto reduce_rows = [&](int first, int end) {
        std::vector<BlockSums> sums(std::size_t(reduced.width()));
        for (int y = first; y < end && !failed; ++y) {
            const int top = y << k;
            const int rows = std::min(factor, picture.height() - top);
            const QImage band = rows_to_sum(picture, top, rows, form);
            if (band.isNull()) {
                failed = true;
                return;
            }
            std::fill(sums.begin(), sums.end(), BlockSums{});
            for (int r = 0; r < rows; ++r) {
                const auto *row = reinterpret_cast<const QRgb *>(band.constScanLine(r));
                if (premultiplied)
                    add_row<true>(row, picture.width(), k, sums);
                else
                    add_row<false>(row, picture.width(), k, sums);
            }
            auto *out = reinterpret_cast<QRgb *>(reduced_bits + y * reduced.bytesPerLine());
            for (int x = 0; x < reduced.width(); ++x) {
                const int columns = std::min(factor, picture.width() - (x << k));
                out[x] = mean_over_white(sums[std::size_t(x)], std::uint32_t(columns * rows),
                                         premultiplied);
            }
        }
    };
    for_each_band(reduced.height(), std::int64_t(picture.bytesPerLine()) * factor,
                  Parallelism::every_core(), reduce_rows);
    return failed ? QImage() : reduced;
}

} // namespace kelvara
