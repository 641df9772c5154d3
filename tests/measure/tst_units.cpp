/*
 * Checks how a typed real diameter turns pixel measurements into real ones, from parsing the text
 * to the texts shown. The scale is the typed diameter divided by the pixel diameter; heights are
 * multiplied by it and volumes by its cube. Most window tests load a picture, measure and type a
 * diameter, in varying order, because results must appear whichever of typing and measuring comes
 * last. Others check when results must be empty, when nothing may be recomputed, and how rounding
 * and overflow show.
 */
#include "support/fixtures.h"

#include "core/real_number.h"
#include "core/whole_number.h"
#include "widgets/value_fields.h"

#include <QTest>

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

// 201 x 401 picture whose dark pixels give the pixel diameter 200 and height 400.
QImage picture_200_by_400() {
    // Sizes are distances between the outermost dark pixels, so the picture is one pixel larger
    // each way than the diameter and height it gives.
    return kelvara::test::picture_with_dark(201, 401, {{0, 0}, {200, 0}, {100, 400}});
}

} // namespace

class UnitsTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void typed_before_measurement_shows_after_it();
    void worked_example();
    void halves_go_to_even_and_small_results_show_zero_data();
    void halves_go_to_even_and_small_results_show_zero();
    void same_number_written_differently_does_not_recompute();
    void diameter_of_zero_or_below_empties_results();
    void no_dark_pixel_leaves_real_results_empty();
    void measuring_twice_recomputes_both_times();
    void typed_text_survives_loads_thresholds_and_measurements();
    void huge_typed_diameter_shows_inf_not_garbage();
};

void UnitsTest::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");
    // Fills the value column of refused texts; parse() does not read it for them.
    const double none = 0;
    QTest::newRow("12") << "12" << true << 12.0;
    QTest::newRow("12.") << "12." << true << 12.0;
    QTest::newRow(".5") << ".5" << true << 0.5;
    QTest::newRow("1e2") << "1e2" << true << 100.0;
    QTest::newRow("-2.5E-1") << "-2.5E-1" << true << -0.25;
    QTest::newRow("+7") << "+7" << true << 7.0;
    QTest::newRow("blanks around") << "  12 \t" << true << 12.0;
    QTest::newRow("-0") << "-0" << true << 0.0;
    // Too large a number is clamped, not refused. The test of huge diameters at the end relies on
    // this when it types 1e999.
    QTest::newRow("1e400 is the largest double") << "1e400" << true << DBL_MAX;
    QTest::newRow("1e-400 is 0") << "1e-400" << true << 0.0;
    // A zero mantissa stays 0 however large the exponent is, so the exponent alone must not decide
    // that a number overflows.
    QTest::newRow("0.000e999 is 0") << "0.000e999" << true << 0.0;
    QTest::newRow("empty") << "" << false << none;
    QTest::newRow("abc") << "abc" << false << none;
    QTest::newRow("comma") << "1,5" << false << none;
    QTest::newRow("lone point") << "." << false << none;
    QTest::newRow("lone minus") << "-" << false << none;
    QTest::newRow("exponent without digits") << "5e" << false << none;
    QTest::newRow("blank inside") << "1 2" << false << none;
    QTest::newRow("hexadecimal") << "0x1A" << false << none;
    QTest::newRow("hexadecimal float") << "0x1p3" << false << none;
    QTest::newRow("inf") << "inf" << false << none;
    QTest::newRow("nan") << "nan" << false << none;
    QTest::newRow("two points") << "1.2.3" << false << none;
    QTest::newRow("two signs") << "+-1" << false << none;
    QTest::newRow("underscores") << "1_000" << false << none;
}

void UnitsTest::parse() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const QByteArray bytes = text.toUtf8();
    const std::optional<double> value = parse_real_number(bytes.toStdString());
    QCOMPARE(value.has_value(), accepted);
    // A refused text leaves the optional empty, and dereferencing it would be undefined.
    if (accepted)
        QTEST(*value, "value");
}

