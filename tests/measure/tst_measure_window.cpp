#include "support/fixtures.h"

#include "picture/grey_copy.h"
#include "widgets/progress_bar.h"
#include "widgets/value_fields.h"

#include <QBackingStore>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <numeric>
#include <random>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

// Compares the overlay with a picture of rows in which 'X' stands for a mark.
void expect_marks(const QImage &marks, const std::vector<const char *> &rows) {
    QCOMPARE(marks.height(), int(rows.size()));
    for (int y = 0; y < marks.height(); ++y)
        for (int x = 0; x < marks.width(); ++x)
            QCOMPARE(marks.pixelColor(x, y) == QColor(255, 0, 0, 255),
                     rows[std::size_t(y)][x] == 'X');
}

// A colour picture, so that its grey copy is one of its own, with a dark blob at
// (x, y) whose edges wander a little from row to row.
QImage colour_blob(int width, int height, int x, int y, unsigned seed) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(230, 225, 220));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 40, 30));
    painter.drawEllipse(QPoint(x, y), width / 4, height / 3);
    std::mt19937 random(seed);
    for (int i = 0; i < height / 2; ++i) {
        const int row = int(random() % std::uint32_t(height));
        painter.fillRect(int(random() % std::uint32_t(width)), row, 1 + int(random() % 9), 1,
                         QColor(100, 90, 80));
    }
    return picture;
}

struct Expected {
    QString diameter, height, volume;
    QImage marks;
};

// What one thread gives for the picture at the threshold, marks drawn as the window
// draws them.
Expected expected_for(const QImage &picture, int threshold) {
    QString error;
    const QImage grey = make_grey_copy(picture, &error);
    MarkOverlay overlay(picture.width(), picture.height());
    const ScanResult r = scan_silhouette(
        grey_view(grey), threshold, PROGRESS_WIDTH,
        [&](int x, int y) { overlay.fill_rect(MarkOverlay::mark_square(x, y)); }, [](int) {});
    return {QString::number(r.diameter), QString::number(r.height), QString::number(r.volume),
            overlay.to_image()};
}

void expect_shown(WindowFixture &f, const Expected &expected) {
    QCOMPARE(f.text_of("diameter_pixels"), expected.diameter);
    QCOMPARE(f.text_of("height_pixels"), expected.height);
    QCOMPARE(f.text_of("volume_pixels"), expected.volume);
    QCOMPARE(f.window().model().marks->to_image(), expected.marks);
}

// Sees every paint event of the progress bar, which its scan sends straight to it, lets
// the bar paint and then reads what it painted into the window's backing store: where it
// stands and how wide its filled part is. Reading the store rather than grabbing the bar
// keeps the bar's own paint the only one, with no repaint inside it.
class ProgressWatch : public QObject {
public:
    struct Painted {
        QRect place;
        int width;
        bool button_hidden;
    };

    explicit ProgressWatch(Kelvara &window)
        : window_(window) {
        qApp->installEventFilter(this);
    }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    // The widths painted one after another, a repeated paint of the same width once.
    std::vector<int> widths() const {
        std::vector<int> result;
        for (const Painted &p : painted)
            if (result.empty() || result.back() != p.width)
                result.push_back(p.width);
        return result;
    }

    std::vector<Painted> painted;
    QString wrong;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *bar = qobject_cast<ProgressBar *>(watched);
        if (!bar || event->type() != QEvent::Paint)
            return false;
        static_cast<QObject *>(bar)->event(event);
        const QRect place(bar->mapTo(&window_, QPoint(0, 0)), bar->size());
        const auto *store = dynamic_cast<const QImage *>(window_.backingStore()->paintDevice());
        if (!store) {
            wrong = QStringLiteral("the window's backing store is no image");
            return true;
        }
        const int y = place.y() + 15;
        int width = 0;
        while (width < place.width() &&
               store->pixelColor(place.x() + width, y) == QColor(PROGRESS_FG))
            ++width;
        for (int x = width; x < place.width(); ++x)
            if (store->pixelColor(place.x() + x, y) != QColor(PROGRESS_BG))
                wrong = QStringLiteral("column %1 of the bar is %2")
                            .arg(x)
                            .arg(store->pixelColor(place.x() + x, y).name());
        painted.push_back({place, width, part<QPushButton>(window_, "measure_button")->isHidden()});
        return true;
    }

private:
    Kelvara &window_;
};

} // namespace

