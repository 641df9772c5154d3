/*
 * Tests the rows and object methods on small grids of grey levels, drawn shapes and one picture
 * file. measure_whole() gives the reference result, and the same picture is then measured in
 * bands, or given its real units afterwards, and must agree with it. The functions ending in _data
 * fill the table of cases from which the test of the same name fetches its values. Expected
 * numbers follow from the coordinates of the shapes drawn.
 */
#include "analysis/measurement.h"
#include "picture/grey_copy.h"
#include "support/fixtures.h"

#include <QPainter>
#include <QTest>

#include <cstring>

using namespace kelvara;
using kelvara::test::picture_with;

namespace {

// An object split by a highlight into two stripes, with a second object and a speck.
QImage two_objects_and_a_speck() {
    // The stripes span x = 60 to 108 and 112 to 160, which leaves a highlight 4 pixels wide
    // between them. All shapes end by row 240.
    return picture_with({QRectF(60, 60, 48, 180), QRectF(112, 60, 48, 180),
                         QRectF(220, 200, 30, 40), QRectF(30, 20, 3, 3)});
}

// The rows of grey in bands of band_rows, as a streaming decoder gives them.
GreyBands bands_of(const QImage &grey, int band_rows) {
    // The position sits behind a shared pointer, so copies of the lambda continue the same pass,
    // and a new pass needs a new call of bands_of(). For 5 rows in bands of 2 the calls return 2,
    // 2, 1 and then 0.
    auto next = std::make_shared<int>(0);
    return [grey, band_rows, next](std::uint8_t *out, std::ptrdiff_t stride, QString *) {
        const int rows = std::min(band_rows, grey.height() - *next);
        // Copied line by line, as the stride asked for may differ from the image's own line
        // length.
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + r * stride, grey.constScanLine(*next + r), std::size_t(grey.width()));
        *next += rows;
        return rows;
    };
}

// Prints the reason for a failure before returning empty, since the callers only check that there
// is a result.
std::optional<Measurement> measure_whole(const QImage &grey, const MeasureOptions &options,
                                         const RowSinks &sinks = {}) {
    QString error;
    auto m = measure_grey(grey_view(grey), options, &error, sinks);
    if (!m)
        qWarning("%s", qPrintable(error));
    return m;
}

// The threshold is cleared because MeasureOptions starts out with a fixed one, which the object
// tests do not want.
MeasureOptions object_options(bool marks) {
    MeasureOptions options;
    options.method = Method::Object;
    options.threshold.reset();
    options.marks = marks;
    return options;
}

} // namespace

// QTest::addColumn() and QFETCH need the type registered, and the macro has to stand outside any
// namespace, before its first use.
Q_DECLARE_METATYPE(kelvara::MeasureOptions)

class MeasurementTest : public QObject {
    Q_OBJECT
private slots:
    void rows_results_marks_and_progress();
    // Qt Test calls a slot ending in _data to fill the table and then runs the test once for each
    // row.
    void bands_give_what_the_whole_picture_gives_data();
    void bands_give_what_the_whole_picture_gives();
    void a_failed_band_fails_the_measurement_data();
    void a_failed_band_fails_the_measurement();
    void rows_warnings_data();
    void rows_warnings();
    void object_marks_are_its_outline_axis_and_parts_left_out();
    void object_without_an_object_warns_and_has_no_marks();
    void real_units_given_after_are_those_given_before_data();
    void real_units_given_after_are_those_given_before();
};

