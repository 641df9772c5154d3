// The uncertainty budget of the object method: each term on outlines made here, whose
// noise, blur, sides and ends are known, and the budget on the synthetic solids.

#include "uncertainty.h"

#include "picture/grey_copy.h"
#include "support/solids.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

using namespace kelvara;
using namespace kelvara::object;
using namespace kelvara::test;

namespace {

// The results of an outline as the object method takes them, without its smoothing:
// widest slice, length, sum of discs, and the side's area.
Results plain_results(const Slices &s, const std::vector<double> &radii, double top,
                      double bottom) {
    Results r{0, bottom - top, 0, 0};
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
        const double v = s.slices[i].v;
        const double coverage = std::min(v + 0.5, bottom) - std::max(v - 0.5, top);
        if (coverage <= 0)
            continue;
        r[DIAMETER] = std::max(r[DIAMETER], 2 * radii[i]);
        r[VOLUME] += std::numbers::pi * radii[i] * radii[i] * coverage;
        r[AREA] += 2 * std::numbers::pi * radii[i] * coverage;
    }
    return r;
}

// An outline of slices 0 .. count-1 about the axis at u = 0, each with radius(v), both
// edges moved by noise of that sigma and the left one by left_out more.
Slices outline(int count, const std::function<double(int)> &radius, double blur = 1,
               double noise = 0, double left_out = 0) {
    Slices s;
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0, noise > 0 ? noise : 1);
    for (int v = 0; v < count; ++v) {
        Slice slice;
        slice.v = v;
        const double r = radius(v);
        slice.left = -r - left_out - (noise > 0 ? normal(random) : 0);
        slice.right = r + (noise > 0 ? normal(random) : 0);
        slice.left_found = slice.right_found = true;
        slice.radius = 0.5 * (slice.right - slice.left);
        s.slices.push_back(slice);
    }
    s.top = -0.5;
    s.bottom = count - 0.5;
    s.blur = blur;
    return s;
}

std::vector<double> radii_of(const Slices &s) {
    std::vector<double> radii;
    for (const Slice &slice : s.slices)
        radii.push_back(slice.radius);
    return radii;
}

BudgetTerms terms_of(const Slices &s, const EndCaps &caps = {}) {
    return outline_terms(s, radii_of(s), caps,
                         [&s](const std::vector<double> &radii, double top, double bottom) {
                             return plain_results(s, radii, top, bottom);
                         });
}

double relative_u95(const std::optional<ResultCovariance> &c, ResultIndex i) {
    return c ? 2 * std::sqrt((*c)[std::size_t(i)][std::size_t(i)]) : 0;
}

} // namespace

class UncertaintyTest : public QObject {
    Q_OBJECT
private slots:
    void edge_noise_data();
    void edge_noise();
    void too_few_edges();
    void blur();
    void sides();
    void bumps();
    void rounded_end();
    void elliptic_end();
    void real_units_data();
    void real_units();
    void camera_residual();
    void fit_miss_data();
    void fit_miss();
    void never_zero_nor_a_non_number();
    void synthetic_solids();
};

void UncertaintyTest::edge_noise_data() {
    QTest::addColumn<double>("sigma");
    QTest::newRow("quarter pixel") << 0.25;
    QTest::newRow("one pixel") << 1.0;
}

