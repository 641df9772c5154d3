#include "object/object_measure.h"
#include "picture/grey_copy.h"
#include "support/fixtures.h"
#include "support/solids.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

using namespace kelvara;
using namespace kelvara::test;

Q_DECLARE_METATYPE(kelvara::test::AccuracyCase)
Q_DECLARE_METATYPE(kelvara::test::Scene)
Q_DECLARE_METATYPE(kelvara::test::Solid)

namespace {

ObjectMeasurement measure(const QImage &image, const ObjectOptions &options = {}) {
    QString error;
    const QImage grey = make_grey_copy(image, &error);
    return measure_object(grey_view(grey), options);
}

double srgb_to_linear(double level) {
    const double c = level / 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int linear_to_srgb(double light) {
    const double c = std::clamp(light, 0.0, 1.0);
    const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return int(std::lround(255 * e));
}

// A disc of level object on a ground of level ground, area-sampled in linear light and
// written in sRGB, as a camera does; noise is added to the levels written. A shiny rim
// rim_width pixels wide brightens the disc towards its edge, to level rim at the edge.
// A disc, lighter towards its rim where rim_width is given; with fringe_width, a band of
// the fringe's level lies outermost, before the rim, on the left and right of the disc
// (within 22 degrees of its middle), as where a glossy ball mirrors two lights beside it.
QImage disc_picture(int side, double radius, int object, int ground, double noise = 0, int rim = 0,
                    double rim_width = 0, int fringe = 0, double fringe_width = 0) {
    QImage picture(side, side, QImage::Format_Grayscale8);
    const double centre = side / 2.0 - 0.3;
    const double inside = srgb_to_linear(object), outside = srgb_to_linear(ground);
    const double rim_light = srgb_to_linear(rim), fringe_light = srgb_to_linear(fringe);
    auto light_at = [&](double dx, double dy) {
        const double distance = std::hypot(dx, dy);
        const double rim_radius =
            std::abs(dy) <= 0.4 * std::abs(dx) ? radius - fringe_width : radius;
        if (distance >= radius)
            return outside;
        if (distance >= rim_radius)
            return fringe_light;
        const double in_rim =
            rim_width > 0 ? std::max(0.0, 1 - (rim_radius - distance) / rim_width) : 0;
        return inside + in_rim * (rim_light - inside);
    };
    std::uint32_t state = 12345;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
    };
    constexpr int SUB = 8;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double light = 0;
            for (int j = 0; j < SUB; ++j)
                for (int i = 0; i < SUB; ++i)
                    light += light_at(x - 0.5 + (i + 0.5) / SUB - centre,
                                      y - 0.5 + (j + 0.5) / SUB - centre);
            const double level =
                linear_to_srgb(light / (SUB * SUB)) +
                noise * std::sqrt(-2 * std::log(1 - uniform())) * std::cos(2 * M_PI * uniform());
            picture.scanLine(y)[x] = std::uint8_t(std::clamp(std::lround(level), 0L, 255L));
        }
    }
    return picture;
}

} // namespace

class ObjectTest : public QObject {
    Q_OBJECT
private slots:
    void accuracy_data();
    void accuracy();
    void edges_touched_data();
    void edges_touched();
    void a_tilted_solid_cut_by_the_edge_data();
    void a_tilted_solid_cut_by_the_edge();
    void a_shadow_cast_aside_from_an_object_against_the_edge_is_left_out_data();
    void a_shadow_cast_aside_from_an_object_against_the_edge_is_left_out();
    void a_light_object_on_a_light_or_grey_ground_data();
    void a_light_object_on_a_light_or_grey_ground();
    void a_side_lit_object_is_measured_whole_data();
    void a_side_lit_object_is_measured_whole();
    void a_clear_object_is_said_to_be_data();
    void a_clear_object_is_said_to_be();
    void one_stray_row_moves_neither_diameter_nor_volume();
    void stripes_of_one_object_are_kept_and_other_parts_left_out();
    void outline_of_a_left_out_speck_lies_on_it_data();
    void outline_of_a_left_out_speck_lies_on_it();
    void outline_and_axis_lie_on_the_object();
    void given_threshold_is_used_on_the_evened_picture();
    void pictures_without_an_object_data();
    void pictures_without_an_object();
    void faint_and_tiny_objects_data();
    void faint_and_tiny_objects();
    void picture_too_narrow_to_reduce_is_measured();
    void edges_of_a_shiny_rim_data();
    void edges_of_a_shiny_rim();
    void sharpened_edges_stay_on_the_outline_data();
    void sharpened_edges_stay_on_the_outline();
    void real_units_data();
    void real_units();
    void an_object_near_the_edge_is_not_said_to_touch_it_data();
    void an_object_near_the_edge_is_not_said_to_touch_it();
    void a_shadow_to_the_border_is_left_out_data();
    void a_shadow_to_the_border_is_left_out();
    void a_small_contact_shadow_at_the_foot_is_left_out();
    void a_soft_contact_shadow_round_the_foot_is_no_edge();
    void views_not_side_on_are_warned_data();
    void views_not_side_on_are_warned();
    void doubts_are_warned_data();
    void doubts_are_warned();
    void a_line_a_pixel_wide_keeps_its_length_as_height();
    void a_gamma_read_either_way_gives_the_same_numbers();
    void the_same_numbers_on_any_number_of_threads_data();
    void the_same_numbers_on_any_number_of_threads();
    void an_outline_of_two_mirror_axes_keeps_both_readings();
    void a_solid_as_wide_as_tall_is_measured_along_its_axis_data();
    void a_solid_as_wide_as_tall_is_measured_along_its_axis();
    void the_fit_tells_its_own_precision_data();
    void the_fit_tells_its_own_precision();
    void parts_stacked_on_one_axis_data();
    void parts_stacked_on_one_axis();
    void an_object_standing_on_a_band_across_the_picture_data();
    void an_object_standing_on_a_band_across_the_picture();
};

void ObjectTest::accuracy_data() {
    QTest::addColumn<AccuracyCase>("c");
    for (const AccuracyCase &c : accuracy_cases())
        QTest::newRow(qPrintable(c.name)) << c;
}

// The accuracy targets over the whole set of rendered solids, and the diagnostics each
// picture must (and must not) give.
void ObjectTest::accuracy() {
    QFETCH(AccuracyCase, c);
    const Rendered r = render_scene(c.scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.found);
    const auto real = object_real_units(m, r.diameter, std::nullopt);
    QVERIFY(real);
    const double error = percent_error(real->volume, r.volume);
    // Known short of the target: under a strong contact shadow the flat-based solids'
    // height comes out 0.8 to 1.2 % long, and their volume with it (1.1 and 1.2 %).
    for (const char *known :
         {"strong floor shadow (60 %): cylinder", "strong floor shadow (60 %): bottle"})
        if (c.name == QLatin1String(known))
            QEXPECT_FAIL("", "the base is placed low in a strong contact shadow", Continue);
    if (c.target_percent > 0)
        QVERIFY2(std::abs(error) <= c.target_percent,
                 qPrintable(QStringLiteral("volume off by %1 %").arg(error)));
    QCOMPARE(m.touched_edges != 0, c.touches_edge);
    QCOMPARE(has_warning(m.warnings, "touches the picture's"), c.touches_edge);
    // No word of the picture's edge on a picture whose object touches none.
    QCOMPARE(has_warning(m.warnings, "picture's"), c.touches_edge);
    QCOMPARE(m.shadow, c.scene.shadow > 0 || c.scene.cast_shadow > 0);
    // A shadow that joins the object is left out of it, and said to be.
    QCOMPARE(has_warning(m.warnings, "left out of its outline"),
             c.scene.shadow >= 0.5 || c.scene.cast_shadow > 0);
    QVERIFY2(std::abs(error) <= 2 || !m.warnings.empty(),
             qPrintable(QStringLiteral("volume off by %1 % with no warning").arg(error)));
    // The fit's own doubts are no word of a good picture.
    QVERIFY(!has_warning(m.warnings, "does not fit a body") || std::abs(error) > 1);
    QVERIFY(!has_warning(m.warnings, "lies off the fitted body") || std::abs(error) > 1);
    QCOMPARE(m.parts_left_out > 0, c.scene.dirt);
    QCOMPARE(m.left_out_area > 0, c.scene.dirt);
    // A ball has no axis of its own; a small picture shows the axis less precisely.
    // An axis lying flat is as well -90 as 90 degrees from upright.
    const double tilt_error = std::remainder(m.tilt_degrees - c.scene.tilt_degrees, 180.0);
    if (c.scene.solid != Solid::Sphere)
        QVERIFY2(std::abs(tilt_error) < std::max(0.5, 50 / c.scene.diameter),
                 qPrintable(QStringLiteral("tilt %1").arg(m.tilt_degrees)));
    QVERIFY(m.tilt_degrees > -90 && m.tilt_degrees <= 90);
}

