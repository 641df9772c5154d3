/*
 * Qt Test cases for loading pictures into the window and showing them: which files are taken, what
 * a refused or cancelled load leaves behind, and how the canvas scrolls and paints. Each test
 * builds its own WindowFixture, so no window state passes from one to the next. The usual path is
 * to make a picture in memory or as a file, load it through the fixture, then read back the model,
 * the text fields, the scroll bars or painted pixels. Tests that depend on layout or on painted
 * widgets show the window and process events before they measure it.
 */
#include "support/fixtures.h"

#include "picture/image_file.h"
#include "view/canvas.h"
#include "view/open_image_dialog.h"
#include "widgets/value_fields.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QtEndian>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

// Bitwise CRC-32, lowest bit first, as PNG chunks use it. The cast to an unsigned byte matters: a
// negative char such as 0x89 would otherwise spread its sign over the upper 24 bits. In the inner
// loop, 0u - (crc & 1u) is all ones or zero, so the polynomial is applied only when the bit
// shifted out was 1.
std::uint32_t crc32(const QByteArray &bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the highest byte first, whatever the host's order: 100000 becomes
// 00 01 86 a0.
QByteArray big_endian(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A PNG signature and header for an RGB picture of the given size, with no pixel data.
QByteArray png_header(std::uint32_t width, std::uint32_t height) {
    // The explicit length 5 keeps the zero bytes, which would otherwise end the string after two.
    // The first two bytes mean 8 bits a channel and RGB.
    const QByteArray body = QByteArray("IHDR") + big_endian(width) + big_endian(height) +
                            QByteArray("\x08\x02\x00\x00\x00", 5);
    // The length field counts the 13 data bytes without the four of "IHDR", while the checksum
    // covers both. With a valid checksum, a reader can't turn the file down for a damaged header
    // and has to deal with the size it claims.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + body + big_endian(crc32(body));
}

QImage colour_picture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(230, 230, 230));
    QPainter painter(&picture);
    // Integer division places the block: in a 40 x 30 picture it starts at (10, 7) and is 20 x 15,
    // so it covers columns 10 to 29. A 1 x 1 picture gets an empty block and stays light.
    painter.fillRect(QRect(width / 4, height / 4, width / 2, height / 2), Qt::black);
    return picture;
}

// Loads a picture, measures it at threshold 200 and types a true diameter.
void measured_state(WindowFixture &f) {
    f.load(colour_picture(40, 30));
    f.window().threshold_changed(200);
    f.window().measure();
    f.type_real_diameter(QStringLiteral("12"));
    // The diameter is the distance between the outermost dark columns, 29 - 10 = 19, not their
    // count of 20.
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("19"));
}

} // namespace

class LoadingTest : public QObject {
    Q_OBJECT
private slots:
    void opens_by_content_data();
    void opens_by_content();
    void refused_files_change_nothing_data();
    void refused_files_change_nothing();
    void cancel_changes_nothing();
    void picture_too_large_for_memory_is_refused_from_header();
    void several_loads_leave_one_view_and_same_size();
    void large_picture_scrolls_to_its_edges_and_no_further();
    void marks_lie_over_their_pixels();
    void transparency_lies_over_white_as_measured();
    void real_dialog_adds_default_extension();
};

void LoadingTest::opens_by_content_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::newRow("PNG") << "a.png" << QByteArray("PNG") << QSize(40, 30);
    QTest::newRow("JPEG") << "b.jpg" << QByteArray("JPEG") << QSize(41, 29);
    // Here the name and the format disagree, and in the next row there is no extension at all, so
    // these rows pass only if the content decides how the file is read.
    QTest::newRow("JPEG named .png") << "c.png" << QByteArray("JPEG") << QSize(17, 9);
    QTest::newRow("JPEG without extension") << "d" << QByteArray("JPEG") << QSize(17, 9);
    QTest::newRow("1 x 1") << "e.png" << QByteArray("PNG") << QSize(1, 1);
    QTest::newRow("blank and non-ASCII name")
        << "mesure é ü.bmp" << QByteArray("BMP") << QSize(5, 6);
}