// The edges' scatter is measured on them, and the volume's noise is each slice's disc
// moved by its radius's share of it.
void UncertaintyTest::edge_noise() {
    QFETCH(double, sigma);
    const double r = 100;
    const Slices s = outline(
        400, [&](int) { return r; }, 1, sigma);
    const BudgetTerms terms = terms_of(s);
    QVERIFY(terms.edge_noise);
    const double expected = std::sqrt(400.0) * 2 * std::numbers::pi * r * sigma / std::sqrt(2.0) /
                            (400 * std::numbers::pi * r * r);
    const double volume = std::sqrt((*terms.edge_noise)[VOLUME][VOLUME]);
    QVERIFY2(std::abs(volume / expected - 1) < 0.15,
             qPrintable(QStringLiteral("%1 against %2").arg(volume).arg(expected)));
    // Four times the noise is four times the noise's part.
    const BudgetTerms more = terms_of(outline(
        400, [&](int) { return r; }, 1, 4 * sigma));
    QVERIFY(std::abs(std::sqrt((*more.edge_noise)[VOLUME][VOLUME]) / volume - 4) < 0.6);
    QVERIFY((*terms.edge_noise)[DIAMETER][DIAMETER] > 0);
    QVERIFY((*terms.edge_noise)[HEIGHT][HEIGHT] > 0);
    // The budget carries it whole: without it, its variance less.
    BudgetTerms quiet = terms;
    quiet.edge_noise = ResultCovariance{};
    for (const ResultIndex i : {DIAMETER, HEIGHT, VOLUME}) {
        const double added = (*combined(terms))[i][i] - (*combined(quiet))[i][i];
        QVERIFY(std::abs(added / (*terms.edge_noise)[i][i] - 1) < 1e-6);
    }
}

// Too few edges to tell their scatter: no noise term, and no interval at all.
void UncertaintyTest::too_few_edges() {
    const Slices s = outline(5, [](int) { return 10.0; });
    const BudgetTerms terms = terms_of(s);
    QVERIFY(!terms.edge_noise);
    QVERIFY(!combined(terms));
    // A speck 4 pixels across: its numbers, no interval, and a warning that says so.
    QImage speck(60, 60, QImage::Format_Grayscale8);
    speck.fill(255);
    for (int y = 20; y < 25; ++y)
        for (int x = 28; x < 32; ++x)
            speck.scanLine(y)[x] = 0;
    const ObjectMeasurement m = measure_object(grey_view(speck), ObjectOptions{});
    QVERIFY(m.found && m.volume > 0);
    QVERIFY(!m.u95.diameter && !m.u95.height && !m.u95.volume && !m.u95.area);
    QVERIFY(!m.relative_covariance);
    QVERIFY(std::any_of(m.warnings.begin(), m.warnings.end(), [](const std::string &w) {
        return w.find("they have no interval") != std::string::npos;
    }));
    const auto real = object_real_units(m, 1.0, std::nullopt);
    QVERIFY(real && !real->u95.volume);
}

// The outline's place within the blur: a blur three times as wide moves it three times as
// far, the diameter on its own edges too.
void UncertaintyTest::blur() {
    const double r = 100;
    const BudgetTerms sharp = terms_of(outline(
        300, [&](int) { return r; }, 1));
    const BudgetTerms soft = terms_of(outline(
        300, [&](int) { return r; }, 3));
    QVERIFY(sharp.blur[VOLUME] > 0);
    QCOMPARE(std::round(soft.blur[VOLUME] / sharp.blur[VOLUME] * 10), 30.0);
    QCOMPARE(std::round(soft.blur_diameter / sharp.blur_diameter * 10), 30.0);
    // A move of the outline by m grows a cylinder's volume by 2 m / r.
    const double move = sharp.blur[DIAMETER] * 2 * r / 2;
    QVERIFY(std::abs(sharp.blur[VOLUME] - 2 * move / r) < 0.1 * sharp.blur[VOLUME]);
    const auto c = combined(sharp);
    QVERIFY(c && (*c)[VOLUME][VOLUME] >= sharp.blur[VOLUME] * sharp.blur[VOLUME]);
    QVERIFY((*c)[DIAMETER][DIAMETER] >= sharp.blur_diameter * sharp.blur_diameter);
}