void ObjectTest::edges_touched_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("edges");
    QTest::addColumn<bool>("free_side");
    QTest::addColumn<double>("volume_error"); // the most allowed, in percent; 0: not checked

    Scene cut;
    cut.solid = Solid::Sphere;
    cut.cut = 0.15;
    const QImage right = render_scene(cut).image;
    QTest::newRow("sphere cut on the right") << right << "right" << true << 0.5;
    QTest::newRow("sphere cut on the left") << right.mirrored(true, false) << "left" << true << 0.5;
    QTest::newRow("bar through the top")
        << picture_with({QRectF(100, -10, 80, 200)}) << "top" << false << 0.0;
    QTest::newRow("bar through the bottom")
        << picture_with({QRectF(100, 100, 80, 250)}) << "bottom" << false << 0.0;
    QTest::newRow("bar across the picture")
        << picture_with({QRectF(-10, 100, 320, 60)}) << "left,right" << false << 0.0;
}

void ObjectTest::edges_touched() {
    QFETCH(QImage, picture);
    QFETCH(QString, edges);
    QFETCH(bool, free_side);
    QFETCH(double, volume_error);
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QCOMPARE(QString::fromStdString(picture_edges_text(m.touched_edges)), edges);
    QVERIFY(has_warning(m.warnings, "touches the picture's"));
    QCOMPARE(m.free_side, free_side);
    if (volume_error > 0) {
        const double r = 100; // the sphere's radius
        const double error = percent_error(m.volume, 4.0 / 3.0 * M_PI * r * r * r);
        QVERIFY2(std::abs(error) <= volume_error, qPrintable(QString::number(error)));
    }
}

void ObjectTest::a_tilted_solid_cut_by_the_edge_data() {
    QTest::addColumn<Scene>("scene");
    const auto cut = [](bool on_left, double part, double tilt, double noise) {
        Scene s;
        s.solid = Solid::Cylinder;
        s.cut_on_left = on_left;
        s.cut = part;
        s.tilt_degrees = tilt;
        s.noise = noise;
        return s;
    };
    // A slight tilt leaves a few corner rows of a flat end clear of the border, and no
    // slice of the sides whole.
    QTest::newRow("3 % beyond the left edge, leaning left") << cut(true, 0.03, -1, 0);
    QTest::newRow("3 % beyond the left edge, leaning right") << cut(true, 0.03, 1, 0);
    QTest::newRow("3 % beyond the right edge, leaning right") << cut(false, 0.03, 1, 0);
    QTest::newRow("10 % beyond the left edge, leaning left, in noise") << cut(true, 0.1, -1, 3);
}

// A solid no slice of whose sides is whole is measured as the part of it in the picture,
// and said to be: corner rows of its flat end place no axis to measure a free side from.
void ObjectTest::a_tilted_solid_cut_by_the_edge() {
    QFETCH(Scene, scene);
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, unsigned(scene.cut_on_left ? EDGE_LEFT : EDGE_RIGHT));
    QVERIFY(has_warning(m.warnings, "touches the picture's"));
    const double in_picture = (1 - scene.cut) * scene.diameter;
    QVERIFY2(std::abs(m.diameter - in_picture) <= 0.03 * scene.diameter,
             qPrintable(QStringLiteral("diameter %1").arg(m.diameter)));
    QVERIFY(m.volume < r.volume);
}

void ObjectTest::a_shadow_cast_aside_from_an_object_against_the_edge_is_left_out_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("known_miss"); // why it is missed today; empty: it is not
    Scene against;
    against.solid = Solid::Cylinder;
    against.cut_on_left = true;
    against.cut = 0.0001;
    against.cast_shadow = 0.6;
    QTest::newRow("upright") << against << QString();
    Scene leaning = against;
    leaning.tilt_degrees = 1.5;
    leaning.blur = 1.5, leaning.noise = 3;
    QTest::newRow("leaning 1.5 deg, blurred and noisy")
        << leaning
        << QStringLiteral("leaning, blurred and noisy, the shadow cast aside is not found "
                          "and is measured as the object");
}

// An object standing against the picture's left edge, its hard shadow cast to the right:
// the border is the object's side, and the shadow is still left out.
void ObjectTest::a_shadow_cast_aside_from_an_object_against_the_edge_is_left_out() {
    QFETCH(Scene, scene);
    QFETCH(QString, known_miss);
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, unsigned(EDGE_LEFT));
    if (!known_miss.isEmpty())
        QEXPECT_FAIL("", qPrintable(known_miss), Abort);
    QVERIFY(has_warning(m.warnings, "a shadow joined to the object was left out"));
    QVERIFY2(std::abs(percent_error(m.diameter, r.diameter)) <= 1,
             qPrintable(QStringLiteral("diameter %1").arg(m.diameter)));
    QVERIFY2(
        std::abs(percent_error(m.volume, r.volume)) <= 2,
        qPrintable(QStringLiteral("volume off by %1 %").arg(percent_error(m.volume, r.volume))));
}

void ObjectTest::a_light_object_on_a_light_or_grey_ground_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("known_miss"); // why it is missed today; empty: it is not
    const auto light = [](Solid solid, double ground) {
        Scene s;
        s.solid = solid;
        s.light_object = true;
        s.ground = ground;
        return s;
    };
    QTest::newRow("cylinder, ground 236") << light(Solid::Cylinder, 236) << QString();
    QTest::newRow("bottle, ground 236") << light(Solid::Bottle, 236) << QString();
    // Its lit side lighter than the ground, its shaded side darker.
    QTest::newRow("cylinder, ground 170")
        << light(Solid::Cylinder, 170)
        << QStringLiteral("its lit side is only 7 levels lighter than the ground, too faint to "
                          "be told from it: that side is left out");
    QTest::newRow("bottle, ground 170") << light(Solid::Bottle, 170) << QString();
    Scene touching = light(Solid::Cylinder, 0);
    touching.shadow = 0.35, touching.tilt_degrees = -3, touching.cut = 0.005;
    touching.noise = 3, touching.blur = 1.5;
    QTest::newRow("cylinder touching the edge, in a floor shadow")
        << touching
        << QStringLiteral("the border shows the ground no clearer than the object: the object "
                          "is sought lighter than the ground, and none is found");
}

// A light object is measured whole, whichever side of the ground's level its shading
// lies on.
void ObjectTest::a_light_object_on_a_light_or_grey_ground() {
    QFETCH(Scene, scene);
    QFETCH(QString, known_miss);
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    if (!known_miss.isEmpty() && m.found && !m.fit.alternatives.empty()) {
        // Missed, its other reading fits better, though not clearly so: the user is told,
        // and the interval holds that reading's volume.
        const ObjectReading &other = m.fit.alternatives.back();
        QVERIFY(has_warning(m.warnings, "another reading of the picture fits nearly as well"));
        QVERIFY(m.u95.volume && *m.u95.volume >= 0.99 * std::abs(other.volume - m.volume));
    }
    if (!known_miss.isEmpty())
        QEXPECT_FAIL("", qPrintable(known_miss), Abort);
    QVERIFY2(m.found && std::abs(percent_error(m.diameter, r.diameter)) <= 2,
             qPrintable(QStringLiteral("diameter %1").arg(m.diameter)));
    QVERIFY(std::abs(percent_error(m.volume, r.volume)) <= 2 || !m.warnings.empty());
}