class MeasureWindowTest : public QObject {
    Q_OBJECT
private slots:
    void measure_before_any_load_does_nothing();
    void worked_example_in_window();
    void marks_cut_off_at_the_edges();
    void progress_bar_grows_in_the_button_place_data();
    void progress_bar_grows_in_the_button_place();
    void button_back_in_place_and_no_progress_bar();
    void input_made_during_scan_waits_for_its_end();
    void measuring_twice_gives_the_same();
    void dark_square_volume_shows_all_digits();
    void measure_on_every_core_equals_one_thread();
    void grey_copy_kept_until_the_next_load();
};

void MeasureWindowTest::measure_before_any_load_does_nothing() {
    WindowFixture f;
    int writes = 0;
    part<IntItem>(f.window(), "diameter_pixels")->data_string.watch([&] { ++writes; });
    f.window().measure();
    QCOMPARE(writes, 0);
    QCOMPARE(f.text_of("diameter_pixels"), QString());
    QVERIFY(!f.window().model().marks);
}

void MeasureWindowTest::worked_example_in_window() {
    WindowFixture f;
    f.load(kelvara::test::grey_picture(
        {{200, 50, 50, 50, 200}, {10, 200, 200, 200, 10}, {200, 200, 200, 200, 200}}));
    QStringList order;
    for (const char *name : {"height_pixels", "volume_pixels", "diameter_pixels"})
        f.window().findChild<IntItem *>(name)->data_string.watch(
            [&order, name, &f] { order << QStringLiteral("%1=%2").arg(name, f.text_of(name)); });
    f.window().measure();
    QCOMPARE(order, (QStringList{"diameter_pixels=", "height_pixels=", "volume_pixels=",
                                 "height_pixels=1", "volume_pixels=16", "diameter_pixels=4"}));
    // Marks on (1, 0), (3, 0), (0, 1) and (4, 1); each a 3 x 3 square.
    expect_marks(f.window().model().marks->to_image(), {"XXXXX", "XXXXX", "XX.XX"});
}

void MeasureWindowTest::marks_cut_off_at_the_edges() {
    WindowFixture f;
    f.load(kelvara::test::picture_with_dark(6, 5, {{0, 0}, {5, 4}}));
    f.window().measure();
    const QImage marks = f.window().model().marks->to_image();
    QCOMPARE(marks.size(), QSize(6, 5));
    expect_marks(marks, {"XX....", "XX....", "......", "....XX", "....XX"});
    QCOMPARE(marks.pixelColor(2, 2).alpha(), 0);
}

void MeasureWindowTest::progress_bar_grows_in_the_button_place_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::vector<int>>("widths");
    // Width 210 x y / rows after row y, rounded half to even: 52.5 goes to 52 and
    // 157.5 to 158; from 420 rows on, every width from 0 to 210 comes in turn.
    std::vector<int> every(211);
    std::iota(every.begin(), every.end(), 0);
    QTest::newRow("4 rows") << 4 << std::vector<int>{0, 52, 105, 158};
    QTest::newRow("1 row") << 1 << std::vector<int>{0};
    QTest::newRow("500 rows") << 500 << every;
}

// While the scan runs, the bar stands centred where the button was, and is painted
// each time its filled part grows.
void MeasureWindowTest::progress_bar_grows_in_the_button_place() {
    QFETCH(int, rows);
    QFETCH(std::vector<int>, widths);
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f.load(kelvara::test::picture_with_dark(30, rows, {{3, 0}}));
    QCoreApplication::processEvents();
    const QRect button = part<QPushButton>(w, "measure_button")->geometry();
    ProgressWatch watch(w);
    w.measure();
    QVERIFY2(!watch.painted.empty(), "the progress bar was never painted");
    QVERIFY2(watch.wrong.isEmpty(), qPrintable(watch.wrong));
    QCOMPARE(watch.widths(), widths);
    for (const ProgressWatch::Painted &p : watch.painted) {
        QCOMPARE(p.place.size(), QSize(PROGRESS_WIDTH, PROGRESS_HEIGHT));
        QVERIFY2((p.place.center() - button.center()).manhattanLength() <= 1,
                 qPrintable(QStringLiteral("bar at (%1, %2), button at (%3, %4)")
                                .arg(p.place.x())
                                .arg(p.place.y())
                                .arg(button.x())
                                .arg(button.y())));
        QVERIFY(p.button_hidden);
    }
}

