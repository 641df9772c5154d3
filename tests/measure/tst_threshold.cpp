/*
 * Checks the threshold control through a real window: the grey ramp picture, the slider's range,
 * and what moving the slider does to measured results. Each window test builds its own fixture, so
 * no state passes between tests. Slider moves go in either as key presses or as setValue calls,
 * and the effect is read back from the model and from the texts of the fields. Invalidations are
 * not reported directly; they are counted by watching one result field being emptied while an
 * action runs.
 */
#include "support/fixtures.h"

#include "threshold.h"
#include "widgets/value_fields.h"

#include <QLabel>
#include <QSlider>

#include <QTest>
#include <memory>
#include <set>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

QSlider *slider_of(Kelvara &w) {
    return w.findChild<QSlider *>("threshold_scale");
}

// Every invalidation empties the pixel Diameter, and nothing else writes it then.
int count_invalidations(Kelvara &w, const std::function<void()> &action) {
    // The watcher outlives this call (watchers cannot be detached), so what it touches
    // lives as long as it does.
    struct Count {
        int resets = 0;
        bool counting = true;
    };
    auto count = std::make_shared<Count>();
    IntItem *field = part<IntItem>(w, "diameter_pixels");
    // Writing an empty text over an already empty one must notify too: the tests below count
    // invalidations without having measured first.
    field->data_string.watch([count, field] {
        if (count->counting && field->data_string.get().isEmpty())
            ++count->resets;
    });
    action();
    // The watcher stays attached, so this flag keeps later writes to the field out of the count.
    count->counting = false;
    return count->resets;
}

} // namespace

class ThresholdTest : public QObject {
    Q_OBJECT
private slots:
    void ramp_levels_data();
    void ramp_levels();
    void slider_spans_0_to_255_under_the_ramp();
    void program_moves_do_not_invalidate();
    void every_user_step_invalidates_once();
    void step_after_measurement_removes_results();
    void threshold_is_used_by_next_measurement();
};

void ThresholdTest::ramp_levels_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("level");
    // Both arrays pair up by index. The levels agree with column * 255 / 209, rounded: column 3
    // gives 3.66, so 4, and column 104 gives 126.9, so 127.
    const int columns[] = {0, 1, 2, 3, 104, 105, 207, 208, 209};
    const int levels[] = {0, 1, 2, 4, 127, 128, 253, 254, 255};
    for (int i = 0; i < 9; ++i)
        QTest::addRow("column %d", columns[i]) << columns[i] << levels[i];
}

void ThresholdTest::ramp_levels() {
    QFETCH(int, column);
    const QImage ramp = make_threshold_ramp();
    QCOMPARE(ramp.size(), QSize(210, 30));
    for (int y = 0; y < 30; ++y)
        QTEST(int(ramp.constScanLine(y)[column]), "level");
}

void ThresholdTest::slider_spans_0_to_255_under_the_ramp() {
    WindowFixture f;
    QSlider *slider = slider_of(f.window());
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 255);
    QCOMPARE(slider->height(), 30);
    // Images of different formats compare unequal, so the pixmap's picture goes back to 8-bit grey
    // first.
    QCOMPARE(part<QLabel>(f.window(), "threshold_gradient")
                 ->pixmap()
                 .toImage()
                 .convertToFormat(QImage::Format_Grayscale8),
             make_threshold_ramp());
    std::set<int> levels;
    for (int x = 0; x < 210; ++x)
        levels.insert(make_threshold_ramp().constScanLine(0)[x]);
    // As many levels as columns means that no two neighbouring columns share a grey.
    QCOMPARE(int(levels.size()), 210);
}

void ThresholdTest::program_moves_do_not_invalidate() {
    WindowFixture f;
    Kelvara &w = f.window();
    QCOMPARE(w.model().threshold, 128);
    QCOMPARE(slider_of(w)->value(), 128);
    f.load(kelvara::test::picture_with_dark(5, 5, {{1, 1}}));
    // Moves the slider off 128 so that the next load really has to move it back.
    slider_of(w)->setValue(40);
    QCOMPARE(w.model().threshold, 40);
    // A load invalidates once, at its end; the slider's move back to 128 adds none.
    QCOMPARE(count_invalidations(w, [&] { f.load(kelvara::test::picture_with_dark(5, 5, {})); }),
             1);
    QCOMPARE(w.model().threshold, 128);
    QCOMPARE(slider_of(w)->value(), 128);
    QCOMPARE(count_invalidations(w, [&] { w.threshold_changed(128); }), 0);
}

void ThresholdTest::every_user_step_invalidates_once() {
    WindowFixture f;
    Kelvara &w = f.window();
    QSlider *slider = slider_of(w);
    // Two steps out and two back end at the starting value, so the count of 4 shows that steps
    // count, not the net change.
    const int count = count_invalidations(w, [&] {
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_Left);
        QTest::keyClick(slider, Qt::Key_Left);
    });
    QCOMPARE(count, 4);
    QCOMPARE(w.model().threshold, 128);
    QCOMPARE(part<QSlider>(w, "threshold_scale")->value(), 128);
}

void ThresholdTest::step_after_measurement_removes_results() {
    WindowFixture f;
    Kelvara &w = f.window();
    // The dark pixels span 13 columns and 7 rows, so a typed 26 gives the scale 2 and the real
    // height 14.
    f.load(kelvara::test::picture_with_dark(20, 20, {{2, 2}, {15, 2}, {8, 9}}));
    f.type_real_diameter(QStringLiteral("26"));
    w.measure();
    QCOMPARE(f.text_of("height_units"), QStringLiteral("14"));
    QVERIFY(!w.model().marks->is_blank());
    QTest::keyClick(slider_of(w), Qt::Key_Right);
    QVERIFY(w.model().marks->is_blank());
    for (const char *name :
         {"diameter_pixels", "height_pixels", "volume_pixels", "height_units", "volume_units"})
        QCOMPARE(f.text_of(name), QString());
    // The typed diameter is input, not a result, and stays.
    QCOMPARE(f.text_of("diameter_units"), QStringLiteral("26"));
}

void ThresholdTest::threshold_is_used_by_next_measurement() {
    WindowFixture f;
    Kelvara &w = f.window();
    // At 128 only the two 100s of the first row are dark, so the height is 0. At 201 the second
    // row is dark too and the height is 1. At 0 nothing is dark.
    f.load(kelvara::test::grey_picture({{100, 150, 150, 100}, {150, 200, 200, 150}}));
    w.measure();
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("0"));
    slider_of(w)->setValue(201);
    w.measure();
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("1"));
    slider_of(w)->setValue(0);
    w.measure();
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("0"));
    QVERIFY(w.model().marks->is_blank());
}

QTEST_MAIN(ThresholdTest)
#include "tst_threshold.moc"
