// The body fitted to an outline's edge points, on slices made here from a known profile:
// what the fit gives back, how it treats points the body does not explain, and whether
// the spread it claims is the spread the noise gives.

#include "profile_fit.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

using kelvara::object::fit_profile;
using kelvara::object::ProfileFit;
using kelvara::object::Slice;
using kelvara::object::Slices;

namespace {

using Radius = std::function<double(int v)>;

// Slices 0..count-1 of a body about u = axis + slope v, each edge moved by its noise.
Slices slices_of(const Radius &radius, int count, double noise, unsigned seed, double slope = 0,
                 double axis = 100) {
    std::mt19937 random(seed);
    std::normal_distribution<double> scatter(0, noise);
    Slices s;
    for (int v = 0; v < count; ++v) {
        Slice slice;
        slice.v = v;
        const double centre = axis + slope * v;
        slice.left = centre - radius(v) + (noise > 0 ? scatter(random) : 0);
        slice.right = centre + radius(v) + (noise > 0 ? scatter(random) : 0);
        slice.left_found = slice.right_found = slice.measured = true;
        slice.radius = 0.5 * (slice.right - slice.left);
        s.slices.push_back(slice);
    }
    s.top = -0.5;
    s.bottom = count - 0.5;
    s.axis_u = axis;
    return s;
}

double volume_of(const Radius &radius, int count) {
    double volume = 0;
    for (int v = 0; v < count; ++v)
        volume += std::numbers::pi * radius(v) * radius(v);
    return volume;
}

double relative(double value, double truth) {
    return std::abs(value / truth - 1);
}

const Radius BARREL = [](int v) { return 40 + 10 * std::sin(std::numbers::pi * v / 199.0); };

} // namespace

class ProfileFitTest : public QObject {
    Q_OBJECT
private slots:
    void gives_back_the_body_data();
    void gives_back_the_body();
    void outliers_carry_little_weight();
    void fills_a_band_without_edges();
    void a_corner_keeps_its_place();
    void claimed_spread_is_the_noise_spread();
    void too_few_points_fit_nothing();
    void no_radius_below_zero();
};

void ProfileFitTest::gives_back_the_body_data() {
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("slope");
    QTest::addColumn<double>("within"); // of the volume
    QTest::newRow("clean, upright") << 0.0 << 0.0 << 1e-6;
    QTest::newRow("clean, leaning") << 0.0 << 0.02 << 1e-6;
    QTest::newRow("noisy, leaning") << 0.2 << -0.01 << 2e-3;
}

void ProfileFitTest::gives_back_the_body() {
    QFETCH(double, noise);
    QFETCH(double, slope);
    QFETCH(double, within);
    const ProfileFit fit = fit_profile(slices_of(BARREL, 200, noise, 7, slope));
    QVERIFY(fit.fitted);
    QVERIFY2(relative(fit.volume, volume_of(BARREL, 200)) <= within,
             qPrintable(QString::number(fit.volume / volume_of(BARREL, 200) - 1)));
    QVERIFY(std::abs(fit.axis_slope - slope) < 1e-3);
    QCOMPARE(fit.points, 400);
    QVERIFY(fit.outlier_share < 0.02);
    // A clean outline has only the floor for its noise, and fits to well within it.
    if (noise == 0)
        QVERIFY(fit.residual_rms < 0.01);
    else
        QVERIFY(fit.residual_rms > 0.5 * noise && fit.residual_rms < 1.5 * noise);
}

// A halo or a speck moves an edge out by pixels on a few slices, a shadow moves one side
// out along a run of them: the body stays as it is, and the points are counted.
void ProfileFitTest::outliers_carry_little_weight() {
    const Radius cylinder = [](int) { return 50.0; };
    Slices s = slices_of(cylinder, 200, 0.1, 3);
    for (int v = 5; v < 200; v += 20)
        s.slices[std::size_t(v)].right += 6;
    for (int v = 150; v < 160; ++v)
        s.slices[std::size_t(v)].left -= 3;
    const ProfileFit fit = fit_profile(s);
    QVERIFY(fit.fitted);
    // The mean of the two edges would add a tenth of a percent and more.
    QVERIFY2(relative(fit.volume, volume_of(cylinder, 200)) < 0.5e-3,
             qPrintable(QString::number(fit.volume / volume_of(cylinder, 200) - 1)));
    QVERIFY2(fit.outlier_share >= 0.03 && fit.outlier_share <= 0.08,
             qPrintable(QString::number(fit.outlier_share)));
}