// The worked example of the rows method: results, the edge pixels as geometry and to
// the live sink, in the same order, and the bar's widths.
void MeasurementTest::rows_results_marks_and_progress() {
    // At the starting threshold row 0 is dark in columns 1 to 3, row 1 in columns 0 and 4 only,
    // and row 2 nowhere.
    const QImage grey = test::grey_picture(
        {{200, 50, 50, 50, 200}, {10, 200, 200, 200, 10}, {200, 200, 200, 200, 200}});
    MeasureOptions options;
    options.marks = true;
    options.true_diameter = 2;
    std::vector<EdgePixel> live;
    std::vector<int> widths;
    const RowSinks sinks{[&](int x, int y) {
                             live.push_back({x, y});
                         },
                         [&](int width) { widths.push_back(width); }, 210};
    const auto m = measure_whole(grey, options, sinks);
    QVERIFY(m);
    QCOMPARE(m->threshold, START_THRESHOLD);
    // The sizes match distances between edge positions, not counts of pixels: rows 0 and 1 are 1
    // apart, and columns 0 and 4 are 4 apart.
    QCOMPARE(m->pixels.height, 1);
    QCOMPARE(m->pixels.volume, 16);
    QCOMPARE(m->pixels.diameter, 4);
    // Each dark row gives its leftmost and then its rightmost dark pixel, from the top down. The
    // light pixels between the two in row 1 do not matter, and row 2 adds nothing.
    const std::vector<EdgePixel> expected{{1, 0}, {3, 0}, {0, 1}, {4, 1}};
    QVERIFY(m->marks.edge_pixels == expected);
    QVERIFY(live == expected);
    // The bar is 210 wide for 3 rows, so each row moves it by 70: 0, 70, 140. The full 210 is not
    // reported.
    QCOMPARE(widths, (std::vector<int>{0, 70, 140}));
    // A true diameter of 2 over 4 pixels makes a scale of 0.5, so the height is 1 x 0.5 and the
    // volume 16 x 0.5 cubed, which is 2.
    QVERIFY(m->real);
    QCOMPARE(m->real->height, 0.5);
    QCOMPARE(m->real->volume, 2.0);
    QVERIFY(!m->object && !m->object_real);
    QCOMPARE(m->warnings, std::vector<std::string>{"the silhouette touches the picture's edge"});

    // Without marks asked the live sink still sees them, and the result holds none.
    options.marks = false;
    // The sinks hold references to live and widths, so live must be emptied before the second run.
    // The widths just go on growing and are not compared again.
    live.clear();
    const auto unmarked = measure_whole(grey, options, sinks);
    QVERIFY(unmarked && unmarked->marks.edge_pixels.empty());
    QVERIFY(live == expected);
}

void MeasurementTest::bands_give_what_the_whole_picture_gives_data() {
    QTest::addColumn<MeasureOptions>("options");
    QTest::addColumn<int>("band_rows");
    MeasureOptions rows;
    rows.marks = true;
    MeasureOptions otsu = rows;
    otsu.threshold.reset();
    // Bands of 1 put a border between all rows, and bands of 7 cut through the shapes at uneven
    // places. The first band of 300 already holds every shape.
    for (const int band_rows : {1, 7, 64, 300}) {
        QTest::addRow("rows at 128, bands of %d", band_rows) << rows << band_rows;
        QTest::addRow("rows at Otsu's, bands of %d", band_rows) << otsu << band_rows;
    }
    QTest::newRow("object, bands of 7") << object_options(true) << 7;
    QTest::newRow("object, bands of 300") << object_options(true) << 300;
}

// Rows streamed band by band, as kelvara-measure decodes them, measure as the whole
// picture does, marks included, on the same buffer from one picture to the next.
void MeasurementTest::bands_give_what_the_whole_picture_gives() {
    QFETCH(MeasureOptions, options);
    QFETCH(int, band_rows);
    const QImage grey = two_objects_and_a_speck();
    const auto whole = measure_whole(grey, options);
    QVERIFY(whole);
    // One Measurer serves both passes, so anything left over from the first picture would show up
    // as a difference in the second. bands_of() is called afresh in each pass, because the
    // previous one has been read to its end.
    Measurer measurer;
    for (int picture = 0; picture < 2; ++picture) {
        QString error;
        const auto banded = measurer.measure_bands(grey.width(), grey.height(), band_rows,
                                                   bands_of(grey, band_rows), options, &error);
        QVERIFY2(banded, qPrintable(error));
        QCOMPARE(banded->threshold, whole->threshold);
        QCOMPARE(banded->pixels.diameter, whole->pixels.diameter);
        QCOMPARE(banded->pixels.height, whole->pixels.height);
        QCOMPARE(banded->pixels.volume, whole->pixels.volume);
        QVERIFY(banded->marks.edge_pixels == whole->marks.edge_pixels);
        QCOMPARE(banded->object.has_value(), whole->object.has_value());
        // The outline is compared by its number of points only, while the edge pixels above must
        // match one by one.
        if (whole->object) {
            QCOMPARE(banded->object->volume, whole->object->volume);
            QCOMPARE(banded->marks.outline.size(), whole->marks.outline.size());
        }
    }
    // Only the rows method fills pixels.diameter. The check also makes sure that the rows cases
    // did not agree merely by finding nothing.
    QCOMPARE(whole->pixels.diameter > 0, options.method == Method::Rows);
}

