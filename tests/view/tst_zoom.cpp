// Zooming the image view: the keys and the wheel, the scroll region, the marks on the
// picture's pixels at a zoom, the start at the picture's own size, and the reduced
// copies a zoom below 1 draws from.

#include "support/fixtures.h"

#include "view/canvas.h"
#include "view/picture_pyramid.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

constexpr int WIDTH = 1400, HEIGHT = 1000;
constexpr qreal SQRT2 = std::numbers::sqrt2, SQRT1_2 = 1 / std::numbers::sqrt2;

// Light everywhere, every pixel of a 64 x 64 block in a colour of its own.
QRgb pattern(int x, int y) {
    return qRgb(128 + 2 * (x % 64), 128 + 2 * (y % 64), 200);
}

// Each the only dark pixel of its row, so each is marked.
const std::vector<QPoint> DARK = {{300, 200}, {305, 203}, {20, 480}};

bool marked(int x, int y) {
    return std::any_of(DARK.begin(), DARK.end(), [&](QPoint p) {
        return std::abs(p.x() - x) <= 1 && std::abs(p.y() - y) <= 1;
    });
}

QImage patterned() {
    QImage picture(WIDTH, HEIGHT, QImage::Format_RGB32);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            picture.setPixel(x, y, pattern(x, y));
    for (QPoint p : DARK)
        picture.setPixel(p, qRgb(0, 0, 0));
    return picture;
}

// The view about 640 device pixels wide on a screen of any scale, the control column
// and the margins taking 260 screen pixels.
void show_active(QWidget &window) {
    window.resize(260 + int(640 / window.devicePixelRatioF()), 600);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        qFatal("the window did not become active");
}

Canvas &canvas_of(Kelvara &window) {
    return *part<Canvas>(window, "main_canvas");
}

// The picture's point, in image pixels, at a point of the viewport.
QPointF on_picture(Canvas &canvas, QPoint at) {
    return canvas.mapToScene(at);
}

void ctrl_wheel(Canvas &canvas, QPoint at, int eighths, Qt::KeyboardModifiers modifiers) {
    QWheelEvent wheel(at, canvas.viewport()->mapToGlobal(at), QPoint(), QPoint(0, eighths),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.viewport(), &wheel);
}

// A picture in the given form with a colour and an opacity of its own at every pixel.
QImage varied(int width, int height, QImage::Format format) {
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256,
                                   (x * y + 3) % 256, (x * 13 + y * 29) % 256));
    return picture.convertToFormat(format);
}

// The mean of the picture's block at (x, y) of level k, each pixel laid over white.
QRgb block_mean(const QImage &picture, int k, int x, int y) {
    const QImage premultiplied = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect block = QRect(x << k, y << k, 1 << k, 1 << k).intersected(picture.rect());
    long sums[3] = {};
    for (int v = block.top(); v <= block.bottom(); ++v)
        for (int u = block.left(); u <= block.right(); ++u) {
            const QRgb p = premultiplied.pixel(u, v);
            const int white = 255 - qAlpha(p);
            sums[0] += qRed(p) + white;
            sums[1] += qGreen(p) + white;
            sums[2] += qBlue(p) + white;
        }
    const long n = block.width() * block.height();
    return qRgb(int((sums[0] + n / 2) / n), int((sums[1] + n / 2) / n), int((sums[2] + n / 2) / n));
}

int largest_difference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

class ZoomTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    // Loads the patterned picture, its new view laid out as the event loop does.
    void load_patterned();
    void keys_set_the_zoom_and_the_scroll_region_data();
    void keys_set_the_zoom_and_the_scroll_region();
    void zoom_keeps_the_point_under_its_anchor();
    void marks_stay_on_the_pictures_pixels_data();
    void marks_stay_on_the_pictures_pixels();
    void marks_stay_visible_zoomed_out();
    void every_load_starts_at_its_own_size();
    void a_large_pictures_copy_is_made_after_the_repaint();
    void reduced_copies_are_means_of_blocks_data();
    void reduced_copies_are_means_of_blocks();
    void level_for_a_scale_data();
    void level_for_a_scale();