void ObjectTest::a_side_lit_object_is_measured_whole_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("known_miss"); // why it is missed today; empty: it is not
    const auto side_lit = [](Solid solid, double blur, double noise) {
        Scene s;
        s.solid = solid;
        s.side_lit = true;
        s.blur = blur;
        s.noise = noise;
        return s;
    };
    QTest::newRow("cylinder") << side_lit(Solid::Cylinder, 0, 0) << QString();
    QTest::newRow("egg") << side_lit(Solid::Egg, 0, 0) << QString();
    QTest::newRow("bottle, blurred and noisy") << side_lit(Solid::Bottle, 1.5, 3) << QString();
    Scene shadowed = side_lit(Solid::Cylinder, 1, 2);
    shadowed.shadow = 0.35;
    QTest::newRow("cylinder in a soft floor shadow")
        << shadowed
        << QStringLiteral("the floor shadow is as light as the lit side: the threshold that "
                          "keeps that side takes the shadow in too, to the picture's edges");
}

// A side lit nearly as light as the ground belongs to the object as much as its shaded
// side: Otsu's threshold, halfway between the ground and that side, would leave it out.
void ObjectTest::a_side_lit_object_is_measured_whole() {
    QFETCH(Scene, scene);
    QFETCH(QString, known_miss);
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.found);
    if (!known_miss.isEmpty()) {
        QVERIFY(!m.warnings.empty());
        QEXPECT_FAIL("", qPrintable(known_miss), Abort);
    }
    QVERIFY2(std::abs(percent_error(m.diameter, r.diameter)) <= 0.5,
             qPrintable(QStringLiteral("diameter %1 of %2").arg(m.diameter).arg(r.diameter)));
    QVERIFY2(std::abs(percent_error(m.volume, r.volume)) <= 1,
             qPrintable(QStringLiteral("volume %1 %").arg(percent_error(m.volume, r.volume))));
    QVERIFY(std::abs(m.tilt_degrees) < 1);
}

void ObjectTest::a_clear_object_is_said_to_be_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<bool>("clear");
    const auto scene = [](Solid solid, double clear, double rim = 0.8) {
        Scene s;
        s.solid = solid;
        s.clear = clear;
        s.clear_rim = rim;
        s.blur = 1;
        s.noise = 2;
        return s;
    };
    QTest::newRow("clear cylinder") << scene(Solid::Cylinder, 1) << true;
    QTest::newRow("clear bottle") << scene(Solid::Bottle, 1) << true;
    QTest::newRow("clear egg") << scene(Solid::Egg, 1) << true;
    QTest::newRow("clear, its middle a tenth darker") << scene(Solid::Cylinder, 0.9) << true;
    QTest::newRow("clear, its rims a sixth darker") << scene(Solid::Cylinder, 1, 1.0 / 6) << true;
    QTest::newRow("smoked, its middle 40 % darker") << scene(Solid::Cylinder, 0.6) << false;
    QTest::newRow("dark cylinder") << scene(Solid::Cylinder, 0) << false;
    QTest::newRow("dark egg") << scene(Solid::Egg, 0) << false;
    Scene side_lit = scene(Solid::Bottle, 0);
    side_lit.side_lit = true;
    QTest::newRow("side-lit bottle") << side_lit << false;
    Scene light = scene(Solid::Cylinder, 0);
    light.light_object = true;
    light.dark_ground = true;
    QTest::newRow("light cylinder on a dark ground") << light << false;
}

// The background seen through the object's middle, its rims dark, is a clear object's: its
// outline and size are not to be trusted, and it is said so. An opaque object is not.
void ObjectTest::a_clear_object_is_said_to_be() {
    QFETCH(Scene, scene);
    QFETCH(bool, clear);
    const ObjectMeasurement m = measure(render_scene(scene).image);
    QVERIFY(m.found);
    QCOMPARE(has_warning(m.warnings, "it may be clear"), clear);
}

void ObjectTest::one_stray_row_moves_neither_diameter_nor_volume() {
    Scene scene;
    scene.solid = Solid::Cylinder;
    const Rendered clean = render_scene(scene);
    QImage stray = clean.image.copy();
    const int row = stray.height() / 2;
    // A hair-thin dark line on one row, running out from the object's right side.
    const int right_edge = int(stray.width() / 2.0 + scene.diameter / 2);
    for (int x = right_edge - 5; x < right_edge + 40; ++x)
        stray.setPixelColor(x, row, QColor(30, 30, 30));
    const ObjectMeasurement a = measure(clean.image);
    const ObjectMeasurement b = measure(stray);
    QVERIFY(std::abs(percent_error(b.diameter, a.diameter)) < 0.05);
    QVERIFY(std::abs(percent_error(b.volume, a.volume)) < 0.05);
}

void ObjectTest::stripes_of_one_object_are_kept_and_other_parts_left_out() {
    // A highlight splits the object into two stripes; a second, smaller object and a
    // speck stand apart.
    const QImage picture = picture_with({QRectF(60, 60, 48, 180), QRectF(112, 60, 48, 180),
                                         QRectF(220, 200, 30, 40), QRectF(30, 20, 3, 3)},
                                        {300, 300});
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QVERIFY(std::abs(m.diameter - 100) < 0.5);
    QVERIFY(std::abs(m.height - 180) < 0.5);
    QCOMPARE(m.parts_left_out, 2);
    QCOMPARE(m.left_out_area, 30 * 40 + 3 * 3);
    QVERIFY(m.left_out_outlines.empty());
    const ObjectMeasurement outlined = measure(picture, {std::nullopt, true, {}});
    QCOMPARE(outlined.left_out_outlines.size(), std::size_t(2));
    for (const PointF &p : outlined.left_out_outlines.front())
        QVERIFY(p.x >= 219 && p.x <= 250 && p.y >= 199 && p.y <= 240);
}

void ObjectTest::outline_of_a_left_out_speck_lies_on_it_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("offset");    // from a corner of the reduction's squares
    QTest::addColumn<int>("tolerance"); // a pixel, or the factor the picture is reduced by
    QTest::newRow("300 x 300, searched as it is") << 300 << 1 << 1;
    QTest::newRow("1200 x 1200, searched as it is") << 1200 << 1 << 1;
    QTest::newRow("1300 x 1300, reduced by 2") << 1300 << 1 << 2;
    QTest::newRow("2400 x 2400, reduced by 2, on its squares") << 2400 << 0 << 2;
    QTest::newRow("2400 x 2400, reduced by 2, across its squares") << 2400 << 1 << 2;
    QTest::newRow("3000 x 3000, reduced by 3") << 3000 << 1 << 3;
}

// Large pictures are searched in a reduced copy; the outline is still drawn over the
// full picture.
void ObjectTest::outline_of_a_left_out_speck_lies_on_it() {
    QFETCH(int, side);
    QFETCH(int, offset);
    QFETCH(int, tolerance);
    const QRect speck(side * 5 / 6 + offset, side / 12 + offset, side / 40, side / 40);
    const QImage picture = picture_with(
        {QRectF(side / 5, side / 5, side * 3 / 10, side * 3 / 5), speck}, {side, side});
    const ObjectMeasurement m = measure(picture, {std::nullopt, true, {}});
    QCOMPARE(m.left_out_outlines.size(), std::size_t(1));
    const std::vector<PointF> &outline = m.left_out_outlines.front();
    QVERIFY(!outline.empty());
    auto [left, right] = std::minmax_element(outline.begin(), outline.end(),
                                             [](PointF a, PointF b) { return a.x < b.x; });
    auto [top, bottom] = std::minmax_element(outline.begin(), outline.end(),
                                             [](PointF a, PointF b) { return a.y < b.y; });
    const QString box = QStringLiteral("outlined at (%1..%2, %3..%4)")
                            .arg(left->x)
                            .arg(right->x)
                            .arg(top->y)
                            .arg(bottom->y);
    QVERIFY2(std::abs(left->x - speck.left()) <= tolerance, qPrintable(box));
    QVERIFY2(std::abs(right->x - speck.right()) <= tolerance, qPrintable(box));
    QVERIFY2(std::abs(top->y - speck.top()) <= tolerance, qPrintable(box));
    QVERIFY2(std::abs(bottom->y - speck.bottom()) <= tolerance, qPrintable(box));
}

