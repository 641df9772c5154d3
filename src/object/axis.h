#pragma once

// The axis of symmetry of the object and the frame measured along it.

#include "parts.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace kelvara::object {

// u runs across the axis (to the right when upright), v along it (downwards); the
// origin is a pixel centre, so that an upright axis samples the picture on its pixels.
struct Axis {
    cv::Point2d origin;
    double tilt = 0;   // radians from the vertical, positive when the top leans right
    double offset = 0; // u of the axis itself

    // Picture coordinates of (u, v): u across the axis, v down along it, from origin.
    cv::Point2d at(double u, double v) const;
    cv::Point2d frame_of(const cv::Point2d &point) const;
};

// Which way the object's axis runs, roughly: of its two principal directions the one it
// is mirror-symmetric about; when it is so about both, the one along which its shading
// does not change (a body of revolution is shaded alike along its axis), and failing
// that the one nearer the vertical, with two_axes set. Read in the reduced picture.
struct Direction {
    double tilt = 0; // radians from the vertical, in (-90, 90] degrees
    bool two_axes = false;
};
Direction choose_direction(const ObjectParts &parts, const cv::Mat &reduced);

// The tilt of the line at a right angle to one of this tilt.
double perpendicular_tilt(double tilt);

// The tilt of a line once the picture is transposed (x and y swapped).
double transposed_tilt(double tilt);

// The mirror axis within 10 degrees of start (by default the principal axis nearer the
// vertical), an axis nearer the vertical than the horizontal: the line about which the
// object's rows are centred. Rows cut by the picture's left or right edge take no part
// in that search unless no row is whole.
// Rows set in beside_shadow (one a span) take no part either.
Axis find_axis(const ObjectParts &parts, int picture_width,
               std::optional<double> start = std::nullopt,
               const std::vector<char> &beside_shadow = {});

} // namespace kelvara::object