void LoadingTest::opens_by_content() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    WindowFixture f;
    // Moves the threshold off 128 first, so that the checks for 128 below prove that loading
    // resets it.
    f.window().threshold_changed(77);
    f.load(f.write(colour_picture(size.width(), size.height()), name, format.constData()));
    Kelvara &w = f.window();
    QCOMPARE(w.model().picture.size(), size);
    QCOMPARE(part<Canvas>(w, "main_canvas")->sceneRect(), QRectF(QPointF(0, 0), QSizeF(size)));
    // The picture, and the overlay over it.
    const QList<QGraphicsItem *> items =
        part<Canvas>(w, "main_canvas")->scene()->items(Qt::AscendingOrder);
    QCOMPARE(items.size(), 2);
    QVERIFY(items.at(1)->zValue() > items.at(0)->zValue());
    for (const QGraphicsItem *item : items)
        QCOMPARE(item->boundingRect(), QRectF(QPointF(0, 0), QSizeF(size)));
    QCOMPARE(part<Canvas>(w, "main_canvas")->items().size(),
             2); // "No image" went with the first view
    QCOMPARE(w.model().marks->width(), size.width());
    QCOMPARE(w.model().marks->height(), size.height());
    QVERIFY(w.model().marks->is_blank());
    QCOMPARE(w.model().threshold, 128);
    QCOMPARE(w.findChild<QSlider *>("threshold_scale")->value(), 128);
    QCOMPARE(f.text_of("diameter_pixels"), QString());
}

void LoadingTest::refused_files_change_nothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("PNG header claiming 100000 x 100000") << "huge";
    QTest::newRow("PNG cut off halfway") << "half png";
    QTest::newRow("JPEG cut off halfway") << "half jpeg";
    QTest::newRow("file removed after the dialog") << "removed";
}

void LoadingTest::refused_files_change_nothing() {
    QFETCH(QString, kind);
    WindowFixture f;
    measured_state(f);
    QString path;
    if (kind == "text")
        path = f.write_bytes("diameter 12 mm\nheight 40 mm\n", "notes.jpg");
    else if (kind == "empty")
        path = f.write_bytes(QByteArray(), "empty.png");
    else if (kind == "folder")
        path = f.folder();
    else if (kind == "missing")
        path = QDir(f.folder()).filePath("gone.jpg");
    else if (kind == "huge")
        path = f.write_bytes(png_header(100000, 100000), "huge.png");
    else if (kind.startsWith("half")) {
        const char *format = kind == "half png" ? "PNG" : "JPEG";
        // The whole file is encoded first and then cut to half its bytes, so it starts as a
        // genuine picture and fails only further on.
        QFile whole(f.write(colour_picture(300, 200), "whole", format));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        path = f.write_bytes(whole.readAll().left(int(whole.size() / 2)), "half");
    } else {
        path = f.write(colour_picture(30, 20), "removed.png");
        // The chooser deletes the file just before it returns the path, so the file exists while
        // the dialog is open and is gone when it is read.
        f.window().set_file_chooser([path](QWidget *) {
            QFile::remove(path);
            return path;
        });
    }
    // Taken after the measurement and the typed diameter, so there is real state to lose, and
    // after the files are set up, so only the load itself lies between the two snapshots.
    const kelvara::test::WindowSnapshot before = kelvara::test::snapshot(f);
    // The expected warning is part of the test: Qt Test reports a failure if it never arrives. The
    // path is escaped because its dots and other special characters would act as pattern syntax.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Kelvara: cannot load \"" +
                                            QRegularExpression::escape(path) + "\": .+$"));
    // load_image is called directly here so that the chooser set above supplies the path.
    if (kind == "removed")
        f.window().load_image();
    else
        f.load(path);
    QVERIFY(kelvara::test::snapshot(f) == before);
    QCOMPARE(f.image_views(), 1);
}

