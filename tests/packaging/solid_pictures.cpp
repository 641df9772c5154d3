// Writes COUNT pictures of a dark body of revolution on a light ground, each of its own
// size, shape and grey levels, as DIR/solid-NNN.png, for the tests of the batch scripts.
// Usage: solid_pictures DIR COUNT WIDTH HEIGHT

#include <QDir>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

QImage solid(int index, int width, int height) {
    QImage picture(width, height, QImage::Format_Grayscale8);
    picture.fill(170 + index % 6 * 15);
    const int dark = 20 + index % 7 * 12;
    const double top = 0.1 + index % 5 * 0.03;
    const double widest = 0.15 + index % 11 * 0.02;
    const double taper = index % 3 * 0.4;
    for (int y = int(top * height); y < int(0.9 * height); ++y) {
        const double along = (y - top * height) / (0.9 * height - top * height);
        const double half = widest * width * (1.0 - taper * along);
        uchar *row = picture.scanLine(y);
        for (int x = std::max(0, int(width / 2 - half)); x < std::min(width, int(width / 2 + half));
             ++x)
            row[x] = uchar(dark);
    }
    return picture;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: solid_pictures DIR COUNT WIDTH HEIGHT\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const int count = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        const QString path =
            folder.filePath(QStringLiteral("solid-%1.png").arg(i, 3, 10, QChar('0')));
        if (!solid(i, width, height).save(path)) {
            std::fprintf(stderr, "solid_pictures: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