void ObjectTest::outline_and_axis_lie_on_the_object() {
    Scene scene;
    scene.solid = Solid::Cylinder;
    scene.tilt_degrees = 4;
    scene.blur = 1;
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.left_edge.size() > 200 && m.right_edge.size() > 200);
    // Distances across the axis: every edge point lies on a side of the cylinder.
    const double tilt = m.tilt_degrees * M_PI / 180;
    const PointF mid{(m.axis_top.x + m.axis_bottom.x) / 2, (m.axis_top.y + m.axis_bottom.y) / 2};
    auto across = [&](const PointF &p) {
        return (p.x - mid.x) * std::cos(tilt) + (p.y - mid.y) * std::sin(tilt);
    };
    for (const PointF &p : m.left_edge)
        QVERIFY2(std::abs(across(p) + 100) < 0.5, qPrintable(QString::number(across(p))));
    for (const PointF &p : m.right_edge)
        QVERIFY2(std::abs(across(p) - 100) < 0.5, qPrintable(QString::number(across(p))));
    const double length =
        std::hypot(m.axis_bottom.x - m.axis_top.x, m.axis_bottom.y - m.axis_top.y);
    QVERIFY(std::abs(length - r.height) < 0.5);
    QVERIFY(m.axis_top.x > m.axis_bottom.x); // the top leans right
}

void ObjectTest::given_threshold_is_used_on_the_evened_picture() {
    Scene scene;
    scene.vignetting = 0.55;
    const Rendered r = render_scene(scene);
    const ObjectMeasurement otsu = measure(r.image);
    const ObjectMeasurement given = measure(r.image, {120, false, {}});
    QCOMPARE(given.threshold, 120);
    QVERIFY(otsu.threshold != 120);
    // The vignetted corners are darker than 120 in the picture, not once it is evened.
    QCOMPARE(given.touched_edges, 0u);
    QVERIFY(std::abs(percent_error(given.volume, otsu.volume)) < 0.2);
    const ObjectMeasurement none = measure(r.image, {0, false, {}});
    QVERIFY(!none.found);
    QVERIFY(has_warning(none.warnings, "no dark object"));
}

void ObjectTest::pictures_without_an_object_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("found");
    QImage blank(40, 30, QImage::Format_Grayscale8);
    blank.fill(200);
    QImage black = blank.copy();
    black.fill(0);
    QImage one_pixel(1, 1, QImage::Format_Grayscale8);
    one_pixel.fill(0);
    QImage dot = blank.copy();
    dot.setPixel(20, 15, 0);
    QImage line = blank.copy();
    for (int y = 0; y < 30; ++y)
        line.setPixel(5, y, 0);
    QTest::newRow("one level") << blank << false;
    QTest::newRow("all black") << black << false;
    QTest::newRow("one pixel") << one_pixel << false;
    QTest::newRow("one dark pixel") << dot << true;
    QTest::newRow("a line from top to bottom") << line << true;
}

// Degenerate pictures give a clear answer, never a crash or a number that is no number.
void ObjectTest::pictures_without_an_object() {
    QFETCH(QImage, picture);
    QFETCH(bool, found);
    const ObjectMeasurement m = measure(picture);
    QCOMPARE(m.found, found);
    QVERIFY(!m.warnings.empty() || found);
    for (const double value : {m.diameter, m.height, m.volume, m.area, m.tilt_degrees})
        QVERIFY(std::isfinite(value) && value >= -90);
}

void ObjectTest::faint_and_tiny_objects_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("diameter"); // the true one; 0: nothing to measure
    QTest::newRow("faint disc, 120 on 130") << disc_picture(200, 60, 120, 130) << 120.0;
    QTest::newRow("faint dark disc, 20 on 26") << disc_picture(200, 60, 20, 26) << 120.0;
    QTest::newRow("faint disc in noise, 118 on 130")
        << disc_picture(200, 60, 118, 130, 1.5) << 120.0;
    QTest::newRow("one dark pixel") << picture_with_dark(40, 30, {{20, 15}}, 200) << 0.0;
}

// A faint but clean object is found and measured; what cannot be measured gives zeros
// with a warning, never a size below 0 or no number.
void ObjectTest::faint_and_tiny_objects() {
    QFETCH(QImage, picture);
    QFETCH(double, diameter);
    const ObjectMeasurement m = measure(picture);
    for (const double value : {m.diameter, m.height, m.volume, m.area})
        QVERIFY(std::isfinite(value) && value >= 0);
    if (diameter == 0) {
        QCOMPARE(m.volume, 0.0);
        QVERIFY(!m.warnings.empty());
        return;
    }
    QVERIFY(m.found);
    QVERIFY2(std::abs(percent_error(m.diameter, diameter)) < 1,
             qPrintable(QStringLiteral("diameter %1").arg(m.diameter)));
    QVERIFY2(std::abs(percent_error(m.height, diameter)) < 1,
             qPrintable(QStringLiteral("height %1").arg(m.height)));
    QCOMPARE(m.touched_edges, 0u);
}

// Too narrow to be reduced by the factor its size asks for: searched as it is, and its
// object, as wide as the picture, answered with the program's own warning rather than
// an error from inside a library.
void ObjectTest::picture_too_narrow_to_reduce_is_measured() {
    QImage line(1, 3'000'000, QImage::Format_Grayscale8);
    line.fill(220);
    for (int y = 1'000'000; y < 2'000'000; ++y)
        line.scanLine(y)[0] = 30;
    const ObjectMeasurement m = measure(line);
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, unsigned(EDGE_LEFT | EDGE_RIGHT));
    QVERIFY(has_warning(m.warnings, "too faint to measure"));
}

void ObjectTest::edges_of_a_shiny_rim_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("tolerance"); // of the diameter, in pixels
    QTest::newRow("matte") << disc_picture(240, 80, 40, 220) << 0.2;
    QTest::newRow("matte, in noise") << disc_picture(240, 80, 40, 220, 2) << 0.2;
    QTest::newRow("rim mirroring the ground") << disc_picture(240, 80, 40, 220, 0, 170, 8) << 0.2;
    QTest::newRow("rim, in noise") << disc_picture(240, 80, 40, 220, 2, 170, 8) << 0.2;
    QTest::newRow("rim lighter than the ground")
        << disc_picture(240, 80, 40, 150, 0, 255, 8) << 0.2;
    QTest::newRow("rim lighter than the ground, in noise")
        << disc_picture(240, 80, 40, 150, 2, 255, 8) << 0.2;
    QTest::newRow("light object, dark rim") << disc_picture(240, 80, 200, 30, 0, 120, 8) << 0.2;
    QTest::newRow("faint dark fringe before a lighter rim")
        << disc_picture(240, 80, 40, 150, 0, 255, 8, 140, 1.5) << 0.2;
    QTest::newRow("faint dark fringe, in noise")
        << disc_picture(240, 80, 40, 150, 1, 255, 8, 140, 1.5) << 0.3;
    QTest::newRow("wide dark fringe before a lighter rim")
        << disc_picture(240, 80, 40, 150, 0, 255, 8, 110, 9) << 0.2;
}

// A shiny object brightens towards its rim, where it mirrors the background or a light
// beside it, even above the background's level: its edge lies where it leaves the
// background, not against its darker light further in, nor where a reflection begins
// inside a darker fringe.
void ObjectTest::edges_of_a_shiny_rim() {
    QFETCH(QImage, picture);
    QFETCH(double, tolerance);
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QVERIFY2(std::abs(m.diameter - 160) < tolerance, qPrintable(QString::number(m.diameter)));
    QVERIFY2(std::abs(m.height - 160) < 0.3, qPrintable(QString::number(m.height)));
}

