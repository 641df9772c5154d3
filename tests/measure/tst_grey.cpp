/*
 * Checks the conversion of colours to 8-bit grey at three levels: single pixels against values
 * worked out by hand, the fast row conversion against the plain formula for all opaque colours,
 * and whole images in several QImage formats. Pixels with transparency are expected to come out as
 * if laid over white. The last test makes sure that a picture already in 8-bit grey shares its
 * pixels with the copy.
 */
#include "measure/grey_copy.h"
#include "measure/grey_levels.h"

#include <QTest>

using namespace kelvara;

class GreyTest : public QObject {
    Q_OBJECT
private slots:
    void formula_data();
    void formula();
    void fast_rows_equal_formula_for_every_colour();
    void forms_data();
    void forms();
    void grey_picture_is_shared_not_copied();
};

void GreyTest::formula_data() {
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<int>("grey");
    QTest::newRow("black") << qRgba(0, 0, 0, 255) << 0;
    QTest::newRow("white") << qRgba(255, 255, 255, 255) << 255;
    // Grey is (299 r + 587 g + 114 b + 500) / 1000 in whole numbers, where the 500 rounds to
    // nearest. For red, 76745 / 1000 gives 76.
    QTest::newRow("red") << qRgba(255, 0, 0, 255) << 76;    // 76245 + 500
    QTest::newRow("green") << qRgba(0, 255, 0, 255) << 150; // 149685 + 500
    QTest::newRow("blue") << qRgba(0, 0, 255, 255) << 29;   // 29070 + 500
    QTest::newRow("half up") << qRgba(1, 1, 1, 255) << 1;
    QTest::newRow("transparent black is white") << qRgba(0, 0, 0, 0) << 255;
    QTest::newRow("half transparent black") << qRgba(0, 0, 0, 128) << 127; // (32385+127)/255
    // The 1/255 share of white that shows through is enough to lift red from 76 to 77.
    QTest::newRow("nearly opaque red") << qRgba(255, 0, 0, 254) << 77;
}

void GreyTest::formula() {
    QFETCH(QRgb, pixel);
    QFETCH(int, grey);
    const auto argb = std::uint32_t(pixel);
    std::uint8_t out = 0;
    // The same pixel goes through the row function and then through a 1 x 1 image, so both paths
    // must give the same grey.
    grey_from_argb32(&argb, &out, 1);
    QCOMPARE(int(out), grey);
    QImage picture(1, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, pixel);
    QString error;
    QCOMPARE(int(make_grey_copy(picture, &error).constScanLine(0)[0]), grey);
}

void GreyTest::fast_rows_equal_formula_for_every_colour() {
    std::vector<std::uint32_t> row(256);
    std::vector<std::uint8_t> out(256);
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b)
                row[std::size_t(b)] = 0xff000000u | std::uint32_t(r << 16 | g << 8 | b);
            grey_from_rgb32(row.data(), out.data(), 256);
            for (int b = 0; b < 256; ++b) {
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
    // The whole picture gets one colour, which is why forms() can compare all the pixels it reads
    // with a single value.
    auto filled = [&](QImage::Format format, const QColor &c) {
        QImage p(70, 130, format); // more rows than one conversion band
        p.fill(c);
        return p;
    };
    QTest::newRow("RGB32") << filled(QImage::Format_RGB32, colour) << 124;
    QTest::newRow("RGB888") << filled(QImage::Format_RGB888, colour) << 124;
    QTest::newRow("RGBA8888 opaque") << filled(QImage::Format_RGBA8888, colour) << 124;
    QTest::newRow("ARGB32 premultiplied, transparent")
        << filled(QImage::Format_ARGB32_Premultiplied, QColor(0, 0, 0, 0)) << 255;
    QTest::newRow("RGBA64 opaque") << filled(QImage::Format_RGBA64, colour) << 124;
    QImage grey16(5, 3, QImage::Format_Grayscale16);
    // Filled row by row because QImage pads rows to 4 bytes: 5 pixels take 10 bytes but a row
    // takes 12.
    for (int y = 0; y < 3; ++y)
        std::fill_n(reinterpret_cast<quint16 *>(grey16.scanLine(y)), 5,
                    quint16(32896)); // 128 * 257
    QTest::newRow("Grayscale16") << grey16 << 128;
    QImage palette(4, 4, QImage::Format_Indexed8);
    // The pixels use only entry 0; the transparent entry 1 gives the table an alpha channel
    // without changing the expected grey.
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
    // The steps visit only the four corners, for example rows 0 and 129 and columns 0 and 69.
    // Pictures need at least 2 rows and 2 columns, as a step of 0 would never end.
    for (int y = 0; y < grey.height(); y += grey.height() - 1)
        for (int x = 0; x < grey.width(); x += grey.width() - 1)
            QTEST(int(grey.constScanLine(y)[x]), "grey");
}

void GreyTest::grey_picture_is_shared_not_copied() {
    QImage picture(3, 3, QImage::Format_Grayscale8);
    picture.fill(77);
    QString error;
    const QImage grey = make_grey_copy(picture, &error);
    // Compares addresses, not contents. constBits() is needed because bits() would detach a shared
    // image and so make the copy itself.
    QCOMPARE(grey.constBits(), picture.constBits());
}

QTEST_APPLESS_MAIN(GreyTest)
#include "tst_grey.moc"