// One side out by 2 pixels from the axis: the readings of each side alone differ by a
// disc of radius r + 2 against r, about the one given, r + 1.
void UncertaintyTest::sides() {
    const double r = 50;
    const BudgetTerms terms = terms_of(outline(
        200, [&](int) { return r; }, 1, 0, 2));
    // Each side alone, and the outline without its bumps, which has none.
    QCOMPARE(terms.hypotheses.size(), std::size_t(2));
    QVERIFY(std::abs(terms.hypotheses.back()[VOLUME]) < 1e-12);
    const double expected = 0.5 * ((r + 2) * (r + 2) - r * r) / ((r + 1) * (r + 1));
    QVERIFY(std::abs(std::abs(terms.hypotheses.front()[VOLUME]) - expected) < 1e-9);
    QVERIFY(relative_u95(combined(terms), VOLUME) >= 2 * expected);
    // Mirror images give no spread.
    const BudgetTerms mirrored = terms_of(outline(200, [&](int) { return r; }));
    QCOMPARE(mirrored.hypotheses.front()[VOLUME], 0.0);
}

// A bump of 5 slices 4 pixels out on a cylinder: the outline without it, its running mean,
// has less volume, and the interval reaches that reading.
void UncertaintyTest::bumps() {
    const Slices s = outline(300, [](int v) { return v >= 100 && v < 105 ? 54.0 : 50.0; });
    const BudgetTerms terms = terms_of(s);
    QCOMPARE(terms.hypotheses.size(), std::size_t(2));
    const Shift bump = terms.hypotheses.back();
    // Spread over 15 slices, its squares sum to less.
    std::vector<double> even(300, 50.0);
    for (int v = 93; v < 112; ++v) {
        int inside = 0;
        for (int j = v - 7; j <= v + 7; ++j)
            inside += j >= 100 && j < 105;
        even[std::size_t(v)] += 4.0 * inside / 15;
    }
    const Results given = plain_results(s, radii_of(s), s.top, s.bottom);
    const Results smooth = plain_results(s, even, s.top, s.bottom);
    QVERIFY(bump[VOLUME] < 0);
    QVERIFY(std::abs(bump[VOLUME] - 0.5 * (smooth[VOLUME] / given[VOLUME] - 1)) < 1e-12);
    QVERIFY(relative_u95(combined(terms), VOLUME) >= 2 * std::abs(bump[VOLUME]));
}

// A ball whose foot was found 8 pixels short of its pole: the outline leads there, and
// the height's interval reaches it.
void UncertaintyTest::rounded_end() {
    const double radius = 100;
    const int count = 192; // the pole at v = 200
    const Slices s = outline(count, [&](int v) {
        const double z = v + 0.5 - radius;
        return std::sqrt(std::max(0.0, radius * radius - z * z));
    });
    const BudgetTerms terms = terms_of(s);
    bool found = false;
    for (const Shift &h : terms.hypotheses) {
        const double short_by = 2 * h[HEIGHT] * (s.bottom - s.top);
        found = found || (short_by > 5 && short_by < 11 && h[VOLUME] > 0);
    }
    QVERIFY2(found, "no reading with the foot at the outline's end");
    QVERIFY(relative_u95(combined(terms), HEIGHT) > 5 / (s.bottom - s.top));
    // A flat end gives none: only the sides and the bumps.
    QCOMPARE(terms_of(outline(300, [](int) { return 80.0; })).hypotheses.size(), std::size_t(2));
}

// A flat end seen as an ellipse 10 pixels deep: the reading without it, which a camera
// model that accounts for the view does not carry.
void UncertaintyTest::elliptic_end() {
    const Slices s = outline(300, [](int) { return 80.0; });
    const BudgetTerms terms = terms_of(s, {10, 0});
    QCOMPARE(terms.side_on_hypotheses.size(), std::size_t(1));
    // Its rim lies at the depth of the ellipse's half-axis, 1.45 times the cap's.
    QVERIFY(std::abs(terms.side_on_hypotheses.front()[HEIGHT] + 0.5 * 14.54 / 300) < 1e-4);
    QVERIFY(relative_u95(combined(terms), HEIGHT) > 10.0 / 300);
    QVERIFY(relative_u95(combined(terms, false), HEIGHT) < 0.5 * 10 / 300);
}

