// The image view on a scaled screen: QT_SCALE_FACTOR is 2 unless it is set otherwise.

#include "support/fixtures.h"

#include "view/canvas.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <cmath>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

constexpr int WIDTH = 2600, HEIGHT = 2000;

// Light everywhere, and every pixel of a 128 x 128 block in a colour of its own, so a
// pixel on the screen tells which image pixel it shows, up to a multiple of 128.
QRgb pattern(int x, int y) {
    return qRgb(128 + x % 128, 128 + y % 128, 200);
}

// Rows 20 and 1999 with one dark pixel each, row 500 with two.
const std::vector<QPoint> DARK = {{10, 20}, {700, 500}, {760, 500}, {2599, 1999}};

QImage patterned() {
    QImage picture(WIDTH, HEIGHT, QImage::Format_RGB32);
    for (int y = 0; y < HEIGHT; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < WIDTH; ++x)
            row[x] = pattern(x, y);
    }
    for (QPoint p : DARK)
        picture.setPixel(p, qRgb(0, 0, 0));
    return picture;
}

// Every dark pixel here is the edge of its row: its mark is the 3 x 3 square around it.
bool marked(int x, int y) {
    return std::any_of(DARK.begin(), DARK.end(), [&](QPoint p) {
        return std::abs(p.x() - x) <= 1 && std::abs(p.y() - y) <= 1;
    });
}

// The image pixel that device pixel (0, 0) shows, found from an unmarked pixel near it
// and the scroll position, which puts it within a device pixel of the scroll bars'
// values times the scale.
QPoint shown_at_origin(const QImage &shown, QPoint scroll, qreal ratio) {
    const QPoint near(int(std::lround(scroll.x() * ratio)), int(std::lround(scroll.y() * ratio)));
    for (int d = 0; d < 4; ++d) {
        const QRgb probe = shown.pixel(d, d);
        if (probe == qRgb(255, 0, 0))
            continue;
        QPoint found(-1, -1);
        for (int k = -2; k <= 2; ++k) {
            if (near.x() + k >= 0 && 128 + (near.x() + k + d) % 128 == qRed(probe))
                found.setX(near.x() + k);
            if (near.y() + k >= 0 && 128 + (near.y() + k + d) % 128 == qGreen(probe))
                found.setY(near.y() + k);
        }
        return found;
    }
    return {-1, -1};
}

// The device pixels that lie wholly inside the widget, as the whole window shows them:
// on a screen of a fractional scale a widget may begin or end inside a device pixel.
QImage in_window(QWidget &window, const QWidget *widget) {
    const qreal ratio = window.devicePixelRatioF();
    const QRectF area(QPointF(widget->mapTo(&window, QPoint(0, 0))) * ratio,
                      QSizeF(widget->size()) * ratio);
    const QPoint first(int(std::ceil(area.left())), int(std::ceil(area.top())));
    const QPoint beyond(int(std::floor(area.right())), int(std::floor(area.bottom())));
    return window.grab().toImage().copy(QRect(first, beyond - QPoint(1, 1)));
}

} // namespace

class ScaledViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void one_image_pixel_on_one_device_pixel_data();
    void one_image_pixel_on_one_device_pixel();

private:
    WindowFixture fixture_;
};

void ScaledViewTest::initTestCase() {
    Kelvara &w = fixture_.window();
    QVERIFY2(w.devicePixelRatioF() > 1, "the screen is not scaled");
    w.show();
    w.resize(1000, 700);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    fixture_.load(patterned());
    w.measure();
    QCOMPARE(fixture_.text_of("height_pixels"), QStringLiteral("1979"));
}

void ScaledViewTest::one_image_pixel_on_one_device_pixel_data() {
    // Scroll positions in screen pixels; marks are in view at image pixel (650, 450).
    QTest::addColumn<QPointF>("scroll");
    // The view alone, or the whole window as the screen gets it, where the view lies
    // away from the window's corner.
    QTest::addColumn<bool>("whole_window");
    const std::pair<const char *, QPointF> places[] = {
        {"top-left corner", {0, 0}},
        {"a screen pixel on", {1, 1}},
        {"an odd number of screen pixels", {3, 7}},
        {"marks in view", QPointF(650, 450) / qApp->devicePixelRatio()},
        {"bottom-right corner", {100000, 100000}},
    };
    for (const auto &[name, scroll] : places) {
        QTest::newRow(name) << scroll << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, whole window").arg(name))) << scroll << true;
    }
}

// Scrolled by the scroll bars, which count screen pixels, the view shows the picture
// unscaled: device pixel (u, v) shows image pixel (x + u, y + v), red where a mark
// lies, with the canvas ground beyond the picture.
void ScaledViewTest::one_image_pixel_on_one_device_pixel() {
    QFETCH(QPointF, scroll);
    QFETCH(bool, whole_window);
    Kelvara &w = fixture_.window();
    part<QScrollBar>(w, "scrollX")->setValue(int(scroll.x()));
    part<QScrollBar>(w, "scrollY")->setValue(int(scroll.y()));
    QCoreApplication::processEvents();
    const qreal ratio = w.devicePixelRatioF();
    QWidget *viewport = part<Canvas>(w, "main_canvas")->viewport();
    const QImage shown = whole_window ? in_window(w, viewport) : viewport->grab().toImage();
    if (!whole_window)
        QCOMPARE(shown.size(), (viewport->size() * ratio));
    const QPoint origin = shown_at_origin(
        shown, {part<QScrollBar>(w, "scrollX")->value(), part<QScrollBar>(w, "scrollY")->value()},
        ratio);
    const int x0 = origin.x(), y0 = origin.y();
    QVERIFY2(x0 >= 0 && y0 >= 0,
             "the top-left corner shows no image pixel near the scroll position");
    int wrong = 0, marks = 0;
    QString first;
    for (int v = 0; v < shown.height(); ++v) {
        for (int u = 0; u < shown.width(); ++u) {
            const int x = x0 + u, y = y0 + v;
            QRgb expected = qRgb(0xd0, 0xd0, 0xd0);
            if (x < WIDTH && y < HEIGHT)
                expected = marked(x, y) ? qRgb(255, 0, 0) : pattern(x, y);
            marks += x < WIDTH && y < HEIGHT && marked(x, y);
            if ((shown.pixel(u, v) | 0xff000000) != expected && wrong++ == 0)
                first = QStringLiteral("device pixel (%1, %2) shows %3 for image pixel (%4, %5), "
                                       "not %6")
                            .arg(u)
                            .arg(v)
                            .arg(shown.pixel(u, v), 0, 16)
                            .arg(x)
                            .arg(y)
                            .arg(expected, 0, 16);
        }
    }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 wrong pixels; %2").arg(wrong).arg(first)));
    const QByteArray place = QByteArray(QTest::currentDataTag()).split(',').at(0);
    if (place == "marks in view")
        QVERIFY(marks >= 2 * 9);
    if (place == "bottom-right corner") {
        // Scrolled to the end: the picture's last column and row, with the corner's
        // mark, are in view, with less than a screen pixel of ground beyond them.
        for (int beyond : {x0 + shown.width() - WIDTH, y0 + shown.height() - HEIGHT})
            QVERIFY2(beyond >= 0 && beyond < ratio, qPrintable(QString::number(beyond)));
    }
}

int main(int argc, char **argv) {
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScaledViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_view.moc"
