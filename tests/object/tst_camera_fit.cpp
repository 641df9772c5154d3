// The camera model on outlines projected here, independently of it: each slice's circle
// drawn through the pinhole point by point, and the outline taken row by row as the
// widest of all of them.

#include "camera_fit.h"
#include "object/object_measure.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

using kelvara::object::AxisOutline;
using kelvara::object::BodyFit;
using kelvara::object::fit_body;
using kelvara::object::Pinhole;

namespace {

// A profile as (radius, height) corners from the bottom, heights from the aim point.
using Profile = std::vector<cv::Point2d>;

double radius_at(const Profile &profile, double h) {
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const cv::Point2d a = profile[i - 1], b = profile[i];
        if (h <= b.y && b.y > a.y)
            return a.x + (b.x - a.x) * (h - a.y) / (b.y - a.y);
    }
    return profile.back().x;
}

double volume_of(const Profile &profile) {
    double volume = 0;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const double r1 = profile[i - 1].x, r2 = profile[i].x, h = profile[i].y - profile[i - 1].y;
        volume += std::numbers::pi * h / 3 * (r1 * r1 + r1 * r2 + r2 * r2);
    }
    return volume;
}

// The whole surface: the side swept by the profile and the discs at its ends.
double area_of(const Profile &profile) {
    double area = std::numbers::pi *
                  (profile.front().x * profile.front().x + profile.back().x * profile.back().x);
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const cv::Point2d a = profile[i - 1], b = profile[i];
        area += std::numbers::pi * (a.x + b.x) * std::hypot(b.x - a.x, b.y - a.y);
    }
    return area;
}

// How far inside the body the ray through the picture's point (u, v) passes: the least,
// along the ray, of its distance from the axis less the body's radius there; above 0
// when it misses.
double clearance(const Profile &profile, const Pinhole &camera, double u, double v) {
    const double c = std::cos(camera.pitch), s = std::sin(camera.pitch);
    const double low = profile.front().y, high = profile.back().y;
    // The ray in the object's frame, a point at depth t: height, across, away.
    const double up = -v / camera.focal * c - s, away = -v / camera.focal * s + c;
    const double across = u / camera.focal;
    const auto gap = [&](double t) {
        const double h = camera.distance * s + t * up;
        const double r = std::hypot(t * across, t * away - camera.distance * c);
        if (h < low || h > high)
            return r + 1.0; // beyond the ends
        return r - radius_at(profile, h);
    };
    const double near = camera.distance * 0.5, far = camera.distance * 1.5;
    const int samples = 200;
    double best = 1e9, best_t = near;
    for (int i = 0; i <= samples; ++i) {
        const double t = near + (far - near) * i / samples;
        if (gap(t) < best)
            best = gap(t), best_t = t;
    }
    double a = best_t - (far - near) / samples, b = best_t + (far - near) / samples;
    for (int i = 0; i < 40; ++i) {
        const double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        (gap(m1) < gap(m2) ? b : a) = gap(m1) < gap(m2) ? m2 : m1;
    }
    return std::min(best, gap(0.5 * (a + b)));
}

// Where the rays from inside the body, at (inside), last meet it going to (outside).
double last_inside(const std::function<double(double)> &gap, double inside, double outside) {
    for (int i = 0; i < 50; ++i) {
        const double middle = 0.5 * (inside + outside);
        (gap(middle) <= 0 ? inside : outside) = middle;
    }
    return 0.5 * (inside + outside);
}

// The outline of the body as the pinhole shows it, found by casting rays: its edge on
// each row one pixel apart, and its ends on the axis.
AxisOutline project(const Profile &profile, const Pinhole &camera) {
    AxisOutline outline;
    const double big = 2000;
    outline.top = last_inside([&](double v) { return clearance(profile, camera, 0, v); }, 0, -big);
    outline.bottom =
        last_inside([&](double v) { return clearance(profile, camera, 0, v); }, 0, big);
    for (double v = std::ceil(outline.top + 0.5); v < outline.bottom - 0.5; v += 1) {
        const auto gap = [&](double u) { return clearance(profile, camera, u, v); };
        if (gap(0) > 0)
            continue;
        const double u = last_inside(gap, 0, big);
        outline.left.emplace_back(-u, v);
        outline.right.emplace_back(u, v);
    }
    return outline;
}

Profile shifted(Profile profile) {
    const double middle = 0.5 * (profile.front().y + profile.back().y);
    for (cv::Point2d &p : profile)
        p.y -= middle;
    return profile;
}

Profile cylinder() {
    return shifted({{0.05, 0}, {0.05, 0.14}});
}
Profile cone() {
    return shifted({{0.05, 0}, {0.0, 0.12}});
}
Profile bottle() {
    return shifted({{0.05, 0}, {0.05, 0.09}, {0.018, 0.12}, {0.018, 0.16}});
}
Profile sphere() {
    Profile p;
    for (int i = 0; i <= 400; ++i) {
        const double t = std::numbers::pi * i / 400;
        p.emplace_back(0.05 * std::sin(t), -0.05 * std::cos(t));
    }
    return p;
}

constexpr double DEGREE = std::numbers::pi / 180;

} // namespace

