// Pictures stored on their side or mirrored, with an EXIF orientation that says how to
// stand them upright, as phone cameras write them: both programs measure them upright,
// the marks are drawn upright, and the batch tool records the orientation and, when
// told, measures a picture as stored.

#include "support/fixtures.h"
#include "support/program_run.h"

#include "picture/image_file.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <QTransform>
#include <QtEndian>

#include <zlib.h>

using namespace kelvara;
using kelvara::test::ProgramRun;
using kelvara::test::run_tool;
using kelvara::test::WindowFixture;

namespace {

// A TIFF structure of one directory that holds only the orientation.
QByteArray exif_block(int orientation, bool little_endian) {
    QByteArray block(8 + 2 + 12 + 4, '\0');
    char *b = block.data();
    auto u16 = [&](int at, quint16 v) {
        little_endian ? qToLittleEndian(v, b + at) : qToBigEndian(v, b + at);
    };
    auto u32 = [&](int at, quint32 v) {
        little_endian ? qToLittleEndian(v, b + at) : qToBigEndian(v, b + at);
    };
    b[0] = b[1] = little_endian ? 'I' : 'M';
    u16(2, 42);
    u32(4, 8);
    u16(8, 1);
    u16(10, 274); // Orientation, one short
    u16(12, 3);
    u32(14, 1);
    u16(18, quint16(orientation));
    return block;
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray summed = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(summed.data()), uInt(summed.size()))),
        crc.data());
    return out + summed + crc;
}

QByteArray encoded(const QImage &picture, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100);
    if (!writer.write(picture))
        qFatal("cannot encode %s", format);
    return bytes;
}

// A TIFF of Qt's writer, little-endian, whose first directory's orientation tag holds
// the value.
QByteArray with_tiff_orientation(QByteArray tiff, int orientation) {
    char *b = tiff.data();
    const quint32 directory = qFromLittleEndian<quint32>(b + 4);
    const int count = qFromLittleEndian<quint16>(b + directory);
    for (int i = 0; i < count; ++i) {
        char *entry = b + directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) == 274)
            qToLittleEndian<quint16>(quint16(orientation), entry + 8);
    }
    return tiff;
}

// The picture as a file of the form with the EXIF data: a PNG's eXIf chunk after its
// header, a JPEG's APP1 segment after its start, a WebP's EXIF chunk after its pixels.
QByteArray with_exif(const QImage &picture, const QByteArray &form, const QByteArray &block) {
    QByteArray file = encoded(picture, form.constData());
    if (form == "png")
        return file.insert(8 + 25, png_chunk("eXIf", block));
    if (form == "webp") {
        QByteArray chunk("EXIF\0\0\0\0", 8);
        qToLittleEndian<quint32>(quint32(block.size()), chunk.data() + 4);
        file += chunk + block + QByteArray(block.size() % 2, '\0');
        qToLittleEndian<quint32>(quint32(file.size() - 8), file.data() + 4);
        return file;
    }
    const QByteArray exif = "Exif" + QByteArray(2, '\0') + block;
    QByteArray segment("\xff\xe1\0\0", 4);
    qToBigEndian<quint16>(quint16(exif.size() + 2), segment.data() + 2);
    return file.insert(2, segment + exif);
}

QByteArray with_orientation(const QImage &picture, const QByteArray &form, int orientation) {
    if (form == "tiff")
        return with_tiff_orientation(encoded(picture, "tiff"), orientation);
    return with_exif(picture, form, exif_block(orientation, form == "png"));
}

// The name of a picture's marks file, in the folder it was measured in.
QString marks_of(const QString &folder, const QString &name) {
    return QDir(folder).filePath(QString(folder).replace('/', "%2F") + "%2F" + name + ".marks.png");
}