void ObjectTest::sharpened_edges_stay_on_the_outline_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("radius");
    for (const auto &[name, solid] :
         {std::pair{"cylinder", Solid::Cylinder}, std::pair{"egg", Solid::Egg},
          std::pair{"bottle", Solid::Bottle}}) {
        Scene scene;
        scene.solid = solid;
        scene.blur = 0.8;
        scene.noise = 1;
        scene.ground = 170; // a grey backdrop, whose lighter band the sharpening does not clip
        for (const auto &[amount, radius] :
             {std::pair{0.6, 0.7}, std::pair{1.2, 1.3}, std::pair{1.8, 2.0}})
            QTest::addRow("%s, amount %.1f, radius %.1f", name, amount, radius)
                << scene << amount << radius;
    }
}

// A picture's sharpening sets a band lighter than the background outside each edge and
// a darker one inside it: not a shiny rim, whose edge would lie where the lighter band
// begins. The outline stays where the light falls from the one to the other.
void ObjectTest::sharpened_edges_stay_on_the_outline() {
    QFETCH(Scene, scene);
    QFETCH(double, amount);
    QFETCH(double, radius);
    const Rendered truth = render_scene(scene);
    const ObjectMeasurement m = measure(sharpened(truth.image, amount, radius));
    QVERIFY(m.found);
    // Taken for a rim's reflections, the lighter bands would put each edge where they
    // begin, a pixel or two out.
    QVERIFY2(std::abs(m.diameter - truth.diameter) < 0.7,
             qPrintable(QString("diameter %1 of %2").arg(m.diameter).arg(truth.diameter)));
    QVERIFY2(std::abs(percent_error(m.volume, truth.volume)) < 1,
             qPrintable(QString("volume off by %1 %").arg(percent_error(m.volume, truth.volume))));
    // The interval holds where between its bands each edge may lie.
    QVERIFY(m.u95.volume);
    QVERIFY2(std::abs(m.volume - truth.volume) <= *m.u95.volume,
             qPrintable(QString("volume off by %1 of %2 %3")
                            .arg(m.volume - truth.volume)
                            .arg(QChar(0xb1))
                            .arg(*m.u95.volume)));
}

void ObjectTest::real_units_data() {
    QTest::addColumn<double>("true_diameter");
    QTest::addColumn<double>("pixels_per_unit");
    QTest::addColumn<double>("unit"); // expected units per pixel; 0: no result
    QTest::newRow("true diameter") << 25.0 << 0.0 << 0.125;
    QTest::newRow("scale") << 0.0 << 4.0 << 0.25;
    QTest::newRow("neither") << 0.0 << 0.0 << 0.0;
}

void ObjectTest::real_units() {
    QFETCH(double, true_diameter);
    QFETCH(double, pixels_per_unit);
    QFETCH(double, unit);
    ObjectMeasurement m;
    m.found = true;
    m.diameter = 200, m.height = 300, m.volume = 1e6, m.area = 5e4;
    const auto real =
        object_real_units(m, true_diameter > 0 ? std::optional(true_diameter) : std::nullopt,
                          pixels_per_unit > 0 ? std::optional(pixels_per_unit) : std::nullopt);
    QCOMPARE(bool(real), unit > 0);
    if (!real)
        return;
    QCOMPARE(real->diameter, 200 * unit);
    QCOMPARE(real->height, 300 * unit);
    QCOMPARE(real->volume, 1e6 * unit * unit * unit);
    QCOMPARE(real->area, 5e4 * unit * unit);
    m.found = false;
    QVERIFY(!object_real_units(m, 25.0, 4.0));
}

void ObjectTest::an_object_near_the_edge_is_not_said_to_touch_it_data() {
    QTest::addColumn<QRectF>("bar");
    QTest::addColumn<double>("width");
    QTest::newRow("2 px from the right") << QRectF(180, 60, 118, 180) << 118.0;
    QTest::newRow("1 px from the left") << QRectF(1, 60, 97, 180) << 97.0;
    QTest::newRow("2 px from the top") << QRectF(100, 2, 90, 200) << 90.0;
}

// Warnings of the picture's edge only when the object reaches it, and the edges beside
// the border are still measured on both sides.
void ObjectTest::an_object_near_the_edge_is_not_said_to_touch_it() {
    QFETCH(QRectF, bar);
    QFETCH(double, width);
    const ObjectMeasurement m = measure(picture_with({bar}));
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, 0u);
    QVERIFY2(!has_warning(m.warnings, "picture's"),
             qPrintable(QString::fromStdString(m.warnings.empty() ? "" : m.warnings[0])));
    QVERIFY(!m.free_side);
    QVERIFY2(std::abs(m.diameter - width) < 0.3, qPrintable(QString::number(m.diameter)));
}

void ObjectTest::a_shadow_to_the_border_is_left_out_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("width");
    // A bar 100 px wide standing on the floor, and a floor shadow as dark as it that joins
    // its foot and runs out of the picture: over the last rows beside the foot, or, as
    // a camera above the floor sees it, behind the foot, ending short of it.
    QTest::newRow("beside the foot, to the right")
        << picture_with({QRectF(100, 40, 100, 200), QRectF(200, 228, 100, 12)}) << 100.0;
    QTest::newRow("beside the foot, to the left")
        << picture_with({QRectF(100, 40, 100, 200), QRectF(0, 230, 100, 10)}) << 100.0;
    QTest::newRow("behind the foot, to the right")
        << picture_with({QRectF(100, 40, 100, 200), QRectF(200, 215, 100, 12)}) << 100.0;
}

// A shadow that runs to the picture's border is left out, and the object does not
// touch the border.
void ObjectTest::a_shadow_to_the_border_is_left_out() {
    QFETCH(QImage, picture);
    QFETCH(double, width);
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, 0u);
    QVERIFY2(!has_warning(m.warnings, "picture's"),
             qPrintable(QString::fromStdString(m.warnings.empty() ? "" : m.warnings[0])));
    QVERIFY(has_warning(m.warnings, "a shadow joined to the object was left out"));
    QVERIFY2(std::abs(m.diameter - width) < 0.5, qPrintable(QString::number(m.diameter)));
    QVERIFY2(std::abs(m.tilt_degrees) < 0.1, qPrintable(QString::number(m.tilt_degrees)));
}

// A ball standing on the floor, with a contact shadow lighter than it on either side of
// its foot, too small to count anywhere but there.
void ObjectTest::a_small_contact_shadow_at_the_foot_is_left_out() {
    QImage picture(QSize(300, 300), QImage::Format_Grayscale8);
    picture.fill(230);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(110, 110, 110));
    painter.drawRect(QRectF(90, 239, 14, 11));
    painter.drawRect(QRectF(196, 239, 14, 11));
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QPointF(150, 150), 100, 100);
    painter.end();
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QVERIFY(has_warning(m.warnings, "a shadow joined to the object was left out"));
    const double volume = 4.0 / 3 * std::numbers::pi * 1e6;
    QVERIFY2(std::abs(percent_error(m.volume, volume)) < 1,
             qPrintable(QString::number(percent_error(m.volume, volume))));
}

// A ball on the floor seen from a little above, and round its foot the soft shadow it
// casts there: dark where it meets the ball, fading out over tens of pixels. Its fall is
// no edge of the ball: placed there, the last slices would reach far out.
void ObjectTest::a_soft_contact_shadow_round_the_foot_is_no_edge() {
    QImage picture(QSize(320, 300), QImage::Format_Grayscale8);
    picture.fill(230);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QRadialGradient fall(QPointF(160, 249), 90);
    fall.setColorAt(0, QColor(40, 40, 40));
    fall.setColorAt(1, QColor(230, 230, 230));
    painter.setBrush(fall);
    painter.save();
    painter.translate(160, 249);
    painter.scale(1, 0.06);
    painter.translate(-160, -249);
    painter.drawEllipse(QPointF(160, 249), 90, 90);
    painter.restore();
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QPointF(160, 150), 100, 100);
    painter.end();
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    double farthest = 0;
    for (const auto *edge : {&m.left_edge, &m.right_edge})
        for (const PointF &p : *edge)
            farthest = std::max(farthest, std::hypot(p.x - 160, p.y - 150) - 100);
    QVERIFY2(farthest < 2, qPrintable(QStringLiteral("an edge %1 px out").arg(farthest)));
}