void LoadingTest::cancel_changes_nothing() {
    WindowFixture f;
    measured_state(f);
    const kelvara::test::WindowSnapshot before = kelvara::test::snapshot(f);
    // A null path takes the place of a file choice.
    f.load(QString());
    QVERIFY(kelvara::test::snapshot(f) == before);
}

void LoadingTest::picture_too_large_for_memory_is_refused_from_header() {
    WindowFixture f;
    const QString path = f.write(colour_picture(2000, 1000), "big.png");
    // 2000 x 1000 RGB32 and its grey copy need 10 MB.
    const ImageFile refused = read_image_file(path, 9'000'000);
    QVERIFY(refused.image.isNull());
    QVERIFY2(refused.error.contains("2000 x 1000"), qPrintable(refused.error));
    QVERIFY(!read_image_file(path, 11'000'000).image.isNull());
}

void LoadingTest::several_loads_leave_one_view_and_same_size() {
    WindowFixture f;
    f.window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window()));
    const QSize size = f.window().size();
    // The sizes go up and down, from a single pixel to one of 3000 x 2500, so a window that grew
    // or shrank to fit its picture would be noticed.
    for (QSize picture : {QSize(20, 10), QSize(3000, 2500), QSize(1, 1), QSize(640, 480)}) {
        f.load(colour_picture(picture.width(), picture.height()));
        QCOMPARE(f.image_views(), 1);
        QCOMPARE(f.window().findChildren<Canvas *>().size(), 1);
        QCOMPARE(f.window().findChildren<QScrollBar *>("scrollX").size(), 1);
        // Lets pending layout work run first; a resize still waiting in the queue would escape the
        // comparison below.
        QCoreApplication::processEvents();
        QCOMPARE(f.window().size(), size);
    }
}

void LoadingTest::large_picture_scrolls_to_its_edges_and_no_further() {
    WindowFixture f;
    f.window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window()));
    f.load(colour_picture(3000, 2000));
    QCoreApplication::processEvents();
    Kelvara &w = f.window();
    const QSize viewport = part<Canvas>(w, "main_canvas")->viewport()->size();
    QCOMPARE(part<Canvas>(w, "main_canvas")->mapToScene(0, 0), QPointF(0, 0));
    // One scroll step is one image pixel, so the range is what doesn't fit: a viewport 800 wide
    // would give 2200, and 2200 + 800 reaches the edge at 3000.
    QCOMPARE(part<QScrollBar>(w, "scrollX")->maximum(), 3000 - viewport.width());
    QCOMPARE(part<QScrollBar>(w, "scrollY")->maximum(), 2000 - viewport.height());
    // QScrollBar clamps a value beyond its maximum, so asking for 500 more must still end exactly
    // at the picture's edge.
    part<QScrollBar>(w, "scrollX")->setValue(part<QScrollBar>(w, "scrollX")->maximum() + 500);
    part<QScrollBar>(w, "scrollY")->setValue(part<QScrollBar>(w, "scrollY")->maximum() + 500);
    const QPointF bottom_right =
        part<Canvas>(w, "main_canvas")->mapToScene(viewport.width(), viewport.height());
    QCOMPARE(bottom_right, QPointF(3000, 2000));
    // The view follows the scroll bars, and the scroll bars follow the view.
    part<Canvas>(w, "main_canvas")->centerOn(0, 0);
    QCOMPARE(part<QScrollBar>(w, "scrollX")->value(), 0);
    QCOMPARE(part<QScrollBar>(w, "scrollY")->value(), 0);
}