void UnitsTest::typed_before_measurement_shows_after_it() {
    WindowFixture f;
    f.type_real_diameter(QStringLiteral("50"));
    // The model takes the number at once, but without a pixel diameter there is no scale, so the
    // results stay empty through the load until measure().
    QCOMPARE(f.window().model().diameter_units, 50.0);
    QCOMPARE(f.text_of("height_units"), QString());
    f.load(picture_200_by_400());
    QCOMPARE(f.text_of("height_units"), QString());
    f.window().measure();
    QCOMPARE(f.text_of("height_units"), QStringLiteral("100"));
}

// Scale 50 / 200 = 0.25: the height times the scale, the volume times its cube.
void UnitsTest::worked_example() {
    WindowFixture f;
    f.load(picture_200_by_400());
    f.window().measure();
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("200"));
    QCOMPARE(f.text_of("height_pixels"), QStringLiteral("400"));
    // Read back from the shown text, since the real volume is computed from the whole number of
    // pixels.
    const double volume = f.text_of("volume_pixels").toDouble();
    f.type_real_diameter(QStringLiteral("50"));
    QCOMPARE(f.text_of("height_units"), QStringLiteral("100"));
    // 0.015625 is 0.25 cubed.
    QCOMPARE(f.text_of("volume_units"), whole_number_text(volume * 0.015625));
}

void UnitsTest::halves_go_to_even_and_small_results_show_zero_data() {
    QTest::addColumn<QSize>("object"); // a dark rectangle: its diameter and height
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("real_height");
    // The real height is typed / width * height: 1 / 4 * 10 = 2.5 goes to the even 2, 1 / 4 * 14 =
    // 3.5 to the even 4, and 0.2 / 200 * 400 = 0.4 to 0.
    QTest::newRow("2.5 to 2") << QSize(4, 10) << "1"
                              << "2";
    QTest::newRow("3.5 to 4") << QSize(4, 14) << "1"
                              << "4";
    QTest::newRow("below one half") << QSize(200, 400) << "0.2"
                                    << "0";
}

// The volume too, from its whole number of pixels times the cube of the scale.
void UnitsTest::halves_go_to_even_and_small_results_show_zero() {
    QFETCH(QSize, object);
    QFETCH(QString, typed);
    WindowFixture f;
    // Diameter and height run from the first dark pixel to the last: one pixel more dark.
    QImage picture(object + QSize(5, 5), QImage::Format_Grayscale8);
    picture.fill(255);
    // Both ends are included, so height + 1 rows of width + 1 pixels are dark. Starting at 2 in a
    // picture 5 larger leaves a white border of two pixels on every side.
    for (int y = 2; y <= 2 + object.height(); ++y)
        std::fill_n(picture.scanLine(y) + 2, object.width() + 1, uchar(0));
    f.type_real_diameter(typed);
    f.load(picture);
    f.window().measure();
    QCOMPARE(f.text_of("diameter_pixels"), QString::number(object.width()));
    QTEST(f.text_of("height_units"), "real_height");
    // Works the scale out again from the typed text, so the expected volume does not depend on the
    // height shown.
    const double scale = typed.toDouble() / object.width();
    QCOMPARE(f.text_of("volume_units"),
             whole_number_text(f.text_of("volume_pixels").toDouble() * std::pow(scale, 3)));
}

void UnitsTest::same_number_written_differently_does_not_recompute() {
    WindowFixture f;
    f.load(picture_200_by_400());
    f.window().measure();
    int writes = 0;
    part<FloatItem>(f.window(), "height_units")->data_string.watch([&] { ++writes; });
    f.type_real_diameter(QStringLiteral("12"));
    QCOMPARE(f.text_of("height_units"), QStringLiteral("24"));
    // Typing 12 has itself written the field, so counting starts afresh here.
    writes = 0;
    // The text passes through "12.", "12.0" and "012.0". Each of them parses to 12, so no
    // keystroke may write the real height again.
    QTest::keyClicks(part<EntryItem>(f.window(), "diameter_units")->data_item,
                     QStringLiteral(".0"));
    QTest::keyClick(part<EntryItem>(f.window(), "diameter_units")->data_item, Qt::Key_Home);
    QTest::keyClicks(part<EntryItem>(f.window(), "diameter_units")->data_item, QStringLiteral("0"));
    QCOMPARE(f.text_of("diameter_units"), QStringLiteral("012.0"));
    QCOMPARE(writes, 0);
    QCOMPARE(f.text_of("height_units"), QStringLiteral("24"));
}

