#pragma once

// The ground of a picture as two surfaces: a wall, and below a near-horizontal line
// across the whole picture a tabletop or a floor, of another light.

#include "axis.h"
#include "slices.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace kelvara::object {

struct FloorLine {
    // The line's sub-pixel row (pixel centres at whole numbers) at two columns.
    double left_x = 0, left_y = 0;
    double right_x = 0, right_y = 0;
    double spread = 0; // rows from a quarter to three quarters of its step
    // The mean light of each row in the strips along the left and right edges, and the
    // wall's just above the line's blur there.
    std::vector<double> left_profile, right_profile;
    double left_wall = 0, right_wall = 0;

    double y_at(double x) const;
    // Rows above the line by more than this are clear of its blur.
    double clear() const;
};

// A line from the left edge to the right edge below which the picture's light steps to
// another level and keeps it down to the bottom edge, seen in a strip along either side.
std::optional<FloorLine> find_floor_line(const cv::Mat &grey);

// The picture with the floor's light below the line brought to the wall's, row by row
// as the strips along its edges show it, its departures from it stretched by at most
// FLOOR_GAIN_MOST: the ground one surface again, on which an object standing there, or
// on the floor in front of the wall, shows as on a wall alone.
cv::Mat floor_evened(const cv::Mat &grey, const FloorLine &floor);

// An object whose foot ends near the line (within its blur above it, a little further
// below, where a shadow or a halo along the line darkens the floor) stands on the floor
// there: its end is where its outline meets the line, and the floor hides the end's own
// shape. Slices past the line are left out; up to it, the last one is carried down.
void stand_on_floor(Slices &s, const Axis &axis, const FloorLine &floor);

} // namespace kelvara::object