void MeasurementTest::a_failed_band_fails_the_measurement_data() {
    QTest::addColumn<MeasureOptions>("options");
    MeasureOptions rows;
    MeasureOptions otsu;
    otsu.threshold.reset();
    QTest::newRow("rows at 128") << rows;
    QTest::newRow("rows at Otsu's") << otsu;
    QTest::newRow("object") << object_options(false);
}

// Whichever way the threshold is found, a failing band must end the measurement without a result
// and pass the decoder's own message on unchanged.
void MeasurementTest::a_failed_band_fails_the_measurement() {
    QFETCH(MeasureOptions, options);
    const QImage grey = two_objects_and_a_speck();
    // Two good bands of 64 rows deliver rows 0 to 127, so the third call fails at row 128, the row
    // named in the message.
    const GreyBands good = bands_of(grey, 64);
    int bands = 0;
    const GreyBands damaged = [&](std::uint8_t *out, std::ptrdiff_t stride, QString *error) {
        if (++bands < 3)
            return good(out, stride, error);
        *error = QStringLiteral("damaged data in row 128");
        // A negative count means failure, unlike the 0 that bands_of() returns once its rows are
        // used up.
        return -1;
    };
    QString error;
    QVERIFY(!Measurer().measure_bands(grey.width(), grey.height(), 64, damaged, options, &error));
    QCOMPARE(error, QStringLiteral("damaged data in row 128"));
}

// An empty text in the warning column stands for no warnings at all, as rows_warnings() compares
// the complete list.
void MeasurementTest::rows_warnings_data() {
    QTest::addColumn<QImage>("grey");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("warning");
    const QImage inside = test::grey_picture({{200, 200, 200}, {200, 10, 200}, {200, 200, 200}});
    QTest::newRow("inside") << inside << 128 << "";
    // Dark means strictly below the threshold: a level of 10 is not dark at 10, whereas a level of
    // 200 is dark at 201 in the next case.
    QTest::newRow("no dark pixel") << inside << 10 << "no dark pixel at this threshold";
    // Dark pixels lie on all four edges here too, yet this is the only warning expected, so it
    // must take the place of the one about touching.
    QTest::newRow("every pixel dark") << inside << 201 << "every pixel is dark at this threshold";
    const char *touches = "the silhouette touches the picture's edge";
    QTest::newRow("left column") << test::grey_picture(
                                        {{200, 200, 200}, {10, 10, 200}, {200, 200, 200}})
                                 << 128 << touches;
    QTest::newRow("right column") << test::grey_picture(
                                         {{200, 200, 200}, {200, 10, 10}, {200, 200, 200}})
                                  << 128 << touches;
    // The dark pixel is in the middle column, so only the top edge can cause the warning; the
    // bottom row case mirrors it.
    QTest::newRow("top row") << test::grey_picture({{200, 10, 200}, {200, 200, 200}}) << 128
                             << touches;
    QTest::newRow("bottom row") << test::grey_picture({{200, 200, 200}, {200, 10, 200}}) << 128
                                << touches;
    // Dark rows end to end, but one light pixel between the edges or one light row.
    QTest::newRow("a light pixel inside")
        << test::grey_picture({{10, 10, 10}, {10, 200, 10}, {10, 10, 10}}) << 128 << touches;
    QTest::newRow("a light last row")
        << test::grey_picture({{10, 10, 10}, {10, 10, 10}, {200, 200, 200}}) << 128 << touches;
    // An upright object, and the same with a shadow cast to its right down to its foot,
    // or with a flat shadow round its foot; one lying on its side, with a block below.
    const char *shadow = "a shadow seems to join the silhouette";
    // The object covers x = 100.4 to 190.4 and y = 40.2 to 260.2. The shadows added below also end
    // at 260.2, so they share its foot.
    const QRectF upright(100.4, 40.2, 90, 220);
    QTest::newRow("upright") << test::picture_with({upright}) << 128 << "";
    // Begins at x = 190, just inside the object's right side, so that no light gap parts the two.
    QTest::newRow("shadow cast aside")
        << test::picture_with({upright, QRectF(190, 150, 80, 110.2)}) << 128 << shadow;
    // Runs from x = 70 to 220, about 30 pixels beyond the object on either side, but only for the
    // last 10 rows.
    QTest::newRow("shadow round the foot")
        << test::picture_with({upright, QRectF(70, 250, 150, 10.2)}) << 128 << shadow;
    // Wider than high, and the block below is narrower than the body, so the silhouette does not
    // widen towards its foot and no warning is due.
    QTest::newRow("lying") << test::picture_with(
                                  {QRectF(30.4, 120.2, 240, 70), QRectF(150, 190, 90, 30)})
                           << 128 << "";
}

