#pragma once

// What the benchmarks share: the best of a few runs, since a run is only ever slowed
// down by what else the machine does, and the picture they measure.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The same dark ellipse, as a PNG over a light ground with a little noise, as a scan has.
inline QString write_ellipse_png(const QString &path, int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    std::uint32_t state = 2463534242u; // xorshift32
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state >> 29);
            row[x] = qRgb(225 + noise, 228 + noise, 222 + noise);
        }
    }
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 35, 30));
    painter.drawEllipse(QRectF(width * 0.2, height * 0.1, width * 0.6, height * 0.8));
    painter.end();
    picture.save(path, "PNG");
    return path;
}

// A shaded bottle on a vignetted ground, with a few specks: a camera picture's work.
// side_lit: its left side lit nearly as light as the ground, as a hard light from the
// left leaves it, which the object method reads twice, at two thresholds.
inline QString write_bottle_jpeg(const QString &folder, int width, int height,
                                 bool side_lit = false) {
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter painter(&picture);
    QRadialGradient ground(width / 2.0, height / 2.0, std::hypot(width, height) / 2);
    ground.setColorAt(0, QColor(238, 236, 230));
    ground.setColorAt(1, QColor(150, 148, 144));
    painter.fillRect(picture.rect(), ground);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(width * 0.35, 0, width * 0.65, 0);
    shade.setColorAt(0, side_lit ? QColor(185, 180, 172) : QColor(70, 52, 40));
    shade.setColorAt(0.4, side_lit ? QColor(130, 120, 110) : QColor(95, 72, 55));
    shade.setColorAt(1, QColor(30, 22, 18));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    QPainterPath bottle;
    bottle.addRect(QRectF(width * 0.35, height * 0.40, width * 0.30, height * 0.5));
    bottle.addRect(QRectF(width * 0.46, height * 0.08, width * 0.08, height * 0.2));
    QPolygonF shoulder{{width * 0.35, height * 0.401},
                       {width * 0.46, height * 0.279},
                       {width * 0.54, height * 0.279},
                       {width * 0.65, height * 0.401}};
    bottle.addPolygon(shoulder);
    bottle.setFillRule(Qt::WindingFill);
    painter.drawPath(bottle.simplified());
    painter.setBrush(QColor(40, 40, 40));
    for (int i = 0; i < 12; ++i)
        painter.drawEllipse(QPointF(width * (0.05 + 0.02 * i), height * (0.1 + 0.07 * i)), 4, 4);
    painter.end();
    const QString path = folder + (side_lit ? QStringLiteral("/bottle-side-lit.jpg")
                                            : QStringLiteral("/bottle.jpg"));
    picture.save(path, "JPEG", 90);
    return path;
}

} // namespace kelvara::bench
