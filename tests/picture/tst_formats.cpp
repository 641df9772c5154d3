#include "picture/grey_copy.h"
#include "picture/image_file.h"
#include "picture/picture_forms.h"

#include <QDir>
#include <QTest>

using namespace kelvara;

// Every fixture is 32 x 16: its left half in one colour, its right half in another,
// drawn so that the grey rule gives the levels the table names.
class FormatsTest : public QObject {
    Q_OBJECT
private slots:
    void opens_and_greys_right_data();
    void opens_and_greys_right();
};

void FormatsTest::opens_and_greys_right_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("tolerance");
    struct Row {
        const char *file, *plugin;
        int left, right, tolerance;
    };
    // Left (200, 100, 50) gives 124, right (20, 40, 60) gives 36; grey files hold those
    // levels. Transparent right halves lie over white: fully transparent gives 255,
    // half transparent (alpha 128) gives 145.
    const Row rows[] = {
        {"png-grey8.png", "png", 124, 36, 0},
        {"png-grey-alpha.png", "png", 124, 255, 0},
        {"png-rgb.png", "png", 124, 36, 0},
        {"png-rgba.png", "png", 124, 145, 0},
        {"png-palette.png", "png", 124, 36, 0},
        {"png-grey16.png", "png", 124, 36, 0},
        {"png-rgb16.png", "png", 124, 36, 0},
        // A transparent colour that no pixel has: Qt's own reader scrambles these rows.
        {"png-rgb16-trns.png", "png", 124, 36, 0},
        {"jpeg-baseline.jpg", "jpeg", 124, 36, 3},
        {"jpeg-progressive.jpg", "jpeg", 124, 36, 3},
        {"jpeg-grey.jpg", "jpeg", 124, 36, 3},
        {"jpeg-cmyk.jpg", "jpeg", 124, 36, 6},
        {"bmp.bmp", "bmp", 124, 36, 0},
        {"gif.gif", "gif", 124, 36, 0},
        {"tiff8.tif", "tiff", 124, 36, 0},
        {"tiff16.tif", "tiff", 124, 36, 0},
        {"webp-lossless.webp", "webp", 124, 36, 0},
        {"webp-lossy.webp", "webp", 124, 36, 4},
        {"pgm.pgm", "pgm", 124, 36, 0},
        {"ppm.ppm", "ppm", 124, 36, 0},
    };
    for (const Row &row : rows)
        QTest::newRow(row.file) << QString::fromLatin1(row.file) << QByteArray(row.plugin)
                                << row.left << row.right << row.tolerance;
}

void FormatsTest::opens_and_greys_right() {
    QFETCH(QString, file);
    QFETCH(QByteArray, plugin);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, tolerance);
    const QString path = QDir(KELVARA_TEST_DATA "/forms").filePath(file);
    const ImageFile opened = read_image_file(path, std::int64_t(1) << 30);
    QVERIFY2(!opened.image.isNull(), qPrintable(opened.error));
    QCOMPARE(opened.image.size(), QSize(32, 16));
    // The table of forms knows the file by its start, under the form's own name.
    const PictureBytes bytes = read_picture_file(path);
    const PictureForm *form = form_starting(bytes.bytes);
    QVERIFY(form);
    QCOMPARE(QByteArray(form->name), plugin);
    QCOMPARE(form, form_named(read_picture_header(bytes.bytes).format));
    QString error;
    const QImage grey = make_grey_copy(opened.image, &error);
    for (int y : {2, 8, 13}) {
        QVERIFY(std::abs(grey.constScanLine(y)[4] - left) <= tolerance);
        QVERIFY(std::abs(grey.constScanLine(y)[27] - right) <= tolerance);
    }
}

QTEST_MAIN(FormatsTest)
#include "tst_formats.moc"