void UnitsTest::diameter_of_zero_or_below_empties_results() {
    WindowFixture f;
    f.load(picture_200_by_400());
    f.window().measure();
    for (const char *typed_text : {"0", "-5", "abc", "", "1,5", "0x10"}) {
        const QString typed = QString::fromLatin1(typed_text);
        // A valid diameter fills the results before each bad text, so that their being empty
        // afterwards is the work of that text. "0" and "-5" are numbers but not above 0; the
        // others do not parse.
        f.type_real_diameter(QStringLiteral("50"));
        QCOMPARE(f.text_of("height_units"), QStringLiteral("100"));
        f.type_real_diameter(typed);
        QCOMPARE(f.text_of("height_units"), QString());
        QCOMPARE(f.text_of("volume_units"), QString());
        QCOMPARE(f.text_of("diameter_units"), typed);
    }
}

void UnitsTest::no_dark_pixel_leaves_real_results_empty() {
    WindowFixture f;
    f.type_real_diameter(QStringLiteral("10"));
    f.load(kelvara::test::picture_with_dark(10, 10, {}));
    f.window().measure();
    // A pixel diameter of 0 allows no scale, as it would be the divisor, so the real results stay
    // empty although a valid diameter was typed.
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("0"));
    QCOMPARE(f.text_of("height_units"), QString());
    QCOMPARE(f.text_of("volume_units"), QString());
}

void UnitsTest::measuring_twice_recomputes_both_times() {
    WindowFixture f;
    f.type_real_diameter(QStringLiteral("50"));
    f.load(picture_200_by_400());
    QStringList shown;
    part<FloatItem>(f.window(), "height_units")->data_string.watch([&] {
        shown << f.text_of("height_units");
    });
    f.window().measure();
    f.window().measure();
    // The first measurement writes the field once. The second empties it and then fills it with
    // the same text, so an unchanged result does not skip the work.
    QCOMPARE(shown, (QStringList{"100", "", "100"}));
}

void UnitsTest::typed_text_survives_loads_thresholds_and_measurements() {
    WindowFixture f;
    f.type_real_diameter(QStringLiteral(" 7.5 mm"));
    f.load(picture_200_by_400());
    f.window().threshold_changed(90);
    f.window().measure();
    f.load(picture_200_by_400());
    QCOMPARE(f.text_of("diameter_units"), QStringLiteral(" 7.5 mm"));
    // Text that does not parse is held as 0 in the model, while the field keeps what was typed,
    // blanks and unit included.
    QCOMPARE(f.window().model().diameter_units, 0.0);
}

void UnitsTest::huge_typed_diameter_shows_inf_not_garbage() {
    WindowFixture f;
    f.load(picture_200_by_400());
    f.window().measure();
    f.type_real_diameter(QStringLiteral("1e300"));
    // 2e300, written out in full digits.
    const QString height = f.text_of("height_units");
    // 2e300 has 301 digits before the point.
    QCOMPARE(height.size(), 301);
    QVERIFY(std::all_of(height.begin(), height.end(), [](QChar c) { return c.isDigit(); }));
    // The scale is 5e297, whose cube is beyond the largest double.
    QCOMPARE(f.text_of("volume_units"), QStringLiteral("inf"));
    // Parsed as the largest double; a height of twice that overflows as well.
    f.type_real_diameter(QStringLiteral("1e999"));
    QCOMPARE(f.text_of("height_units"), QStringLiteral("inf"));
    QCOMPARE(f.text_of("volume_units"), QStringLiteral("inf"));
}

QTEST_MAIN(UnitsTest)
#include "tst_units.moc"