private:
    std::unique_ptr<WindowFixture> fixture_;
};

void ZoomTest::init() {
    fixture_ = std::make_unique<WindowFixture>();
    show_active(fixture_->window());
}

void ZoomTest::load_patterned() {
    fixture_->load(fixture_->write(patterned(), "patterned.bmp", "BMP"));
    QCoreApplication::processEvents();
}

void ZoomTest::cleanup() {
    fixture_.reset();
}

void ZoomTest::keys_set_the_zoom_and_the_scroll_region_data() {
    QTest::addColumn<QList<int>>("keys");
    // 0 for the zoom that fits the picture in the view.
    QTest::addColumn<qreal>("zoom");
    const int plus = Qt::Key_Plus, minus = Qt::Key_Minus, zero = Qt::Key_0, fit = Qt::Key_F;
    QTest::newRow("Ctrl++") << QList<int>{plus} << SQRT2;
    QTest::newRow("Ctrl+=") << QList<int>{Qt::Key_Equal} << SQRT2;
    QTest::newRow("Ctrl++ twice") << QList<int>{plus, plus} << 2.0;
    QTest::newRow("Ctrl+-") << QList<int>{minus} << SQRT1_2;
    QTest::newRow("Ctrl+- three times") << QList<int>{minus, minus, minus} << SQRT1_2 / 2;
    QTest::newRow("in and out") << QList<int>{plus, plus, minus, minus} << 1.0;
    QTest::newRow("Ctrl+0") << QList<int>{plus, plus, plus, zero} << 1.0;
    QTest::newRow("Ctrl+F") << QList<int>{fit} << 0.0;
    // From a zoom between the steps, to the next step.
    // (The picture fits at a zoom between the steps 1/2^(3/2) and 1/2.)
    QTest::newRow("Ctrl+F, Ctrl++") << QList<int>{fit, plus} << 0.5;
    QTest::newRow("Ctrl+F, Ctrl+-") << QList<int>{fit, minus} << SQRT1_2 / 2;
    QTest::newRow("at the largest") << QList<int>(12, plus) << Canvas::MAX_ZOOM;
    QTest::newRow("at the smallest") << QList<int>(20, minus) << Canvas::MIN_ZOOM;
}

void ZoomTest::keys_set_the_zoom_and_the_scroll_region() {
    QFETCH(QList<int>, keys);
    QFETCH(qreal, zoom);
    Kelvara &w = fixture_->window();
    load_patterned();
    Canvas &canvas = canvas_of(w);
    const QSize view = canvas.viewport()->size();
    const qreal ratio = w.devicePixelRatioF();
    const qreal fit = ratio * std::min(qreal(view.width()) / WIDTH, qreal(view.height()) / HEIGHT);
    QVERIFY(fit > SQRT1_2 / 2 && fit < 0.5);
    if (zoom == 0)
        zoom = fit;
    // The focus elsewhere in the window: the keys are the whole window's.
    part<QPushButton>(w, "measure_button")->setFocus();
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);

    QVERIFY2(std::abs(canvas.zoom() / zoom - 1) < 1e-9,
             qPrintable(QStringLiteral("zoom %1, not %2").arg(canvas.zoom()).arg(zoom)));
    QCOMPARE(canvas.transform().m11(), zoom / ratio);
    // The scroll region is the zoomed picture, in screen pixels.
    const int shown_width = int(std::lround(WIDTH * zoom / ratio));
    const int shown_height = int(std::lround(HEIGHT * zoom / ratio));
    QVERIFY(std::abs(part<QScrollBar>(w, "scrollX")->maximum() -
                     std::max(0, shown_width - view.width())) <= 1);
    QVERIFY(std::abs(part<QScrollBar>(w, "scrollY")->maximum() -
                     std::max(0, shown_height - view.height())) <= 1);
    if (zoom == fit)
        QVERIFY(shown_width >= view.width() - 1 || shown_height >= view.height() - 1);
}