// Where a light band (a label) hides the edges, the profile runs on across it: a fifth of
// the height, carried from the noisy slopes either side.
void ProfileFitTest::fills_a_band_without_edges() {
    Slices s = slices_of(BARREL, 200, 0.05, 5);
    for (int v = 80; v < 120; ++v)
        s.slices[std::size_t(v)].left_found = s.slices[std::size_t(v)].right_found =
            s.slices[std::size_t(v)].measured = false;
    const ProfileFit fit = fit_profile(s);
    QVERIFY(fit.fitted);
    QVERIFY2(relative(fit.volume, volume_of(BARREL, 200)) < 5e-3,
             qPrintable(QString::number(fit.volume / volume_of(BARREL, 200) - 1)));
    QCOMPARE(fit.points, 320);
}

// Where a cone meets a cylinder (a bottle's shoulder, a frustum's rim) the profile keeps
// its corner: a penalty on curvature that stays square would round it off.
void ProfileFitTest::a_corner_keeps_its_place() {
    const Radius shoulder = [](int v) { return v < 100 ? 20 + 0.3 * v : 50.0; };
    const ProfileFit fit = fit_profile(slices_of(shoulder, 200, 0.05, 11));
    QVERIFY(fit.fitted);
    for (const int v : {96, 100, 104})
        QVERIFY2(std::abs(fit.radii[std::size_t(v)] - shoulder(v)) < 0.1,
                 qPrintable(QStringLiteral("at %1: %2 for %3")
                                .arg(v)
                                .arg(fit.radii[std::size_t(v)])
                                .arg(shoulder(v))));
}

// The volume's standard deviation that the fit claims is that of its volumes over many
// draws of the noise, within the scatter of a sample of 40.
void ProfileFitTest::claimed_spread_is_the_noise_spread() {
    std::vector<double> volumes;
    double claimed = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const ProfileFit fit = fit_profile(slices_of(BARREL, 200, 0.3, seed));
        QVERIFY(fit.fitted);
        volumes.push_back(fit.volume);
        claimed += fit.volume_sd / 40;
    }
    double mean = 0;
    for (const double v : volumes)
        mean += v / double(volumes.size());
    double squares = 0;
    for (const double v : volumes)
        squares += (v - mean) * (v - mean);
    const double seen = std::sqrt(squares / double(volumes.size() - 1));
    QVERIFY2(claimed > 0.6 * seen && claimed < 1.6 * seen,
             qPrintable(QStringLiteral("claimed %1, seen %2").arg(claimed).arg(seen)));
    QVERIFY(relative(mean, volume_of(BARREL, 200)) < 3 * seen / mean);
}

void ProfileFitTest::too_few_points_fit_nothing() {
    QVERIFY(!fit_profile(Slices{}).fitted);
    QVERIFY(!fit_profile(slices_of(BARREL, 2, 0, 1)).fitted);
}

// Near a pointed end the two edges of a slice can cross (noise, a rounded tip): the body
// has no radius below 0 there, which would count the crossed slices' squares as volume.
void ProfileFitTest::no_radius_below_zero() {
    const Radius crossing = [](int v) { return 30.0 - v; };
    const ProfileFit fit = fit_profile(slices_of(crossing, 50, 0.1, 7));
    QVERIFY(fit.fitted);
    const double lowest = *std::min_element(fit.radii.begin(), fit.radii.end());
    QVERIFY2(lowest >= 0, qPrintable(QString::number(lowest)));
    const Radius point = [](int v) { return std::max(0.0, 30.0 - v); };
    QVERIFY2(relative(fit.volume, volume_of(point, 50)) < 0.02,
             qPrintable(QString::number(fit.volume)));
}

QTEST_GUILESS_MAIN(ProfileFitTest)
#include "tst_profile_fit.moc"