void MeasureWindowTest::button_back_in_place_and_no_progress_bar() {
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f.load(kelvara::test::picture_with_dark(50, 500, {{3, 3}, {40, 400}}));
    const QRect place = part<QPushButton>(w, "measure_button")->geometry();
    w.measure();
    QVERIFY(w.findChildren<ProgressBar *>().isEmpty());
    QVERIFY(part<QPushButton>(w, "measure_button")->isVisible());
    auto *grid = static_cast<QGridLayout *>(w.layout());
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(part<QPushButton>(w, "measure_button")), &row, &column,
                          &rows, &columns);
    QCOMPARE(QList<int>({row, column, rows, columns}), QList<int>({2, 0, 1, 1}));
    QTRY_COMPARE(part<QPushButton>(w, "measure_button")->geometry(), place);
}

void MeasureWindowTest::input_made_during_scan_waits_for_its_end() {
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f.load(kelvara::test::picture_with_dark(20, 600, {{3, 3}, {10, 500}}));
    // A click on Load image and a queued call, both made before the scan: if the scan
    // ran the event loop they would be handled in the middle of it.
    int dialogs = 0;
    bool bar_seen = false;
    w.set_file_chooser([&](QWidget *) {
        ++dialogs;
        bar_seen |= !w.findChildren<ProgressBar *>().isEmpty();
        return QString();
    });
    auto *load_button = w.findChild<QPushButton *>("load_button");
    const QPointF centre = load_button->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            load_button, new QMouseEvent(type, centre, load_button->mapToGlobal(centre),
                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    int calls = 0;
    QMetaObject::invokeMethod(
        &w,
        [&] {
            bar_seen |= !w.findChildren<ProgressBar *>().isEmpty();
            ++calls;
        },
        Qt::QueuedConnection);
    w.measure();
    QCOMPARE(dialogs + calls, 0);
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("497"));
    QCoreApplication::processEvents();
    QCOMPARE(dialogs, 1);
    QCOMPARE(calls, 1);
    QVERIFY(!bar_seen);
}

void MeasureWindowTest::measuring_twice_gives_the_same() {
    WindowFixture f;
    f.load(kelvara::test::picture_with_dark(9, 9, {{1, 2}, {7, 2}, {4, 6}}));
    f.window().measure();
    const QImage first_marks = f.window().model().marks->to_image();
    const QString first_volume = f.text_of("volume_pixels");
    f.window().measure();
    QCOMPARE(f.window().model().marks->to_image(), first_marks);
    QCOMPARE(f.text_of("volume_pixels"), first_volume);
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("6"));
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("4"));
}

void MeasureWindowTest::dark_square_volume_shows_all_digits() {
    WindowFixture f;
    QImage dark(1400, 1400, QImage::Format_RGB32);
    dark.fill(Qt::black);
    f.load(dark);
    f.window().measure();
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("1399"));
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("1399"));
    // 1400 slices of 3.1415926 x 699.5^2.
    QCOMPARE(f.text_of("volume_pixels"), QStringLiteral("2152054862"));
}

void MeasureWindowTest::measure_on_every_core_equals_one_thread() {
    // Over 7 MB of pixels: the window splits both the grey copy and the scan into bands.
    const QImage picture = colour_blob(1500, 1201, 700, 610, 11);
    WindowFixture f;
    f.load(picture);
    f.window().measure();
    expect_shown(f, expected_for(picture, 128));
}

void MeasureWindowTest::grey_copy_kept_until_the_next_load() {
    // Two pictures of one size whose blobs lie apart: measuring the second with the
    // first one's grey copy would give the first one's marks.
    const QImage first = colour_blob(300, 200, 90, 100, 1);
    const QImage second = colour_blob(300, 200, 200, 90, 2);
    WindowFixture f;
    Kelvara &w = f.window();
    f.load(first);
    QVERIFY(w.model().grey.isNull());
    w.measure();
    const uchar *kept = w.model().grey.constBits();
    QVERIFY(kept);
    w.threshold_changed(90);
    w.measure();
    QCOMPARE(w.model().grey.constBits(), kept);
    expect_shown(f, expected_for(first, 90));

    f.load(second);
    QVERIFY(w.model().grey.isNull());
    w.measure();
    expect_shown(f, expected_for(second, 128));

    // A file that does not open leaves the second picture, whose copy is made again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Kelvara: cannot load "));
    f.load(f.write_bytes("not a picture", "bad.png"));
    w.measure();
    expect_shown(f, expected_for(second, 128));
}

QTEST_MAIN(MeasureWindowTest)
#include "tst_measure_window.moc"
