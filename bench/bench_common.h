#pragma once

// What the benchmarks share: the best of a few runs, since a run is only ever slowed
// down by what else the machine does, and the picture they measure.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kelvara::bench {

inline constexpr int REPEATS = 3;

// The shortest of REPEATS runs of work, in seconds; before() runs ahead of each, untimed.
inline double best_seconds(const std::function<void()> &before, const std::function<void()> &work) {
    double best = 1e300;
    for (int i = 0; i < REPEATS; ++i) {
        before();
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, double(clock.nsecsElapsed()) * 1e-9);
    }
    return best;
}

inline double best_seconds(const std::function<void()> &work) {
    return best_seconds([] {}, work);
}

// The best time of a bare QImageReader decode of each of the files, one after another.
inline double bare_decode_seconds(const QStringList &paths) {
    return best_seconds([&] {
        for (const QString &path : paths) {
            QImageReader reader(path);
            if (reader.read().isNull())
                std::printf("bare decode failed: %s\n", qPrintable(reader.errorString()));
        }
    });
}

// Writes a width x height JPEG of a dark ellipse on a light ground to path.
inline QString write_ellipse_jpeg(const QString &path, int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(225, 228, 222));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 35, 30));
    painter.drawEllipse(QRectF(width * 0.2, height * 0.1, width * 0.6, height * 0.8));
    painter.end();
    picture.save(path, "JPEG", 90);
    return path;
}

} // namespace kelvara::bench
