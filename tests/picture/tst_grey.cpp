/*
 * Checks the 8-bit grey copy of a picture at three depths: single pixels with hand-worked levels,
 * whole rows of opaque colours, and whole images in several pixel formats. The expected levels
 * come from the table or from the scalar functions grey_level, over_white and grey16_to_8, while
 * the levels under test come from the row functions and make_grey_copy. A helper builds repeatable
 * noise, and a second helper works out its grey copy one pixel at a time, for comparison with the
 * copy made on several threads.
 */
#include "core/grey_levels.h"
#include "picture/grey_copy.h"

#include <QTest>

#include <random>

using namespace kelvara;

// Qt Test runs the private slots as tests, except that a slot whose name ends in _data fills the
// table for the slot it is named after. Renaming one of such a pair without the other leaves the
// test without its rows.
class GreyTest : public QObject {
    Q_OBJECT
private slots:
    void formula_data();
    void formula();
    void fast_rows_equal_formula_for_every_colour();
    void forms_data();
    void forms();
    void grey_picture_is_shared_not_copied();
    void copy_in_bands_equals_rules_data();
    void copy_in_bands_equals_rules();
};

namespace {

// Random pixels, alpha included, so that every conversion path meets varied colours.
QImage noise(int width, int height, QImage::Format format, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same pixels on every run
    // and a failing row can be repeated.
    std::mt19937 random(seed);
    QImage argb(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = QRgb(random());
    }
    // Threshold dithering picks a palette entry for each pixel by itself instead of spreading the
    // error over its neighbours.
    if (format == QImage::Format_Indexed8)
        return argb.convertToFormat(format, Qt::ThresholdDither);
    return argb.convertToFormat(format);
}

// The grey copy pixel by pixel from the rules, the whole picture converted at once.
QImage reference_grey(const QImage &picture) {
    QImage grey(picture.size(), QImage::Format_Grayscale8);
    // Sixteen-bit grey is read from the picture itself, because the ARGB32 conversion below keeps
    // only 8 bits a channel and would round before grey16_to_8 sees the level.
    const bool deep = picture.format() == QImage::Format_Grayscale16;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // This pointer is formed for every format but read only when deep is true; in other
        // formats the row does not hold 16-bit levels.
        const auto *levels16 = reinterpret_cast<const quint16 *>(picture.constScanLine(y));
        const auto *colours = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = colours[x];
            const int a = qAlpha(c);
            grey.scanLine(y)[x] =
                uchar(deep ? grey16_to_8(levels16[x])
                           : grey_level(over_white(qRed(c), a), over_white(qGreen(c), a),
                                        over_white(qBlue(c), a)));
        }
    }
    return grey;
}

} // namespace

// Opaque rows follow (299 r + 587 g + 114 b + 500) / 1000, rounded down, after each channel is
// laid over white. Nearly opaque red shows both steps: red stays 255, green and blue become (255 +
// 127) / 255 = 1, and (76245 + 587 + 114 + 500) / 1000 gives 77, where opaque red gives 76.
void GreyTest::formula_data() {
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<int>("grey");
    QTest::newRow("black") << qRgba(0, 0, 0, 255) << 0;
    QTest::newRow("white") << qRgba(255, 255, 255, 255) << 255;
    QTest::newRow("red") << qRgba(255, 0, 0, 255) << 76;    // 76245 + 500
    QTest::newRow("green") << qRgba(0, 255, 0, 255) << 150; // 149685 + 500
    QTest::newRow("blue") << qRgba(0, 0, 255, 255) << 29;   // 29070 + 500
    QTest::newRow("half up") << qRgba(1, 1, 1, 255) << 1;
    QTest::newRow("transparent black is white") << qRgba(0, 0, 0, 0) << 255;
    QTest::newRow("half transparent black") << qRgba(0, 0, 0, 128) << 127; // (32385+127)/255
    QTest::newRow("nearly opaque red") << qRgba(255, 0, 0, 254) << 77;
}

// Each pixel takes two ways that must agree: straight through the row function, then as a 1 x 1
// image through make_grey_copy.
void GreyTest::formula() {
    QFETCH(QRgb, pixel);
    QFETCH(int, grey);
    const auto argb = std::uint32_t(pixel);
    std::uint8_t out = 0;
    grey_from_argb32(&argb, &out, 1);
    QCOMPARE(int(out), grey);
    QImage picture(1, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, pixel);
    QString error;
    QCOMPARE(int(make_grey_copy(picture, &error).constScanLine(0)[0]), grey);
}

// Goes through all 256 x 256 x 256 opaque colours, one row of 256 blues for each pair of red and
// green, so a fast form of the sum cannot differ from grey_level even by one rounding.
void GreyTest::fast_rows_equal_formula_for_every_colour() {
    std::vector<std::uint32_t> row(256);
    std::vector<std::uint8_t> out(256);
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b)
                row[std::size_t(b)] = 0xff000000u | std::uint32_t(r << 16 | g << 8 | b);
            grey_from_rgb32(row.data(), out.data(), 256);
            for (int b = 0; b < 256; ++b) {
                // The plain comparison reaches QFAIL only at a difference, which names the first
                // wrong colour and ends the test.
                if (out[std::size_t(b)] != grey_level(r, g, b))
                    QFAIL(qPrintable(QStringLiteral("rgb %1 %2 %3").arg(r).arg(g).arg(b)));
            }
        }
    }
}

