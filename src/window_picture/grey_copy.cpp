#include "picture/grey_copy.h"

#include "picture/grey_rows.h"

#include <climits>
#include <mutex>

namespace kelvara {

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
    // Taken once on the calling thread: the writable QImage::scanLine() updates the
    // image's detach count, which threads must not do at once.
    std::uint8_t *const bits = grey.bits();
    const std::ptrdiff_t stride = grey.bytesPerLine();
    std::mutex failure_mutex;
    int failed_band = INT_MAX;
    QString failure;
    for_each_band(image.height(), image.bytesPerLine(), parallelism, [&](int first, int end) {
        QString band_error;
        if (grey_rows(image, first, end - first, bits + first * stride, stride, &band_error))
            return;
        // The failure of the topmost band is told, whichever thread met it first.
        std::lock_guard lock(failure_mutex);
        if (first < failed_band) {
            failed_band = first;
            failure = band_error;
        }
    });
    if (failed_band != INT_MAX) {
        *error = failure;
        return {};
    }
    return grey;
}

GreyView grey_view(const QImage &grey) {
    return {grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine()};
}

} // namespace kelvara