Q_DECLARE_METATYPE(Profile)

class CameraFitTest : public QObject {
    Q_OBJECT
private slots:
    void projected_profiles_fit_back_data();
    void projected_profiles_fit_back();
    void noisy_edges_keep_the_surface_data();
    void noisy_edges_keep_the_surface();
    void rim_seen_on_one_side_is_found();
    void wrong_distance_shows_in_the_residual();
    void outline_without_sides_is_refused();
    void camera_inside_the_body_is_refused_data();
    void camera_inside_the_body_is_refused();
    void camera_within_the_true_diameter_is_refused();
    void a_lean_beyond_ten_degrees_is_refused_data();
    void a_lean_beyond_ten_degrees_is_refused();
};

void CameraFitTest::projected_profiles_fit_back_data() {
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<double>("focal");
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("pitch");
    const struct {
        const char *name;
        Profile (*make)();
    } solids[] = {{"cylinder", cylinder}, {"cone", cone}, {"bottle", bottle}, {"sphere", sphere}};
    const struct {
        const char *name;
        double focal, distance, pitch;
    } cameras[] = {{"0.4 m level", 1244, 0.4, 0},
                   {"0.8 m 7 deg", 1778, 0.8, 7},
                   {"0.4 m 15 deg", 1244, 0.4, 15},
                   {"2.5 m 7 deg", 4800, 2.5, 7}};
    for (const auto &solid : solids)
        for (const auto &camera : cameras)
            QTest::addRow("%s, %s", solid.name, camera.name)
                << solid.make() << camera.focal << camera.distance << camera.pitch * DEGREE;
}

// A body seen close up or from above, its outline projected here, comes back with its
// volume and height: the perspective alone moves them by up to tens of percent.
void CameraFitTest::projected_profiles_fit_back() {
    QFETCH(Profile, profile);
    QFETCH(double, focal);
    QFETCH(double, distance);
    QFETCH(double, pitch);
    const Pinhole camera{focal, distance, pitch};
    const BodyFit fit = fit_body(project(profile, camera), camera);
    QVERIFY2(fit.fitted, fit.failure.c_str());
    const double volume = volume_of(profile);
    const double height = profile.back().y - profile.front().y;
    QVERIFY2(std::abs(fit.volume / volume - 1) < 0.005,
             qPrintable(QString("volume off by %1 %").arg(100 * (fit.volume / volume - 1))));
    QVERIFY2(std::abs(fit.height / height - 1) < 0.015,
             qPrintable(QString("height off by %1 %").arg(100 * (fit.height / height - 1))));
    QVERIFY2(std::abs(fit.diameter / 0.1 - 1) < 0.002,
             qPrintable(QString("diameter off by %1 %").arg(100 * (fit.diameter / 0.1 - 1))));
    const double area = area_of(profile);
    QVERIFY2(std::abs(fit.area / area - 1) < 0.01,
             qPrintable(QString("area off by %1 %").arg(100 * (fit.area / area - 1))));
    QVERIFY2(fit.residual < 0.3, qPrintable(QString("residual %1 px").arg(fit.residual)));
}

void CameraFitTest::noisy_edges_keep_the_surface_data() {
    QTest::addColumn<Profile>("profile");
    QTest::newRow("cylinder") << cylinder();
    QTest::newRow("sphere") << sphere();
}

// The edges' noise, a fraction of a pixel from row to row, would lengthen the profile
// and the surface with it; it averages out of the volume.
void CameraFitTest::noisy_edges_keep_the_surface() {
    QFETCH(Profile, profile);
    const Pinhole camera{1244, 0.4, 7 * DEGREE};
    AxisOutline outline = project(profile, camera);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.3);
    for (auto *side : {&outline.left, &outline.right})
        for (cv::Point2d &p : *side)
            p.x += noise(random);
    const BodyFit fit = fit_body(outline, camera);
    QVERIFY2(fit.fitted, fit.failure.c_str());
    const double area = area_of(profile), volume = volume_of(profile);
    QVERIFY2(std::abs(fit.area / area - 1) < 0.0075,
             qPrintable(QString("area off by %1 %").arg(100 * (fit.area / area - 1))));
    QVERIFY2(std::abs(fit.volume / volume - 1) < 0.01,
             qPrintable(QString("volume off by %1 %").arg(100 * (fit.volume / volume - 1))));
}

// A floor shadow cut off one side of the outline at the foot, and the base's rim, a few
// rows high seen from afar, shows on the other side alone. The base is still a flat end:
// taken for side, it would add its rows to the height and volume.
void CameraFitTest::rim_seen_on_one_side_is_found() {
    const Pinhole camera{4800, 2.5, 0};
    AxisOutline outline = project(cylinder(), camera);
    const double side = std::abs(outline.right[outline.right.size() / 2].x);
    std::erase_if(outline.right, [&](const cv::Point2d &p) {
        return p.y > outline.bottom - 60 || (p.y > 0 && std::abs(p.x) < side - 0.5);
    });
    const BodyFit fit = fit_body(outline, camera);
    QVERIFY2(fit.fitted, fit.failure.c_str());
    const double volume = volume_of(cylinder());
    QVERIFY2(std::abs(fit.volume / volume - 1) < 0.001,
             qPrintable(QString("volume off by %1 %").arg(100 * (fit.volume / volume - 1))));
    QVERIFY2(std::abs(fit.height / 0.14 - 1) < 0.001,
             qPrintable(QString("height off by %1 %").arg(100 * (fit.height / 0.14 - 1))));
}