namespace {

// A dark cylinder of radius r drawn as seen from somewhat above: its top and bottom rims
// are ellipses of half-height cap (0: seen side-on, square ends).
QImage cylinder_seen_from(double cap, double r = 80, double height = 220) {
    QImage image(QSize(320, 360), QImage::Format_Grayscale8);
    image.fill(230);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    const QPointF top(160.3, 60.2);
    painter.drawRect(QRectF(top.x() - r, top.y(), 2 * r, height));
    if (cap > 0) {
        painter.drawEllipse(QRectF(top.x() - r, top.y() - cap, 2 * r, 2 * cap));
        painter.drawEllipse(QRectF(top.x() - r, top.y() + height - cap, 2 * r, 2 * cap));
    }
    return image;
}

} // namespace

void ObjectTest::views_not_side_on_are_warned_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<bool>("warned");
    QTest::newRow("side-on cylinder") << cylinder_seen_from(0) << false;
    QTest::newRow("seen from 6 degrees above") << cylinder_seen_from(80 * std::sin(0.105)) << true;
    QTest::newRow("seen from 10 degrees above") << cylinder_seen_from(80 * std::sin(0.175)) << true;
    // Up to a cap four tenths of the radius deep (from some 24 degrees above), an end is
    // taken for a flat one seen from above; deeper, for a rounded end.
    QTest::newRow("seen from 20 degrees above") << cylinder_seen_from(80 * std::sin(0.349)) << true;
    QTest::newRow("ends rounded to 0.6 of the radius") << cylinder_seen_from(48) << false;
    Scene ball;
    QTest::newRow("a ball") << render_scene(ball).image << false;
    Scene egg;
    egg.solid = Solid::Egg;
    QTest::newRow("an egg") << render_scene(egg).image << false;
    Scene bottle;
    bottle.solid = Solid::Bottle;
    bottle.blur = 2;
    QTest::newRow("a blurred bottle") << render_scene(bottle).image << false;
}

// A flat end that shows as an ellipse means the camera was above or below it; the
// volume then comes out too large, and the warning says why.
void ObjectTest::views_not_side_on_are_warned() {
    QFETCH(QImage, picture);
    QFETCH(bool, warned);
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QCOMPARE(has_warning(m.warnings, "shows as an ellipse"), warned);
}

void ObjectTest::doubts_are_warned_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("warned");
    QImage faint(300, 300, QImage::Format_Grayscale8);
    faint.fill(200);
    QPainter(&faint).fillRect(QRectF(100.4, 50.3, 90, 200), QColor(182, 182, 182));
    QTest::newRow("faint bar") << faint << "low contrast" << true;
    QTest::newRow("plain bar") << picture_with({QRectF(100.4, 50.3, 90, 200)}) << "low contrast"
                               << false;
    QImage light(300, 300, QImage::Format_Grayscale8);
    light.fill(40);
    QPainter(&light).fillRect(QRectF(100.4, 50.3, 90, 200), QColor(220, 220, 220));
    QTest::newRow("light bar on a dark ground") << light << "low contrast" << false;
    // A flat bar lying on its side looks the same as one standing: nothing tells which
    // of its two mirror axes is the object's.
    QTest::newRow("flat bar lying")
        << picture_with({QRectF(40.4, 120.3, 220, 60)}) << "two axes" << true;
    Scene cylinder;
    cylinder.solid = Solid::Cylinder;
    cylinder.tilt_degrees = 90;
    QTest::newRow("shaded cylinder lying") << render_scene(cylinder).image << "two axes" << false;
    // A bar with a block on one side only: no body of revolution.
    QTest::newRow("block on one side")
        << picture_with({QRectF(100.4, 50.3, 90, 200), QRectF(190, 80.5, 20, 60)})
        << "not mirror images" << true;
    // A ledge on one side, of a width and over a part of the height: its slices' sides lie
    // apart by its width less its share of the axis's move, the other slices' by that
    // share. They differ beyond 1.5 pixels or 2 % of the width, whichever is more, on more
    // than a tenth of the slices.
    const auto ledge = [](double left, double width, double proud, double part) {
        return picture_with(
            {QRectF(left, 50.3, width, 200), QRectF(left + width, 80, proud, 200 * part)},
            {300, 300});
    };
    QTest::newRow("narrow bar, a 4 px ledge over a third")
        << ledge(130.4, 40, 4, 1.0 / 3) << "not mirror images" << true;
    QTest::newRow("narrow bar, a 1.8 px ledge over a third")
        << ledge(130.4, 40, 1.8, 1.0 / 3) << "not mirror images" << false;
    QTest::newRow("wide bar, a 9 px ledge over a third")
        << ledge(40.4, 200, 9, 1.0 / 3) << "not mirror images" << true;
    QTest::newRow("wide bar, a 4.5 px ledge over a third")
        << ledge(40.4, 200, 4.5, 1.0 / 3) << "not mirror images" << false;
    QTest::newRow("narrow bar, a 4 px ledge over a sixth")
        << ledge(130.4, 40, 4, 1.0 / 6) << "not mirror images" << true;
    QTest::newRow("narrow bar, a 4 px ledge over 7 %")
        << ledge(130.4, 40, 4, 0.07) << "not mirror images" << false;
    // A ridge round the middle stands out beyond a pixel or 1 % of the radius, whichever
    // is more, from the slices between one and two reaches (a fortieth of the slices, 5
    // here) either side of it: a band wider than a reach is part of the shape.
    const auto ridge = [](double width, double proud, double rows = 4) {
        const double left = 50.4;
        return picture_with({QRectF(left, 50.3, width, 200),
                             QRectF(left - proud, 150 - 0.5 * rows, width + 2 * proud, rows)},
                            {int(width) + 100, 300});
    };
    QTest::newRow("a ridge 1.6 px proud") << ridge(90, 1.6) << "stands out" << true;
    QTest::newRow("a ridge 0.7 px proud") << ridge(90, 0.7) << "stands out" << false;
    QTest::newRow("wide bar, a ridge 3.5 px proud") << ridge(500, 3.5) << "stands out" << true;
    QTest::newRow("wide bar, a ridge 1.8 px proud") << ridge(500, 1.8) << "stands out" << false;
    QTest::newRow("a ridge 6 rows high") << ridge(90, 2, 6) << "stands out" << true;
    QTest::newRow("a band 12 rows high") << ridge(90, 2, 12) << "stands out" << false;
    QTest::newRow("a ridge round the middle")
        << picture_with({QRectF(100.4, 50.3, 90, 200), QRectF(96.4, 148, 98, 4)}) << "stands out"
        << true;
    QTest::newRow("plain bar stands")
        << picture_with({QRectF(100.4, 50.3, 90, 200)}) << "stands out" << false;
    // A bar bent into an S, its halves out by a ninth of its width: an axis that bends.
    std::vector<QRectF> bowed;
    for (int y = 50; y < 250; ++y)
        bowed.emplace_back(100.4 + 10 * std::sin(2 * std::numbers::pi * (y - 50) / 200), y, 90, 1);
    QTest::newRow("bent outline") << picture_with(bowed) << "does not fit a body" << true;
    QTest::newRow("plain bar fits")
        << picture_with({QRectF(100.4, 50.3, 90, 200)}) << "does not fit a body" << false;
    QTest::newRow("plain bar, no outliers")
        << picture_with({QRectF(100.4, 50.3, 90, 200)}) << "lies off the fitted body" << false;
}

void ObjectTest::doubts_are_warned() {
    QFETCH(QImage, picture);
    QFETCH(QString, warning);
    QFETCH(bool, warned);
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QEXPECT_FAIL("wide bar, a 9 px ledge over a third",
                 "a square with a ledge is read about its other mirror axis, which the ledge "
                 "does not break, as the axis is sought among all tilts",
                 Continue);
    QCOMPARE(has_warning(m.warnings, qPrintable(warning)), warned);
}