void ZoomTest::zoom_keeps_the_point_under_its_anchor() {
    Kelvara &w = fixture_->window();
    load_patterned();
    Canvas &canvas = canvas_of(w);
    part<QScrollBar>(w, "scrollX")->setValue(150);
    part<QScrollBar>(w, "scrollY")->setValue(100);
    const QPoint centre(canvas.viewport()->width() / 2, canvas.viewport()->height() / 2);
    const QPointF at_centre = on_picture(canvas, centre);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(canvas.zoom(), 2 * SQRT2);
    QVERIFY((on_picture(canvas, centre) - at_centre).manhattanLength() <= 1);

    // The wheel with Ctrl zooms about the pointer, in steps of 120 eighths of a degree,
    // which a fine wheel sends in parts; out, the picture's corner stays where it was.
    const QPoint pointer(120, 80);
    const QPointF at_pointer = on_picture(canvas, pointer);
    ctrl_wheel(canvas, pointer, 60, Qt::ControlModifier);
    QCOMPARE(canvas.zoom(), 2 * SQRT2);
    ctrl_wheel(canvas, pointer, 60, Qt::ControlModifier);
    QCOMPARE(canvas.zoom(), 4.0);
    QVERIFY((on_picture(canvas, pointer) - at_pointer).manhattanLength() <= 1);
    ctrl_wheel(canvas, pointer, -2 * 120, Qt::ControlModifier);
    QCOMPARE(canvas.zoom(), 2.0);
    QVERIFY((on_picture(canvas, pointer) - at_pointer).manhattanLength() <= 1);

    // Without Ctrl the wheel scrolls, at the same zoom.
    const int scrolled = part<QScrollBar>(w, "scrollY")->value();
    ctrl_wheel(canvas, pointer, -120, Qt::NoModifier);
    QCOMPARE(canvas.zoom(), 2.0);
    QVERIFY(part<QScrollBar>(w, "scrollY")->value() > scrolled);
    // The arrow keys still scroll the focused view.
    canvas.setFocus();
    const int before = part<QScrollBar>(w, "scrollX")->value();
    QTest::keyClick(&canvas, Qt::Key_Right);
    QVERIFY(part<QScrollBar>(w, "scrollX")->value() > before);
}

void ZoomTest::marks_stay_on_the_pictures_pixels_data() {
    QTest::addColumn<int>("steps");
    QTest::newRow("zoom 2") << 2;
    QTest::newRow("zoom 4") << 4;
    QTest::newRow("zoom 32") << 10;
}

// At a whole zoom z each image pixel shows as z x z device pixels, marks and all: on a
// screen of a whole scale r, device pixel (u, v) shows image pixel
// ((u + r scroll x) / z, (v + r scroll y) / z).
void ZoomTest::marks_stay_on_the_pictures_pixels() {
    QFETCH(int, steps);
    Kelvara &w = fixture_->window();
    load_patterned();
    w.threshold_changed(100);
    w.measure();
    QCOMPARE(fixture_->text_of("height_pixels"), QStringLiteral("280"));
    Canvas &canvas = canvas_of(w);
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    const int zoom = int(canvas.zoom());
    QCOMPARE(canvas.zoom(), qreal(zoom));
    const int ratio = int(w.devicePixelRatioF());
    QCOMPARE(w.devicePixelRatioF(), qreal(ratio));
    // The first two marks in view, off the view's corner.
    part<QScrollBar>(w, "scrollX")->setValue((298 * zoom - 7) / ratio);
    part<QScrollBar>(w, "scrollY")->setValue((198 * zoom - 5) / ratio);
    QCoreApplication::processEvents();
    const QPoint scroll =
        QPoint(part<QScrollBar>(w, "scrollX")->value(), part<QScrollBar>(w, "scrollY")->value()) *
        ratio;
    const QImage shown = canvas.viewport()->grab().toImage();
    int wrong = 0, marks = 0;
    QString first;
    for (int v = 0; v < shown.height(); ++v)
        for (int u = 0; u < shown.width(); ++u) {
            const int x = (u + scroll.x()) / zoom, y = (v + scroll.y()) / zoom;
            QRgb expected = qRgb(0xd0, 0xd0, 0xd0);
            if (x < WIDTH && y < HEIGHT)
                expected = marked(x, y) ? qRgb(255, 0, 0) : pattern(x, y);
            marks += expected == qRgb(255, 0, 0);
            if ((shown.pixel(u, v) | 0xff000000) != expected && wrong++ == 0)
                first = QStringLiteral("device pixel (%1, %2) shows %3 for image pixel (%4, %5)")
                            .arg(u)
                            .arg(v)
                            .arg(shown.pixel(u, v), 0, 16)
                            .arg(x)
                            .arg(y);
        }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 wrong pixels; %2").arg(wrong).arg(first)));
    QVERIFY(marks >= 9 * zoom * zoom);
}