// A flat end's rim shows where the camera stood: told a distance far from the true one,
// the rims no longer lie on their ellipses.
void CameraFitTest::wrong_distance_shows_in_the_residual() {
    const Pinhole camera{1244, 0.4, 10 * DEGREE};
    const AxisOutline outline = project(cylinder(), camera);
    const BodyFit right = fit_body(outline, camera);
    const BodyFit wrong = fit_body(outline, {1244 * 0.6, 0.4 * 0.6, 10 * DEGREE});
    QVERIFY(right.fitted && wrong.fitted);
    QVERIFY2(wrong.residual > 3 * right.residual + 0.1,
             qPrintable(QString("%1 px against %2 px").arg(wrong.residual).arg(right.residual)));
}

void CameraFitTest::outline_without_sides_is_refused() {
    AxisOutline outline;
    outline.left = {{-10, 0}, {-10, 1}};
    outline.right = {{10, 0}, {10, 1}};
    outline.top = -1;
    outline.bottom = 2;
    const BodyFit fit = fit_body(outline, {1000, 1, 0});
    QVERIFY(!fit.fitted);
    QVERIFY(!fit.failure.empty());
    QVERIFY(!fit_body(project(cylinder(), {1000, 0.5, 0}), {1000, 0.5, 95 * DEGREE}).fitted);
}

void CameraFitTest::camera_inside_the_body_is_refused_data() {
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("pitch");
    // The cylinder is 0.1 across: its side is 0.05 from the axis.
    QTest::newRow("level, inside") << 0.03 << 0.0;
    QTest::newRow("from above, inside") << 0.04 << 10.0;
}

// Told a distance that puts the lens within the body, the fit says so, and gives no size
// (none at all, negative or otherwise).
void CameraFitTest::camera_inside_the_body_is_refused() {
    QFETCH(double, distance);
    QFETCH(double, pitch);
    const AxisOutline outline = project(cylinder(), {1244, 0.4, pitch * DEGREE});
    const BodyFit fit = fit_body(outline, {1244 * distance / 0.4, distance, pitch * DEGREE});
    QVERIFY2(!fit.fitted, qPrintable(QString("volume %1").arg(fit.volume)));
    QVERIFY2(fit.failure.find("closer than the object") != std::string::npos, fit.failure.c_str());
}

namespace {

// An upright cylinder 200 pixels across and 300 high, as measured.
kelvara::ObjectMeasurement upright_cylinder() {
    kelvara::ObjectMeasurement m;
    m.found = true;
    m.diameter = 200;
    m.height = 300;
    m.axis_top = {500, 350};
    m.axis_bottom = {500, 650};
    for (double y = 360; y < 640; ++y) {
        m.left_edge.push_back({400, y});
        m.right_edge.push_back({600, y});
    }
    return m;
}

} // namespace

// Told the object's true diameter, a camera nearer its axis than half of it is within it.
void CameraFitTest::camera_within_the_true_diameter_is_refused() {
    const kelvara::ObjectMeasurement m = upright_cylinder();
    std::string failure;
    QVERIFY(
        !kelvara::perspective_real_units(m, 1000, 1000, {0.05, 0}, 0.1, std::nullopt, &failure));
    QVERIFY2(failure.find("closer than the object") != std::string::npos, failure.c_str());
    QVERIFY(kelvara::perspective_real_units(m, 1000, 1000, {0.5, 0}, 0.1, std::nullopt, &failure));
}

void CameraFitTest::a_lean_beyond_ten_degrees_is_refused_data() {
    QTest::addColumn<double>("lean");
    QTest::addColumn<bool>("measured");
    QTest::newRow("8 degrees") << 8.0 << true;
    QTest::newRow("-8 degrees") << -8.0 << true;
    QTest::newRow("12 degrees") << 12.0 << false;
    QTest::newRow("-12 degrees") << -12.0 << false;
}

// The model has no roll: a picture leaning by up to ten degrees is measured along its
// axis, one leaning further is refused, and the refusal says by how much it leans.
void CameraFitTest::a_lean_beyond_ten_degrees_is_refused() {
    QFETCH(double, lean);
    QFETCH(bool, measured);
    kelvara::ObjectMeasurement m = upright_cylinder();
    m.tilt_degrees = lean;
    std::string failure;
    const auto results =
        kelvara::perspective_real_units(m, 1000, 1000, {0.5, 0}, 0.1, std::nullopt, &failure);
    QCOMPARE(bool(results), measured);
    if (!measured)
        QVERIFY2(failure.find(std::to_string(int(lean)) + " degrees") != std::string::npos,
                 failure.c_str());
}

QTEST_APPLESS_MAIN(CameraFitTest)
#include "tst_camera_fit.moc"