void LoadingTest::marks_lie_over_their_pixels() {
    WindowFixture f;
    f.load(kelvara::test::picture_with_dark(30, 20, {{0, 0}, {29, 0}, {10, 19}, {20, 19}}, 230));
    f.window().measure();
    Kelvara &w = f.window();
    QImage shown(30, 20, QImage::Format_RGB32);
    QPainter painter(&shown);
    // Source and target rectangles are equal, so the scene is drawn unscaled and each pixel can be
    // compared by its image coordinates.
    part<Canvas>(w, "main_canvas")
        ->scene()
        ->render(&painter, QRectF(0, 0, 30, 20), QRectF(0, 0, 30, 20));
    painter.end();
    const QColor red(255, 0, 0);
    const QColor light(230, 230, 230);
    // A mark is the 3 x 3 square around its dark pixel, cut off at the picture's border: the one
    // at (10, 19) covers columns 9 to 11, so (8, 19) below must stay light.
    for (QPoint p :
         {QPoint(0, 0), QPoint(1, 1), QPoint(29, 0), QPoint(28, 1), QPoint(10, 19), QPoint(21, 18)})
        QCOMPARE(shown.pixelColor(p), red);
    for (QPoint p : {QPoint(2, 0), QPoint(0, 2), QPoint(15, 10), QPoint(8, 19), QPoint(22, 19)})
        QCOMPARE(shown.pixelColor(p), light);
}

void LoadingTest::transparency_lies_over_white_as_measured() {
    WindowFixture f;
    f.window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window()));
    // A transparent ground, a half-transparent black object (grey 135 over white, 110
    // over the canvas grey) and a patch of a partly transparent colour.
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(10, 5, 20, 20), QColor(0, 0, 0, 120));
    painter.fillRect(QRect(2, 2, 4, 4), QColor(200, 100, 50, 77));
    painter.end();
    f.load(picture);
    f.window().measure();
    // Blended over the canvas grey instead, the object would be 110 and dark, and its columns 10
    // to 29 would measure 19.
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("0")); // 135 is light at 128
    QCoreApplication::processEvents();
    const QImage shown = part<Canvas>(f.window(), "main_canvas")->viewport()->grab().toImage();
    // Allows a difference of 1 in each channel, since blending rounds.
    auto near = [&](QPoint p, QColor expected) {
        const QColor c = shown.pixelColor(p);
        return std::abs(c.red() - expected.red()) <= 1 &&
               std::abs(c.green() - expected.green()) <= 1 &&
               std::abs(c.blue() - expected.blue()) <= 1;
    };
    QVERIFY2(near({20, 15}, QColor(135, 135, 135)), qPrintable(shown.pixelColor(20, 15).name()));
    // The patch has alpha 77, about 0.302, so over white its red is 200 x 0.302 + 255 x 0.698,
    // about 238; green and blue follow in the same way.
    QVERIFY2(near({3, 3}, QColor(238, 208, 193)), qPrintable(shown.pixelColor(3, 3).name()));
    QCOMPARE(shown.pixelColor(35, 27), QColor(Qt::white));
    // Beside and below the picture the canvas ground stays.
    QCOMPARE(shown.pixelColor(45, 10), QColor(CANVAS_BG));
    QCOMPARE(shown.pixelColor(10, 35), QColor(CANVAS_BG));
}

void LoadingTest::real_dialog_adds_default_extension() {
    WindowFixture f;
    const QString path = f.write(colour_picture(12, 8), "vial.jpg", "JPEG");
    Kelvara &w = f.window();
    w.set_file_chooser(open_image_dialog);
    // Queued before load_image, which blocks while the modal dialog is open; the timer then fires
    // inside the dialog's own event loop. The captured references stay valid because load_image
    // returns before this function ends.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Set before the name is typed, because the bare name is looked up in the dialog's current
        // folder.
        dialog->setDirectory(f.folder());
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        name->setText(QStringLiteral("vial"));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    w.load_image();
    QCOMPARE(w.model().picture.size(), QSize(12, 8));
    // JPEG is lossy, so the loaded picture is compared with the decoded file and not with the
    // picture that was written.
    QCOMPARE(w.model().picture, QImage(path));
}

// The test class is defined in this source file and not in a header, so moc's output has to be
// included here for its meta-object to be built.
QTEST_MAIN(LoadingTest)
#include "tst_loading.moc"
