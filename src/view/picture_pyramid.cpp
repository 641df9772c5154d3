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

// Two 8-bit channels of a pixel, each summed in a 16-bit lane: red and blue, or opacity
// and green. A lane holds the sum of 257 of them.
constexpr std::uint32_t LANES = 0x00ff00ff;

// The sums down a column of the rows of one block row, lane by lane.
struct ColumnSums {
    std::vector<std::uint32_t> red_blue, alpha_green;

    explicit ColumnSums(int width)
        : red_blue(std::size_t(width))
        , alpha_green(std::size_t(width)) {}

    void start(const QRgb *row) {
        for (std::size_t x = 0; x < red_blue.size(); ++x) {
            red_blue[x] = row[x] & LANES;
            alpha_green[x] = (row[x] >> 8) & LANES;
        }
    }

    void add(const QRgb *row) {
        for (std::size_t x = 0; x < red_blue.size(); ++x) {
            red_blue[x] += row[x] & LANES;
            alpha_green[x] += (row[x] >> 8) & LANES;
        }
    }
};

// A block's sums per channel; 255 x 256 x 256 fits.
struct BlockSums {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

BlockSums unpacked(std::uint32_t red_blue, std::uint32_t alpha_green) {
    return {red_blue >> 16, alpha_green & 0xffff, red_blue & 0xffff, alpha_green >> 16};
}

void operator+=(BlockSums &sums, const BlockSums &more) {
    sums.red += more.red;
    sums.green += more.green;
    sums.blue += more.blue;
    sums.alpha += more.alpha;
}

// The sums of columns [first, end). Blocks of up to 16 x 16 pixels are summed in the
// lanes and unpacked once; larger ones column by column.
BlockSums block_sums(const ColumnSums &columns, int first, int end, int k) {
    BlockSums sums;
    if (k <= 4) {
        std::uint32_t red_blue = 0, alpha_green = 0;
        for (int x = first; x < end; ++x) {
            red_blue += columns.red_blue[std::size_t(x)];
            alpha_green += columns.alpha_green[std::size_t(x)];
        }
        return unpacked(red_blue, alpha_green);
    }
    for (int x = first; x < end; ++x)
        sums += unpacked(columns.red_blue[std::size_t(x)], columns.alpha_green[std::size_t(x)]);
    return sums;
}

// The mean of count pixels, laid over white: a premultiplied pixel over white is its
// own value plus what its opacity leaves of white. The opacity of opaque pixels, whose
// fourth byte may hold anything, is not read. A whole block of 2^k x 2^k pixels is
// divided by a shift, which a reduction by 2 would otherwise spend most of its time on.
QRgb mean_over_white(const BlockSums &s, std::uint32_t count, int k, bool premultiplied) {
    const std::uint32_t white = premultiplied ? 255 * count - s.alpha : 0;
    const bool whole = count == 1u << (2 * k);
    const auto mean = [&](std::uint32_t sum) {
        const std::uint32_t rounded = sum + white + count / 2;
        return int(whole ? rounded >> (2 * k) : rounded / count);
    };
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
    if (!(scale > 0 && scale < 1))
        return 0;
    // A little over, so that a scale of exactly 1/2^k takes level k despite rounding.
    const int k = int(std::floor(std::log2(1 / scale) + 1e-6));
    return k < 2 ? 0 : std::min(k, MAX_LEVEL);
}

const QImage &PicturePyramid::level(int k) {
    QImage &made = levels_.at(std::size_t(k));
    if (!made.isNull())
        return made;
    // From the nearest finer level made already: a fraction of the picture's pixels.
    int finer = k - 1;
    while (finer > 0 && levels_.at(std::size_t(finer)).isNull())
        --finer;
    made = reduced_picture(finer > 0 ? levels_.at(std::size_t(finer)) : picture_, k - finer);
    return made;
}

bool PicturePyramid::needs_a_pass_over_the_picture(int k) const {
    for (int made = k; made > 0; --made)
        if (!levels_.at(std::size_t(made)).isNull())
            return false;
    return true;
}

QImage reduced_picture(const QImage &picture, int k) {
    const int factor = 1 << k;
    const int width = picture.width(), height = picture.height();
    QImage reduced((width + factor - 1) >> k, (height + factor - 1) >> k, QImage::Format_RGB32);
    if (reduced.isNull() || picture.isNull())
        return {};
    const bool premultiplied = picture.hasAlphaChannel();
    const QImage::Format form =
        premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    std::atomic<bool> failed = false;
    // Taken once here: scanLine() of a writable image is not for several threads at once.
    uchar *const reduced_bits = reduced.bits();
    const qsizetype reduced_stride = reduced.bytesPerLine();
    const int reduced_width = reduced.width();
    const auto reduce_rows = [&](int first, int end) {
        ColumnSums columns(width);
        for (int y = first; y < end && !failed; ++y) {
            const int top = y << k;
            const int rows = std::min(factor, height - top);
            const QImage band = rows_to_sum(picture, top, rows, form);
            if (band.isNull()) {
                failed = true;
                return;
            }
            columns.start(reinterpret_cast<const QRgb *>(band.constScanLine(0)));
            for (int r = 1; r < rows; ++r)
                columns.add(reinterpret_cast<const QRgb *>(band.constScanLine(r)));
            auto *out = reinterpret_cast<QRgb *>(reduced_bits + y * reduced_stride);
            for (int x = 0; x < reduced_width; ++x) {
                const int left = x << k;
                const int right = std::min(left + factor, width);
                out[x] = mean_over_white(block_sums(columns, left, right, k),
                                         std::uint32_t((right - left) * rows), k, premultiplied);
            }
        }
    };
    for_each_band(reduced.height(), std::int64_t(picture.bytesPerLine()) * factor,
                  Parallelism::every_core(), reduce_rows);
    return failed ? QImage() : reduced;
}

} // namespace kelvara
