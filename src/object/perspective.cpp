// The public side of the camera model: the measured outline in the frame of its axis,
// and the scale, given or solved for.

#include "camera_fit.h"
#include "object/object_measure.h"
#include "tuning.h"
#include "uncertainty.h"

#include <cmath>
#include <numbers>

namespace kelvara {

using object::tuning::DIAMETER_ROUNDS;
using object::tuning::DIAMETER_TOLERANCE;
using object::tuning::MOST_LEAN_DEGREES;

namespace {

cv::Point2d point(const PointF &p) {
    return {p.x, p.y};
}

// Expresses the edges as distance across the axis and position along it, measured from the point
// of the axis nearest the picture's centre. The two axis ends must differ, since their distance is
// divided by.
object::AxisOutline axis_outline(const ObjectMeasurement &m, int width, int height) {
    const cv::Point2d top = point(m.axis_top);
    const cv::Point2d along = (point(m.axis_bottom) - top) / cv::norm(point(m.axis_bottom) - top);
    // For an upright axis, along is (0, 1) and across is (1, 0), so points right of the axis get a
    // positive x.
    const cv::Point2d across(along.y, -along.x);
    // The middle in pixel-centre coordinates: a width of 640 gives 319.5.
    const cv::Point2d centre(0.5 * (width - 1), 0.5 * (height - 1));
    // With the top at (300, 50), an upright axis and the centre at (319.5, 239.5), the origin is
    // (300, 239.5) and the top lies at -189.5.
    const cv::Point2d origin = top + (centre - top).dot(along) * along;
    const auto frame = [&](const cv::Point2d &p) {
        return cv::Point2d((p - origin).dot(across), (p - origin).dot(along));
    };
    object::AxisOutline outline;
    for (const PointF &p : m.left_edge)
        outline.left.push_back(frame(point(p)));
    for (const PointF &p : m.right_edge)
        outline.right.push_back(frame(point(p)));
    outline.top = frame(top).y;
    outline.bottom = frame(point(m.axis_bottom)).y;
    return outline;
}

// Stores the reason and returns the empty result, so a check can leave in one statement. failure
// must point to a string.
std::optional<PerspectiveResults> fail(std::string *failure, std::string why) {
    *failure = std::move(why);
    return std::nullopt;
}

} // namespace

// Checks the input, puts the outline in the axis's frame, finds a focal length from the scale or
// the diameter, and reports the fitted body in real units. A positive scale takes precedence when
// both are given.
std::optional<PerspectiveResults>
perspective_real_units(const ObjectMeasurement &measured, int picture_width, int picture_height,
                       const CameraGeometry &camera, std::optional<double> true_diameter,
                       std::optional<double> pixels_per_unit, std::string *failure,
                       const GivenUncertainty &given) {
    // Written as a negation so that a height that is not a number is refused as well.
    if (!measured.found || !(measured.height > 0))
        return fail(failure, "no object was measured");
    if (std::abs(measured.tilt_degrees) > MOST_LEAN_DEGREES)
        return fail(failure, "it needs an upright object, and this one's axis leans " +
                                 std::to_string(int(std::lround(measured.tilt_degrees))) +
                                 " degrees");
    // The lens stands off the axis by the distance's level part: a body as wide as that
    // would hold it.
    const double off_axis =
        camera.distance * std::cos(camera.pitch_degrees * std::numbers::pi / 180);
    // At pitch 0 and distance 50 a diameter of 100 is refused, since its radius is not below 50.
    // The check also applies when a scale is given.
    if (true_diameter && *true_diameter > 0 && !(0.5 * *true_diameter < off_axis))
        return fail(failure, "the camera is closer than the object: its lens would stand within "
                             "a body of that diameter");
    const object::AxisOutline outline = axis_outline(measured, picture_width, picture_height);
    // The focal length stays 0 until one of the branches below sets it, and the pitch is passed in
    // radians.
    object::Pinhole pinhole{0, camera.distance, camera.pitch_degrees * std::numbers::pi / 180};
    object::BodyFit fit;
    if (pixels_per_unit && *pixels_per_unit > 0) {
        // The scale holds at the camera's distance: 4 pixels per unit at 500 units make a focal
        // length of 2000 pixels, and one fit is enough.
        pinhole.focal = *pixels_per_unit * camera.distance;
        fit = object::fit_body(outline, pinhole);
    } else if (true_diameter && *true_diameter > 0 && measured.diameter > 0) {
        // The body's size goes nearly as one over the focal length.
        pinhole.focal = measured.diameter / *true_diameter * camera.distance;
        for (int round = 0; round < DIAMETER_ROUNDS; ++round) {
            fit = object::fit_body(outline, pinhole);
            if (!fit.fitted || !(fit.diameter > 0))
                break;
            const double change = fit.diameter / *true_diameter;
            if (std::abs(change - 1) < DIAMETER_TOLERANCE)
                break;
            // A body fitted too wide needs a longer focal length: 82 against a true 80 is a change
            // of 1.025, taking 1000 to 1025.
            pinhole.focal *= change;
        }
    } else {
        return fail(failure, "it needs the object's true diameter or the camera's scale");
    }
    if (!fit.fitted)
        return fail(failure, fit.failure);
    // The negated comparisons also turn away values that are not numbers.
    if (!std::isfinite(fit.volume) || !(fit.volume > 0) || !(fit.height > 0) || !(fit.diameter > 0))
        return fail(failure, "the fitted body has no size");
    PerspectiveResults results;
    results.real = {fit.diameter, fit.height, fit.volume, fit.area, {}};
    // Where the rounds leave the diameter a hair off the true one, the body is scaled to
    // it, as a camera a little nearer or farther would show it.
    if (true_diameter && !pixels_per_unit) {
        // Lengths go with the scale, areas with its square and volumes with its cube: at 1.01 the
        // volume grows by about 1.0303.
        const double scale = *true_diameter / fit.diameter;
        results.real = {*true_diameter,
                        fit.height * scale,
                        fit.volume * scale * scale * scale,
                        fit.area * scale * scale,
                        {}};
    }
    // The same test as the branch that chose the focal length, so the uncertainty comes from the
    // input really used. When it is false, that branch has already made sure that true_diameter
    // holds a value.
    const bool by_scale = pixels_per_unit && *pixels_per_unit > 0;
    results.real.u95 = object::real_intervals(
        measured.relative_covariance_in_view,
        {results.real.diameter, results.real.height, results.real.volume, results.real.area},
        by_scale ? object::UnitFrom::Scale : object::UnitFrom::Diameter,
        by_scale ? object::relative_u95(given.scale_u95, *pixels_per_unit)
                 : object::relative_u95(given.diameter_u95, *true_diameter),
        object::camera_shift(fit.residual,
                             {measured.diameter, measured.height, measured.volume, measured.area}));
    results.fit_residual = fit.residual;
    // Undoes the step from scale to focal length: a given scale comes back as it was, up to
    // rounding, and with a diameter this is the scale solved for.
    results.pixels_per_unit = pinhole.focal / camera.distance;
    return results;
}

} // namespace kelvara