// Zoomed out, a mark of 3 x 3 image pixels is smaller than a device pixel: it still
// shows, on the device pixel its square lies on.
void ZoomTest::marks_stay_visible_zoomed_out() {
    Kelvara &w = fixture_->window();
    load_patterned();
    w.threshold_changed(100);
    w.measure();
    Canvas &canvas = canvas_of(w);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(canvas.zoom(), 0.125);
    const QImage shown = canvas.viewport()->grab().toImage();
    QList<QPoint> red;
    for (int v = 0; v < shown.height(); ++v)
        for (int u = 0; u < shown.width(); ++u)
            if ((shown.pixel(u, v) | 0xff000000) == qRgb(255, 0, 0))
                red << QPoint(u, v);
    for (QPoint p : DARK) {
        const QPointF centre = (QPointF(p) + QPointF(0.5, 0.5)) * canvas.zoom();
        QVERIFY2(std::any_of(red.begin(), red.end(),
                             [&](QPoint r) { return (QPointF(r) - centre).manhattanLength() < 2; }),
                 qPrintable(QStringLiteral("no mark near (%1, %2)").arg(p.x()).arg(p.y())));
    }
    for (QPoint r : red)
        QVERIFY2(std::any_of(DARK.begin(), DARK.end(),
                             [&](QPoint p) {
                                 const QPointF centre = (QPointF(p) + QPointF(0.5, 0.5)) * 0.125;
                                 return (QPointF(r) - centre).manhattanLength() < 2;
                             }),
                 qPrintable(QStringLiteral("red at (%1, %2)").arg(r.x()).arg(r.y())));
}

