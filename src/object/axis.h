#pragma once

// The axis of symmetry of the object and the frame measured along it.

#include "parts.h"

#include <opencv2/core.hpp>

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

// The principal axis of the object (the one nearer the vertical), refined by a search
// within 10 degrees of it for the mirror axis: the line about which the chords across
// it are centred. Rows cut by the picture's left or right edge take no part in that
// search unless no row is whole.
Axis find_axis(const ObjectParts &parts, int picture_width);

} // namespace kelvara::object