// 36 x 20, light, with a dark block nearer the top-left corner and coloured corners, so
// that each of the eight orientations gives another picture.
QImage upright_picture() {
    QImage picture(36, 20, QImage::Format_RGB32);
    picture.fill(QColor(230, 230, 230));
    QPainter painter(&picture);
    painter.fillRect(QRect(4, 3, 12, 9), QColor(20, 20, 20));
    painter.fillRect(QRect(0, 0, 2, 2), QColor(200, 40, 40));
    painter.fillRect(QRect(34, 0, 2, 2), QColor(40, 200, 40));
    painter.fillRect(QRect(0, 18, 2, 2), QColor(40, 40, 200));
    return picture;
}

QImage transposed(const QImage &picture) {
    return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
}

// The stored picture that the orientation turns into upright, made with Qt's own turns.
QImage stored_as(const QImage &upright, int orientation) {
    switch (orientation) {
    case 2:
        return upright.mirrored(true, false);
    case 3:
        return upright.mirrored(true, true);
    case 4:
        return upright.mirrored(false, true);
    case 5:
        return transposed(upright);
    case 6:
        return upright.transformed(QTransform().rotate(-90));
    case 7:
        return transposed(upright).mirrored(true, true);
    case 8:
        return upright.transformed(QTransform().rotate(90));
    default:
        return upright;
    }
}

// The batch tool's csv rows without their header, each without its file's name.
QStringList csv_rows(const ProgramRun &run) {
    QStringList rows = run.out.split("\r\n", Qt::SkipEmptyParts).mid(1);
    for (QString &row : rows)
        row = row.mid(row.indexOf(','));
    return rows;
}

} // namespace

class OrientationTest : public QObject {
    Q_OBJECT
private slots:
    void the_stored_turn_of_six_is_a_right_turn();
    void pictures_are_turned_upright_data();
    void pictures_are_turned_upright();
    void both_programs_measure_upright_data();
    void both_programs_measure_upright();
    void files_without_a_valid_orientation_read_1_data();
    void files_without_a_valid_orientation_read_1();
};

// Orientation 6 says the stored top row is the upright right-hand column: a check of the
// test's own turns against the words of the EXIF standard.
void OrientationTest::the_stored_turn_of_six_is_a_right_turn() {
    const QImage upright = upright_picture();
    const QImage stored = stored_as(upright, 6);
    QCOMPARE(stored.size(), upright.size().transposed());
    for (int x = 0; x < stored.width(); ++x)
        QCOMPARE(stored.pixel(x, 0), upright.pixel(upright.width() - 1, x));
}

void OrientationTest::pictures_are_turned_upright_data() {
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("orientation");
    for (const char *form : {"png", "jpeg", "tiff", "webp"})
        for (int orientation = 1; orientation <= 8; ++orientation)
            QTest::addRow("%s %d", form, orientation) << QByteArray(form) << orientation;
}

// The loader that both programs use gives the upright picture, whatever the form; told
// to, it gives the picture as stored. A TIFF's orientation is its own directory's tag.
void OrientationTest::pictures_are_turned_upright() {
    QFETCH(QByteArray, form);
    QFETCH(int, orientation);
    const QImage upright = upright_picture();
    const QByteArray file = with_orientation(stored_as(upright, orientation), form, orientation);
    const ImageFile opened = read_image_data(file, std::int64_t(1) << 30);
    QVERIFY2(opened.error.isEmpty(), qPrintable(opened.error));
    QCOMPARE(opened.orientation, orientation);
    QCOMPARE(opened.image.size(), upright.size());
    const ImageFile as_stored = read_image_data(file, std::int64_t(1) << 30, {}, Turning::AsStored);
    QCOMPARE(as_stored.orientation, orientation);
    QCOMPARE(as_stored.image.size(), stored_as(upright, orientation).size());
    const QImage shown = opened.image.convertToFormat(QImage::Format_RGB32);
    const int tolerance = form == "jpeg" ? 40 : 0;
    for (const QPoint p : {QPoint(0, 0), QPoint(35, 0), QPoint(0, 19), QPoint(35, 19), QPoint(8, 6),
                           QPoint(24, 14)}) {
        const QColor want(upright.pixel(p)), got(shown.pixel(p));
        QVERIFY2(std::abs(want.red() - got.red()) <= tolerance &&
                     std::abs(want.green() - got.green()) <= tolerance &&
                     std::abs(want.blue() - got.blue()) <= tolerance,
                 qPrintable(QStringLiteral("at %1, %2").arg(p.x()).arg(p.y())));
    }
}