void GreyTest::forms_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("grey");
    const QColor colour(200, 100, 50); // 59800 + 58700 + 5700 + 500 -> 124
    auto filled = [&](QImage::Format format, const QColor &c) {
        QImage p(70, 130, format); // more rows than one conversion band
        p.fill(c);
        return p;
    };
    QTest::newRow("RGB32") << filled(QImage::Format_RGB32, colour) << 124;
    QTest::newRow("RGB888") << filled(QImage::Format_RGB888, colour) << 124;
    QTest::newRow("RGBA8888 opaque") << filled(QImage::Format_RGBA8888, colour) << 124;
    // With alpha 0 the stored channels are 0 as well, so the level 255 can come only from the
    // white beneath.
    QTest::newRow("ARGB32 premultiplied, transparent")
        << filled(QImage::Format_ARGB32_Premultiplied, QColor(0, 0, 0, 0)) << 255;
    QTest::newRow("RGBA64 opaque") << filled(QImage::Format_RGBA64, colour) << 124;
    QImage grey16(5, 3, QImage::Format_Grayscale16);
    for (int y = 0; y < 3; ++y)
        std::fill_n(reinterpret_cast<quint16 *>(grey16.scanLine(y)), 5,
                    quint16(32896)); // 128 * 257
    QTest::newRow("Grayscale16") << grey16 << 128;
    // Index 0 fills the picture, so the transparent second entry is in the table but no pixel uses
    // it; the level must still be that of the opaque colour.
    QImage palette(4, 4, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(200, 100, 50), qRgba(0, 0, 0, 0)});
    palette.fill(0);
    QTest::newRow("palette") << palette << 124;
    QTest::newRow("mono")
        << filled(QImage::Format_Grayscale8, Qt::black).convertToFormat(QImage::Format_Mono) << 0;
}

void GreyTest::forms() {
    QFETCH(QImage, picture);
    QString error;
    const QImage grey = make_grey_copy(picture, &error);
    QCOMPARE(grey.format(), QImage::Format_Grayscale8);
    QCOMPARE(grey.size(), picture.size());
    // The steps visit the first and last row and column only: for 130 rows, y is 0, then 129, then
    // 258 ends the loop. A picture needs at least two rows and two columns, since a step of 0
    // would never end; the smallest here is 5 x 3.
    for (int y = 0; y < grey.height(); y += grey.height() - 1)
        for (int x = 0; x < grey.width(); x += grey.width() - 1)
            QTEST(int(grey.constScanLine(y)[x]), "grey");
}

void GreyTest::grey_picture_is_shared_not_copied() {
    QImage picture(3, 3, QImage::Format_Grayscale8);
    picture.fill(77);
    QString error;
    const QImage grey = make_grey_copy(picture, &error);
    // Equal addresses prove that both images share one buffer. constBits() matters here, because
    // bits() would detach a shared image and give it a buffer of its own.
    QCOMPARE(grey.constBits(), picture.constBits());
}

void GreyTest::copy_in_bands_equals_rules_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<int>("threads");
    struct Form {
        const char *name;
        QImage::Format format;
    };
    // RGB32 and ARGB32 are read in place; the others are converted a few rows at a time,
    // and at 3000 pixels wide such a piece is shorter than a band.
    const Form forms[] = {{"RGB32", QImage::Format_RGB32},
                          {"ARGB32", QImage::Format_ARGB32},
                          {"premultiplied", QImage::Format_ARGB32_Premultiplied},
                          {"RGB888", QImage::Format_RGB888},
                          {"Grayscale16", QImage::Format_Grayscale16},
                          {"palette", QImage::Format_Indexed8}};
    for (const Form &form : forms) {
        // One row, a narrow picture of many rows, and a wide one. With 64 threads, the first two
        // sizes ask for more threads than there are rows, or for about two rows a thread.
        for (const QSize size : {QSize(37, 1), QSize(37, 131), QSize(3000, 43)}) {
            for (int threads : {1, 2, 64}) {
                // A picture of its own for each row: a row the copy missed must not
                // happen to hold the right levels, left in a reused buffer by the last.
                const QImage picture = noise(size.width(), size.height(), form.format,
                                             unsigned(size.width() * size.height() + threads));
                // The name carries format, size and thread count, which together tell the 54 rows
                // apart.
                QTest::addRow("%s %d x %d on %d threads", form.name, size.width(), size.height(),
                              threads)
                    << picture << threads;
            }
        }
    }
}

void GreyTest::copy_in_bands_equals_rules() {
    QFETCH(QImage, picture);
    QFETCH(int, threads);
    QString error;
    const QImage grey = make_grey_copy(picture, &error, {threads, 1});
    QCOMPARE(grey.format(), QImage::Format_Grayscale8);
    // Tolerates no difference: one level off in one pixel fails, whichever thread wrote it.
    QCOMPARE(grey, reference_grey(picture));
}

// No application object is created; the tests use only images and plain functions, which need
// none.
QTEST_APPLESS_MAIN(GreyTest)
#include "tst_grey.moc"