// Chords of no width are centred on the line itself, which is no reason to measure it
// across.
void ObjectTest::a_line_a_pixel_wide_keeps_its_length_as_height() {
    QImage line(1, 500, QImage::Format_Grayscale8);
    line.fill(200);
    for (int y = 101; y < 400; ++y)
        line.scanLine(y)[0] = 10;
    const ObjectMeasurement m = measure(line);
    QVERIFY(m.found);
    QVERIFY2(m.diameter <= 1 && std::abs(m.height - 299) <= 1,
             qPrintable(QStringLiteral("%1 x %2").arg(m.diameter).arg(m.height)));
}

void ObjectTest::parts_stacked_on_one_axis_data() {
    QTest::addColumn<QRectF>("upper");
    QTest::addColumn<bool>("joined");
    // The lower part is 100 x 100 from (100, 160); a light band 40 high above it.
    QTest::newRow("label round one body") << QRectF(100, 40, 100, 80) << true;
    QTest::newRow("beside its axis") << QRectF(150, 40, 100, 80) << false;
    QTest::newRow("much narrower") << QRectF(130, 40, 40, 80) << false;
    QTest::newRow("a speck above") << QRectF(145, 100, 10, 10) << false;
    QTest::newRow("off its axis by 15 %") << QRectF(115, 40, 100, 80) << false;
    QTest::newRow("a thin bar across above") << QRectF(100, 100, 100, 7) << false;
}

// Two dark parts on one axis with a light band between them: one object with a label
// round it when the joined body fits the two better than either alone; the other reading
// is kept with its cost.
void ObjectTest::parts_stacked_on_one_axis() {
    QFETCH(QRectF, upper);
    QFETCH(bool, joined);
    const QImage picture = picture_with({upper, QRectF(100, 160, 100, 100)}, {300, 300});
    const ObjectMeasurement m = measure(picture);
    QVERIFY(m.found);
    QVERIFY2(std::abs(m.diameter - 100) < 0.5, qPrintable(QString::number(m.diameter)));
    const double height = joined ? 220 : 100;
    QVERIFY2(std::abs(m.height - height) < 0.5, qPrintable(QString::number(m.height)));
    const double volume = std::numbers::pi * 50 * 50 * height;
    QVERIFY2(std::abs(m.volume / volume - 1) < 0.01, qPrintable(QString::number(m.volume)));
    const bool said = std::any_of(m.warnings.begin(), m.warnings.end(), [](const std::string &w) {
        return w.find("stacked on one axis") != std::string::npos;
    });
    QCOMPARE(said, joined);
    QCOMPARE(m.parts_left_out, joined ? 0 : 1);
    if (!joined)
        return;
    QCOMPARE(m.fit.alternatives.size(), std::size_t(1));
    const ObjectReading &alone = m.fit.alternatives.front();
    QVERIFY2(std::abs(alone.volume / (std::numbers::pi * 50 * 50 * 100) - 1) < 0.01,
             qPrintable(QString::number(alone.volume)));
    QVERIFY(alone.cost > 0);
}

namespace {

// The rows below the object's foot of a rendered picture: from the row after the last
// one the object darkens.
int below_the_foot(const QImage &picture) {
    int foot = 0;
    for (int y = 0; y < picture.height(); ++y) {
        int darkest = 255, lightest = 0;
        for (int x = 0; x < picture.width(); ++x) {
            darkest = std::min(darkest, qGray(picture.pixel(x, y)));
            lightest = std::max(lightest, qGray(picture.pixel(x, y)));
        }
        if (darkest < lightest - 8)
            foot = y;
    }
    return foot + 1;
}

// What stands under the object: a band from the left edge to the right edge in one grey,
// or the wall darkening gradually by that much to the bottom (a sweep's bend, a lit wall).
struct Underneath {
    int band = -1; // grey level; -1: none
    bool gradual = false;
    double noise = 0; // sigma of a sensor's noise over the whole picture, grey levels
    int jpeg_quality = 0;
};

QImage standing_on(const QImage &picture, const Underneath &under) {
    QImage painted = picture.convertToFormat(QImage::Format_RGB32);
    if (under.band >= 0) {
        const int from = below_the_foot(painted);
        for (int y = from; y < painted.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(painted.scanLine(y));
            const double share = under.gradual ? double(y - from) / (painted.height() - from) : 1;
            for (int x = 0; x < painted.width(); ++x) {
                const int level =
                    int(std::lround(qGray(row[x]) + share * (under.band - qGray(row[x]))));
                row[x] = qRgb(level, level, level);
            }
        }
    }
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, under.noise);
    if (under.noise > 0)
        for (int y = 0; y < painted.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(painted.scanLine(y));
            for (int x = 0; x < painted.width(); ++x) {
                const int level =
                    std::clamp(int(std::lround(qGray(row[x]) + noise(random))), 0, 255);
                row[x] = qRgb(level, level, level);
            }
        }
    if (under.jpeg_quality > 0) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        painted.save(&buffer, "JPEG", under.jpeg_quality);
        painted = QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_RGB32);
    }
    return painted;
}

} // namespace

Q_DECLARE_METATYPE(Underneath)

void ObjectTest::an_object_standing_on_a_band_across_the_picture_data() {
    QTest::addColumn<Solid>("solid");
    QTest::addColumn<double>("blur");
    QTest::addColumn<Underneath>("under");
    QTest::addColumn<bool>("floor");
    QTest::newRow("cylinder on black") << Solid::Cylinder << 0.0 << Underneath{20} << true;
    QTest::newRow("bottle on dark grey, blurred") << Solid::Bottle << 1.0 << Underneath{60} << true;
    QTest::newRow("egg on grey") << Solid::Egg << 0.6 << Underneath{110} << true;
    // Stretched to the wall's light tenfold, the noise and the JPEG's blocks would break
    // the black up into dark specks.
    QTest::newRow("cylinder on black, noisy JPEG")
        << Solid::Cylinder << 0.8 << Underneath{10, false, 2.5, 80} << true;
    QTest::newRow("cylinder, the wall darkening gradually")
        << Solid::Cylinder << 0.6 << Underneath{120, true} << false;
    QTest::newRow("cylinder, no band") << Solid::Cylinder << 0.6 << Underneath{} << false;
}

// A band darker than the wall that runs from edge to edge under the object is a floor,
// not part of it: the object is measured to its foot, and said to touch no edge. A
// picture without one, a wall that only darkens, makes no such reading.
void ObjectTest::an_object_standing_on_a_band_across_the_picture() {
    QFETCH(Solid, solid);
    QFETCH(double, blur);
    QFETCH(Underneath, under);
    QFETCH(bool, floor);
    Scene scene;
    scene.solid = solid;
    scene.diameter = 160;
    scene.blur = blur;
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(standing_on(r.image, under));
    QVERIFY(m.found);
    QCOMPARE(m.touched_edges, 0u);
    QVERIFY2(std::abs(percent_error(m.volume, r.volume)) < 1,
             qPrintable(QString::number(percent_error(m.volume, r.volume))));
    QVERIFY2(std::abs(percent_error(m.height, r.height)) < 1,
             qPrintable(QString::number(percent_error(m.height, r.height))));
    const auto ground = std::count_if(
        m.fit.alternatives.begin(), m.fit.alternatives.end(),
        [](const ObjectReading &a) { return a.choice == ObjectReading::Choice::Ground; });
    QCOMPARE(ground, floor ? 1 : 0);
    for (const std::string &w : m.warnings)
        QVERIFY2(w.find("another reading") == std::string::npos, w.c_str());
}

// A PNG's gAMA chunk read by the streaming decoder gives its gamma as a double; through a
// colour space, as the window and --marks read it, it is held as a float. The same pixels
// give the same numbers to the last digit either way.
void ObjectTest::a_gamma_read_either_way_gives_the_same_numbers() {
    Scene scene;
    scene.solid = Solid::Bottle;
    scene.blur = 1.2;
    const QImage picture = render_scene(scene).image;
    const double streamed = 1 / 0.45455;
    ObjectOptions as_read, as_held;
    as_read.light_curve = {false, streamed};
    as_held.light_curve = {false, double(float(streamed))};
    QVERIFY(as_read.light_curve.exponent != as_held.light_curve.exponent);
    const ObjectMeasurement a = measure(picture, as_read);
    const ObjectMeasurement b = measure(picture, as_held);
    QVERIFY(a.found);
    QCOMPARE(a.volume, b.volume);
    QCOMPARE(a.diameter, b.diameter);
    QCOMPARE(a.height, b.height);
    QCOMPARE(a.area, b.area);
}