// The same warnings from the whole picture as from bands of rows.
void MeasurementTest::rows_warnings() {
    QFETCH(QImage, grey);
    QFETCH(int, threshold);
    QFETCH(QString, warning);
    MeasureOptions options;
    options.threshold = threshold;
    const std::vector<std::string> expected = warning.isEmpty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{warning.toStdString()};
    const auto whole = measure_whole(grey, options);
    QVERIFY(whole);
    QCOMPARE(whole->warnings, expected);
    // Bands of 2 split a grid of 3 rows into 2 and 1, so a short last band is covered as well.
    for (const int band_rows : {1, 2}) {
        QString error;
        const auto banded = Measurer().measure_bands(grey.width(), grey.height(), band_rows,
                                                     bands_of(grey, band_rows), options, &error);
        QVERIFY(banded);
        QCOMPARE(banded->warnings, expected);
    }
}

void MeasurementTest::object_marks_are_its_outline_axis_and_parts_left_out() {
    MeasureOptions options = object_options(true);
    options.true_diameter = 10;
    const auto m = measure_whole(two_objects_and_a_speck(), options);
    QVERIFY(m && m->object && m->object->found);
    // The two stripes count as one object, which leaves the 30 x 40 shape and the 3 x 3 speck as
    // the parts left out.
    QCOMPARE(m->object->parts_left_out, 2);
    // The diameter runs from the left stripe's outer side to the right one's, 160 - 60 = 100, with
    // the highlight included.
    QVERIFY(std::abs(m->object->diameter - 100) < 0.5);
    QVERIFY(m->object_real);
    QCOMPARE(m->object_real->diameter, 10.0);
    QVERIFY(m->warnings.empty());
    QVERIFY(m->marks.edge_pixels.empty());

    // Down the left edge at x = 60 and up the right one at x = 160, pixel centres at
    // whole numbers.
    const std::vector<PointF> &outline = m->marks.outline;
    // The object is 180 rows high, and each side must give an outline point for nearly all of
    // them; a few may be missing at the ends.
    QVERIFY(outline.size() > 2 * 170);
    // A side drawn at x = 60 lies at 59.5 once pixel centres are whole numbers, and likewise 160
    // becomes 159.5.
    QVERIFY(std::abs(outline.front().x - 59.5) < 0.5);
    QVERIFY(std::abs(outline.back().x - 159.5) < 0.5);
    // The first half of the points is the left side going down and the second half the right side
    // coming up. The points at size / 2 - 1 and size / 2 are therefore the two lowest ends, and
    // closing the polygon joins the tops without crossing it.
    QVERIFY(outline.front().y < outline[outline.size() / 2 - 1].y);
    QVERIFY(outline.back().y < outline[outline.size() / 2].y);
    for (const PointF &p : outline)
        QVERIFY(p.x > 58 && p.x < 161 && p.y > 58 && p.y < 241);
    QVERIFY(m->marks.axis);
    // The axis lies midway between the sides: (59.5 + 159.5) / 2 = 109.5.
    QVERIFY(std::abs(m->marks.axis->top.x - 109.5) < 0.5);
    QVERIFY(m->marks.axis->top.y < 61 && m->marks.axis->bottom.y > 238);
    QCOMPARE(m->marks.left_out.size(), std::size_t(2));
    // The geometry is the marks' alone: the object's results do not keep it.
    QVERIFY(m->object->left_edge.empty() && m->object->left_out_outlines.empty());

    // Asking for no marks must leave out the geometry without changing the volume.
    const auto unmarked = measure_whole(two_objects_and_a_speck(), object_options(false));
    QVERIFY(unmarked && unmarked->marks.outline.empty() && !unmarked->marks.axis &&
            unmarked->marks.left_out.empty());
    QCOMPARE(unmarked->object->volume, m->object->volume);
}