void UncertaintyTest::real_units_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("diameter");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("volume");
    QTest::newRow("scale, exact") << int(UnitFrom::Scale) << 0.0 << 0.01 << 0.01 << 0.02;
    // The diameter given takes the outline's move off: a volume grown by 2 m over one
    // grown by m cubed.
    QTest::newRow("diameter, exact") << int(UnitFrom::Diameter) << 0.0 << 0.0 << 0.0 << 0.01;
    QTest::newRow("diameter, 1 %")
        << int(UnitFrom::Diameter) << 0.01 << 0.01 << 0.01 << std::hypot(0.01, 0.03);
    QTest::newRow("scale, 1 %") << int(UnitFrom::Scale) << 0.01 << std::hypot(0.01, 0.01)
                                << std::hypot(0.01, 0.01) << std::hypot(0.02, 0.03);
}

// A move of the whole outline by 0.5 % of the diameter (u95 of 1 % on the diameter and
// height, 2 % on the volume) through each way of giving the unit.
void UncertaintyTest::real_units() {
    QFETCH(int, from);
    QFETCH(double, given);
    QFETCH(double, diameter);
    QFETCH(double, height);
    QFETCH(double, volume);
    ResultCovariance pixels{};
    add_shift(pixels, {0.005, 0.005, 0.01, 0.0075});
    const ResultIntervals u =
        half_widths({1, 1, 1, 1}, in_real_units(pixels, UnitFrom(from), given));
    const auto near = [](const std::optional<double> &u95, double expected) {
        return expected == 0 ? !u95 : u95 && std::abs(*u95 - expected) < 1e-9;
    };
    QVERIFY(near(u.diameter, diameter));
    QVERIFY(near(u.height, height));
    QVERIFY(near(u.volume, volume));
}

// The camera model's residual, as a move of the outline by as much, widens every interval.
void UncertaintyTest::camera_residual() {
    ResultCovariance pixels{};
    add_shift(pixels, {0.001, 0.001, 0.002, 0.0015});
    const Results values{200, 300, 200 * 200 * 300 * std::numbers::pi / 4, 250000};
    const Shift shift = camera_shift(0.5, values);
    QCOMPARE(shift[DIAMETER], 2 * 0.5 / 200);
    QCOMPARE(shift[HEIGHT], 2 * 0.5 / 300);
    const ResultIntervals without = real_intervals(pixels, values, UnitFrom::Scale, 0);
    const ResultIntervals with = real_intervals(pixels, values, UnitFrom::Scale, 0, shift);
    QVERIFY(*with.volume > *without.volume && *with.diameter > *without.diameter);
    QCOMPARE(camera_shift(0, values), Shift{});
}

void UncertaintyTest::fit_miss_data() {
    QTest::addColumn<double>("miss");
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("volume_sd");
    QTest::addColumn<double>("moved"); // the excess miss, pixels
    QTest::newRow("noise alone") << 0.05 << 0.05 << 0.0 << 0.0;
    QTest::newRow("miss below the noise") << 0.03 << 0.05 << 0.0 << 0.0;
    QTest::newRow("miss beyond the noise") << 0.5 << 0.3 << 0.0 << 0.4;
    QTest::newRow("the fit's volume spread") << 0.05 << 0.05 << 50000.0 << 0.0;
}