void OrientationTest::both_programs_measure_upright_data() {
    QTest::addColumn<int>("orientation");
    for (int orientation : {2, 3, 5, 6, 7, 8})
        QTest::addRow("%d", orientation) << orientation;
}

// The window and the batch tool measure the turned file as the upright one; the batch
// tool records the orientation, draws its marks upright, and with --ignore-orientation
// measures the file as stored, as it did before orientations were read.
void OrientationTest::both_programs_measure_upright() {
    QFETCH(int, orientation);
    WindowFixture f;
    const QImage upright = upright_picture();
    const QImage stored = stored_as(upright, orientation);
    const QString upright_file = f.write(upright, "upright.png");
    const QString stored_file = f.write(stored, "stored.png");
    const QString turned_file =
        f.write_bytes(with_orientation(stored, "png", orientation), "turned.png");

    const ProgramRun run = run_tool(
        {"--format", "csv", "--marks", f.folder(), "--jobs", "1", upright_file, turned_file});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.startsWith("file,"));
    QVERIFY(run.out.section("\r\n", 0, 0).endsWith(",orientation,marks"));
    const QStringList rows = csv_rows(run);
    QCOMPARE(rows.size(), 2);
    auto without_marks = [](const QString &row) { return row.section(',', 0, -3); };
    QCOMPARE(without_marks(rows[1]), without_marks(rows[0]));
    QCOMPARE(rows[0].section(',', -2, -2), QString("1"));
    QCOMPARE(rows[1].section(',', -2, -2), QString::number(orientation));
    const QImage marks(marks_of(f.folder(), "turned.png"));
    QCOMPARE(marks.size(), upright.size());
    QCOMPARE(marks, QImage(marks_of(f.folder(), "upright.png")));

    const ProgramRun as_stored = run_tool(
        {"--format", "csv", "--ignore-orientation", "--jobs", "1", stored_file, turned_file});
    QCOMPARE(as_stored.status, 0);
    const QStringList stored_rows = csv_rows(as_stored);
    QCOMPARE(stored_rows[1].section(',', 0, -2), stored_rows[0].section(',', 0, -2));
    QVERIFY(stored_rows[1].endsWith(',' + QString::number(orientation)));

    QStringList window;
    for (const QString &file : {upright_file, turned_file}) {
        f.load(file);
        f.window().measure();
        window << f.text_of("diameter_pixels") + ' ' + f.text_of("height_pixels") + ' ' +
                      f.text_of("volume_pixels");
    }
    QCOMPARE(window[1], window[0]);
}

void OrientationTest::files_without_a_valid_orientation_read_1_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = upright_picture();
    QTest::newRow("PNG without EXIF") << encoded(picture, "png");
    QTest::newRow("JPEG without EXIF") << encoded(picture, "jpeg");
    QTest::newRow("orientation 0") << with_orientation(picture, "png", 0);
    QTest::newRow("orientation 9") << with_orientation(picture, "jpeg", 9);
    // The EXIF data ends inside its directory's entry.
    QTest::newRow("EXIF cut inside its directory")
        << with_exif(picture, "jpeg", exif_block(6, false).left(18));
}

void OrientationTest::files_without_a_valid_orientation_read_1() {
    QFETCH(QByteArray, bytes);
    const ImageFile opened = read_image_data(bytes, std::int64_t(1) << 30);
    QVERIFY2(opened.error.isEmpty(), qPrintable(opened.error));
    QCOMPARE(opened.orientation, 1);
    QCOMPARE(opened.image.size(), upright_picture().size());
}

QTEST_MAIN(OrientationTest)
#include "tst_orientation.moc"