void MeasurementTest::object_without_an_object_warns_and_has_no_marks() {
    MeasureOptions options = object_options(true);
    // With a true diameter given, a missing object_real can only come from the missing object.
    options.true_diameter = 10;
    const auto m = measure_whole(picture_with({}), options);
    QVERIFY(m && m->object && !m->object->found);
    QVERIFY(test::has_warning(m->warnings, "no dark object found"));
    QVERIFY(!m->object_real);
    QVERIFY(m->marks.outline.empty() && !m->marks.axis && m->marks.left_out.empty());
}

// Both cameras are tried on the same picture: the second has a shorter distance and a steeper
// pitch, which puts the rule that no real result falls below 0 to a harder test.
void MeasurementTest::real_units_given_after_are_those_given_before_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("method");
    QTest::addColumn<double>("distance"); // 0: no camera
    QTest::addColumn<double>("pitch");
    const QString cone = QStringLiteral(KELVARA_TEST_DATA "/perspective/cone-50mm-pitch7.png");
    QTest::newRow("rows") << cone << "rows" << 0.0 << 0.0;
    QTest::newRow("object") << cone << "object" << 0.0 << 0.0;
    QTest::newRow("object, its camera") << cone << "object" << 800.0 << 7.0;
    QTest::newRow("object, a wrong camera") << cone << "object" << 200.0 << 30.0;
}

// What the window does: measure once, then give the true diameter and camera. Every
// result and warning is what a measurement given them from the start has, and no real
// result is below 0.
void MeasurementTest::real_units_given_after_are_those_given_before() {
    QFETCH(QString, picture);
    QFETCH(QString, method);
    QFETCH(double, distance);
    QFETCH(double, pitch);
    QString error;
    const QImage grey = make_grey_copy(QImage(picture), &error);
    QVERIFY(!grey.isNull());
    MeasureOptions bare;
    bare.method = method == "object" ? Method::Object : Method::Rows;
    // The rows method gets a fixed threshold, while the object method is left to find its own.
    bare.threshold = bare.method == Method::Object ? std::nullopt : std::optional<int>(128);
    // Set before given is copied from bare, so both runs keep the outline and differ in nothing
    // but the true diameter and the camera.
    bare.keep_outline = true;
    MeasureOptions given = bare;
    given.true_diameter = 100;
    if (distance > 0)
        given.camera = CameraGeometry{distance, pitch};
    const auto before = measure_whole(grey, given);
    const auto measured = measure_whole(grey, bare);
    QVERIFY(before && measured);
    // Works from the earlier result and the picture's size alone; the pixels are not passed again.
    const Measurement after = with_real_units(*measured, grey.width(), grey.height(), given);
    QCOMPARE(after.warnings, before->warnings);
    // Both must have the result or both lack it; only then may the values below be read through
    // either one.
    QCOMPARE(bool(after.real), bool(before->real));
    if (before->real) {
        QCOMPARE(after.real->height, before->real->height);
        QCOMPARE(after.real->volume, before->real->volume);
    }
    QCOMPARE(bool(after.object_real), bool(before->object_real));
    if (before->object_real) {
        QCOMPARE(after.object_real->height, before->object_real->height);
        QCOMPARE(after.object_real->volume, before->object_real->volume);
        QVERIFY(before->object_real->height >= 0 && before->object_real->volume >= 0);
    }
    // Keeps a case from passing with nothing to compare: there must be a real result, or a warning
    // that accounts for its absence.
    QVERIFY(before->real || before->object_real || !before->warnings.empty());
}

QTEST_MAIN(MeasurementTest)
#include "tst_measurement.moc"