// The fitted body's miss beyond the edges' noise moves the outline by the excess, and
// the widest slice's edges on their own; the fit's own volume spread is the least the
// volume's is.
void UncertaintyTest::fit_miss() {
    QFETCH(double, miss);
    QFETCH(double, noise);
    QFETCH(double, volume_sd);
    QFETCH(double, moved);
    const Results values{200, 300, 200 * 200 * 300 * std::numbers::pi / 4, 250000};
    ResultCovariance before{};
    add_shift(before, {0.001, 0.001, 0.002, 0.0015});
    ResultCovariance after = before;
    const FitMiss fit{miss, noise, volume_sd};
    QCOMPARE(excess_miss(fit) + 1, moved + 1);
    add_fit_miss(after, fit, values);
    ResultCovariance expected = before;
    add_shift(expected, camera_shift(moved, values));
    expected[DIAMETER][DIAMETER] += 2 * moved * moved / (200.0 * 200.0);
    const double fit_volume = volume_sd / values[VOLUME];
    expected[VOLUME][VOLUME] = std::max(expected[VOLUME][VOLUME], fit_volume * fit_volume);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            QVERIFY2(std::abs(after[i][j] - expected[i][j]) < 1e-12,
                     qPrintable(QStringLiteral("[%1][%2] %3, not %4")
                                    .arg(i)
                                    .arg(j)
                                    .arg(after[i][j])
                                    .arg(expected[i][j])));
    if (moved > 0)
        QVERIFY(after[VOLUME][VOLUME] > before[VOLUME][VOLUME] &&
                after[DIAMETER][DIAMETER] > before[DIAMETER][DIAMETER] + 2 * 0.002 * 0.002);
    if (volume_sd > 0)
        QVERIFY(after[VOLUME][VOLUME] > before[VOLUME][VOLUME]);
    // The most the volume could be off by: the whole outline moved by all the miss.
    QCOMPARE(volume_off_by_miss(fit, values), 2 * camera_shift(miss, values)[VOLUME]);
}

void UncertaintyTest::never_zero_nor_a_non_number() {
    ResultCovariance c{};
    c[VOLUME][VOLUME] = std::numeric_limits<double>::quiet_NaN();
    c[AREA][AREA] = std::numeric_limits<double>::infinity();
    c[HEIGHT][HEIGHT] = -1e-6;
    const ResultIntervals u = half_widths({10, 10, 10, 10}, c);
    QVERIFY(!u.diameter && !u.height && !u.volume && !u.area);
    QVERIFY(!real_intervals(std::nullopt, {1, 1, 1, 1}, UnitFrom::Scale, 0.1).volume);
}

// On the synthetic solids, blurred, noisy, shadowed, tilted, small and large, the true
// volume lies within its interval for 90 % of the pictures, within two for all but a
// few; a picture beyond its interval is warned of, or is one of those few.
void UncertaintyTest::synthetic_solids() {
    int count = 0, within = 0, within_two = 0;
    QStringList beyond;
    for (const AccuracyCase &c : accuracy_cases()) {
        if (c.touches_edge)
            continue;
        const Rendered r = render_scene(c.scene);
        QString error;
        const QImage grey = make_grey_copy(r.image, &error);
        const ObjectMeasurement m = measure_object(grey_view(grey), ObjectOptions{});
        const auto real = object_real_units(m, std::nullopt, 1.0);
        if (!real || !real->u95.volume)
            continue;
        const double off = std::abs(real->volume - r.volume) / *real->u95.volume;
        ++count;
        within += off <= 1;
        within_two += off <= 2;
        if (off > 1 && m.warnings.empty())
            beyond << QStringLiteral("%1 (%2 intervals)").arg(c.name).arg(off, 0, 'f', 1);
    }
    QVERIFY(count >= 20);
    QVERIFY2(within >= 0.9 * count, qPrintable(QStringLiteral("%1 of %2 within; unwarned: %3")
                                                   .arg(within)
                                                   .arg(count)
                                                   .arg(beyond.join(", "))));
    QVERIFY2(within_two >= count - std::max(1, count / 20),
             qPrintable(QStringLiteral("%1 of %2 within two").arg(within_two).arg(count)));
}

QTEST_GUILESS_MAIN(UncertaintyTest)
#include "tst_uncertainty.moc"
