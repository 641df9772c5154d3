#pragma once

// A pinhole camera's view of a body of revolution that stands upright before it, and the
// fit of the body's profile to the outline that the picture shows.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace kelvara::object {

// The camera aims at a point of the object's axis from distance away, looking down onto
// it by pitch; the picture's centre lies on its optical axis.
struct Pinhole {
    double focal = 0;    // in pixels
    double distance = 0; // from the lens to the aim point, in the real unit
    double pitch = 0;    // radians; 0: level
};

// The outline the picture shows, in the frame of the object's axis there: u across the
// axis (negative on the left), v down along it, both from the foot of the picture's
// centre on the axis.
struct AxisOutline {
    std::vector<cv::Point2d> left;
    std::vector<cv::Point2d> right;
    double top = 0; // v of the object's ends on the axis
    double bottom = 0;
};

struct BodyFit {
    bool fitted = false;
    std::string failure; // why not, when not fitted
    // The body whose projection matches the outline, in the unit of the distance.
    double diameter = 0;
    double height = 0;
    double volume = 0;
    double area = 0;
    // Root mean square of the outline's distance from the fitted body's, in pixels,
    // across the axis: both sides, and the rims of flat ends where they show.
    double residual = 0;
};

// The profile r(h) of the body, h along its axis, whose pinhole projection has the
// outline's sides and ends: each side point is where a ray through it touches the
// surface, the ends' rims are the ellipses of their circles.
BodyFit fit_body(const AxisOutline &outline, const Pinhole &camera);

} // namespace kelvara::object