// Columns of black and white, one pixel each: drawn from a reduced copy they are grey,
// drawn from the picture without smoothing they stay black or white. A picture of 64 MiB
// and more is drawn so at its first repaint zoomed out, and its copy is made after it.
void ZoomTest::a_large_pictures_copy_is_made_after_the_repaint() {
    QImage columns(4200, 4200, QImage::Format_RGB32);
    for (int y = 0; y < columns.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(columns.scanLine(y));
        for (int x = 0; x < columns.width(); ++x)
            row[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    fixture_->load(fixture_->write(columns, "columns.bmp", "BMP"));
    QCoreApplication::processEvents();
    Canvas &canvas = canvas_of(fixture_->window());
    canvas.set_zoom(0.125, QPointF(0, 0));
    const auto greys = [&] {
        const QImage shown = canvas.viewport()->grab().toImage();
        int grey = 0;
        for (int u = 0; u < 100; ++u) {
            const int level = qRed(shown.pixel(u, 10));
            grey += level > 60 && level < 200;
        }
        return grey;
    };
    QCOMPARE(greys(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(greys(), 100);
}

void ZoomTest::every_load_starts_at_its_own_size() {
    Kelvara &w = fixture_->window();
    // The empty view has no picture to zoom.
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(canvas_of(w).zoom(), 1.0);

    load_patterned();
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(canvas_of(w).zoom(), SQRT1_2);
    // A file that fails to load changes nothing, the zoom included.
    fixture_->load(fixture_->write_bytes("not a picture", "text.png"));
    QCOMPARE(canvas_of(w).zoom(), SQRT1_2);

    load_patterned();
    Canvas &canvas = canvas_of(w);
    QCOMPARE(canvas.zoom(), 1.0);
    QCOMPARE(canvas.transform().m11(), 1 / w.devicePixelRatioF());
    QCOMPARE(part<QScrollBar>(w, "scrollX")->value(), 0);
    QCOMPARE(part<QScrollBar>(w, "scrollY")->value(), 0);
}

void ZoomTest::reduced_copies_are_means_of_blocks_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("k");
    QTest::newRow("RGB32, by 2") << int(QImage::Format_RGB32) << QSize(37, 21) << 1;
    QTest::newRow("RGB32, by 8") << int(QImage::Format_RGB32) << QSize(37, 21) << 3;
    QTest::newRow("RGB32, by 64, one block") << int(QImage::Format_RGB32) << QSize(37, 21) << 6;
    QTest::newRow("ARGB32, over white") << int(QImage::Format_ARGB32) << QSize(37, 21) << 2;
    QTest::newRow("premultiplied ARGB32")
        << int(QImage::Format_ARGB32_Premultiplied) << QSize(40, 33) << 2;
    QTest::newRow("grey") << int(QImage::Format_Grayscale8) << QSize(37, 21) << 2;
    QTest::newRow("RGB888") << int(QImage::Format_RGB888) << QSize(50, 9) << 3;
    QTest::newRow("16-bit colour, by 32") << int(QImage::Format_RGBA64) << QSize(70, 70) << 5;
    QTest::newRow("one pixel") << int(QImage::Format_RGB32) << QSize(1, 1) << 4;
}

void ZoomTest::reduced_copies_are_means_of_blocks() {
    QFETCH(int, format);
    QFETCH(QSize, size);
    QFETCH(int, k);
    const QImage picture = varied(size.width(), size.height(), QImage::Format(format));
    const QImage reduced = reduced_picture(picture, k);
    const int factor = 1 << k;
    QCOMPARE(reduced.size(),
             QSize((size.width() + factor - 1) / factor, (size.height() + factor - 1) / factor));
    for (int y = 0; y < reduced.height(); ++y)
        for (int x = 0; x < reduced.width(); ++x)
            QCOMPARE(reduced.pixel(x, y), block_mean(picture, k, x, y));

    // Through the pyramid, after a finer level was made: the means of its means.
    PicturePyramid pyramid(picture);
    QCOMPARE(pyramid.level(k), reduced);
    if (k > 1) {
        PicturePyramid stepped(picture);
        stepped.level(k - 1);
        const QImage &level = stepped.level(k);
        QCOMPARE(level.size(), reduced.size());
        // Away from the right and bottom edges, where the finer blocks were whole.
        for (int y = 0; y < size.height() / factor; ++y)
            for (int x = 0; x < size.width() / factor; ++x)
                QVERIFY(largest_difference(level.pixel(x, y), reduced.pixel(x, y)) <= 1);
    }
}

void ZoomTest::level_for_a_scale_data() {
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("level");
    QTest::newRow("own size") << 1.0 << 0;
    QTest::newRow("larger") << 4.0 << 0;
    QTest::newRow("just below its own size") << 0.7 << 0;
    // Level 1 would cost three times the memory of all the others together.
    QTest::newRow("a half") << 0.5 << 0;
    QTest::newRow("between a half and a quarter") << 0.3 << 0;
    QTest::newRow("a quarter") << 0.25 << 2;
    QTest::newRow("between a quarter and an eighth") << 0.2 << 2;
    QTest::newRow("an eighth") << 0.125 << 3;
    QTest::newRow("the smallest zoom") << Canvas::MIN_ZOOM << PicturePyramid::MAX_LEVEL;
    QTest::newRow("below it") << 1e-4 << PicturePyramid::MAX_LEVEL;
}

void ZoomTest::level_for_a_scale() {
    QFETCH(qreal, scale);
    QFETCH(int, level);
    QCOMPARE(PicturePyramid::level_for(scale), level);
}

QTEST_MAIN(ZoomTest)
#include "tst_zoom.moc"