// The method spreads its work over the threads it is given (stripes of profiles, both
// sides, the axis's coarse steps, the fit beside the outline's terms): the window's
// Measure on every core and a batch job on one give the same numbers to the last digit.
void ObjectTest::the_same_numbers_on_any_number_of_threads_data() {
    QTest::addColumn<Scene>("scene");
    Scene bottle;
    bottle.solid = Solid::Bottle;
    bottle.diameter = 700; // over a thousand rows: several stripes of profiles
    bottle.shadow = 0.6;
    bottle.blur = 1;
    QTest::newRow("tall bottle in a floor shadow") << bottle;
    Scene egg;
    egg.solid = Solid::Egg;
    egg.tilt_degrees = 30;
    egg.noise = 3;
    egg.cast_shadow = 0.5;
    QTest::newRow("tilted egg, noisy, a shadow cast aside") << egg;
    Scene lying;
    lying.solid = Solid::Cone;
    lying.tilt_degrees = 90;
    lying.light_object = true;
    lying.dark_ground = true;
    QTest::newRow("light cone lying on a dark ground") << lying;
}

void ObjectTest::the_same_numbers_on_any_number_of_threads() {
    QFETCH(Scene, scene);
    const QImage picture = render_scene(scene).image;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const ObjectMeasurement one = measure(picture);
    cv::setNumThreads(8);
    const ObjectMeasurement many = measure(picture);
    cv::setNumThreads(threads);
    QVERIFY(one.found);
    QCOMPARE(many.diameter, one.diameter);
    QCOMPARE(many.height, one.height);
    QCOMPARE(many.volume, one.volume);
    QCOMPARE(many.area, one.area);
    QCOMPARE(many.tilt_degrees, one.tilt_degrees);
    QCOMPARE(many.u95.volume, one.u95.volume);
    QCOMPARE(many.fit.points, one.fit.points);
    QCOMPARE(many.fit.residual_rms, one.fit.residual_rms);
    QCOMPARE(many.left_edge.size(), one.left_edge.size());
    QVERIFY(std::equal(many.left_edge.begin(), many.left_edge.end(), one.left_edge.begin(),
                       [](PointF a, PointF b) { return a.x == b.x && a.y == b.y; }));
    QCOMPARE(many.warnings, one.warnings);
}

// A flat bar is mirror-symmetric about both its axes: measured about the one nearer
// upright, the reading about the other is kept with its volume and cost.
void ObjectTest::an_outline_of_two_mirror_axes_keeps_both_readings() {
    const ObjectMeasurement m = measure(picture_with({QRectF(40, 120, 220, 60)}));
    QVERIFY(m.found);
    QVERIFY(has_warning(m.warnings, "two axes"));
    QVERIFY(std::abs(m.volume / (std::numbers::pi * 110 * 110 * 60) - 1) < 0.01);
    QCOMPARE(m.fit.alternatives.size(), std::size_t(1));
    const ObjectReading &other = m.fit.alternatives.front();
    QVERIFY2(std::abs(other.volume / (std::numbers::pi * 30 * 30 * 220) - 1) < 0.01,
             qPrintable(QString::number(other.volume)));
    QVERIFY(std::abs(std::abs(other.tilt_degrees) - 90) < 1);
    QVERIFY(other.cost >= 0);
    // Both readings' volumes lie within the interval: the fit cannot choose between them.
    QVERIFY(m.u95.volume);
    QVERIFY2(*m.u95.volume >= 0.999 * std::abs(other.volume - m.volume),
             qPrintable(
                 QStringLiteral("%1 against %2").arg(*m.u95.volume).arg(other.volume - m.volume)));
}

void ObjectTest::a_solid_as_wide_as_tall_is_measured_along_its_axis_data() {
    QTest::addColumn<Scene>("scene");
    // A goblet as tall as it is wide spreads alike in every direction: its moments show no
    // principal axis, its outline one mirror axis, at whatever tilt it has.
    for (const double tilt : {0.0, 40.0, -65.0, 80.0}) {
        Scene goblet;
        goblet.solid = Solid::Goblet;
        goblet.tilt_degrees = tilt;
        QTest::addRow("goblet at %g deg", tilt) << goblet;
    }
    Scene blurred;
    blurred.solid = Solid::Goblet;
    blurred.tilt_degrees = -30;
    blurred.blur = 1.2;
    blurred.noise = 3;
    QTest::newRow("goblet, blurred and noisy, at -30 deg") << blurred;
}

void ObjectTest::a_solid_as_wide_as_tall_is_measured_along_its_axis() {
    QFETCH(Scene, scene);
    const Rendered r = render_scene(scene);
    const ObjectMeasurement m = measure(r.image);
    QVERIFY(m.found);
    const double tilt_error = std::remainder(m.tilt_degrees - scene.tilt_degrees, 180.0);
    QVERIFY2(std::abs(tilt_error) < 0.5, qPrintable(QStringLiteral("tilt %1").arg(m.tilt_degrees)));
    const auto real = object_real_units(m, r.diameter, std::nullopt);
    QVERIFY(real);
    const double error = percent_error(real->volume, r.volume);
    QVERIFY(!has_warning(m.warnings, "two axes"));
    QCOMPARE(m.touched_edges, 0u);
    if (scene.tilt_degrees == 80)
        QEXPECT_FAIL("",
                     "an outline turned nearly upright again has its rows filled across the "
                     "notch beside its stem, which widens the slices there",
                     Continue);
    QVERIFY2(std::abs(error) < 1, qPrintable(QStringLiteral("volume off by %1 %").arg(error)));
}

void ObjectTest::the_fit_tells_its_own_precision_data() {
    QTest::addColumn<double>("blur");
    QTest::addColumn<double>("noise");
    QTest::newRow("blur 1, noise 2") << 1.0 << 2.0;
    QTest::newRow("blur 2, noise 6") << 2.0 << 6.0;
}

// The statistics of the body fitted to a rendered solid: the lens blur found near the one
// the picture was blurred with, and the volume's standard deviation from the noise alone
// that of the volumes over pictures alike but for their noise.
void ObjectTest::the_fit_tells_its_own_precision() {
    QFETCH(double, blur);
    QFETCH(double, noise);
    std::vector<double> volumes;
    double claimed = 0;
    constexpr int DRAWS = 12;
    for (unsigned seed = 1; seed <= DRAWS; ++seed) {
        Scene scene;
        scene.solid = Solid::Cylinder;
        scene.blur = blur;
        scene.noise = noise;
        scene.seed = seed;
        const ObjectMeasurement m = measure(render_scene(scene).image);
        QVERIFY(m.found && m.fit.fitted);
        QVERIFY2(std::abs(m.fit.blur - blur) < 0.25 * blur,
                 qPrintable(QString::number(m.fit.blur)));
        QVERIFY(m.fit.blur_sd > 0 && m.fit.blur_sd < 0.1 * blur);
        QVERIFY(m.fit.diameter_sd > 0 && m.fit.height_sd > 0 && m.fit.tilt_sd_degrees > 0);
        QVERIFY(m.fit.outlier_share < 0.05);
        volumes.push_back(m.volume);
        claimed += m.fit.volume_sd / DRAWS;
    }
    double mean = 0;
    for (const double v : volumes)
        mean += v / DRAWS;
    double squares = 0;
    for (const double v : volumes)
        squares += (v - mean) * (v - mean);
    const double seen = std::sqrt(squares / (DRAWS - 1));
    QVERIFY2(claimed > 0.4 * seen && claimed < 2.5 * seen,
             qPrintable(QStringLiteral("claimed %1, seen %2").arg(claimed).arg(seen)));
}

QTEST_GUILESS_MAIN(ObjectTest)
#include "tst_object.moc"
