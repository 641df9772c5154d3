#pragma once

// The ground of a picture as two surfaces: a wall, and below a near-horizontal line
// across the whole picture a tabletop's front or a floor, of another light. An object
// standing there ends where its outline meets that line.

#include "axis.h"
#include "slices.h"

#include <opencv2/core.hpp>

#include <optional>

namespace kelvara::object {

struct FloorLine {
    // The line's sub-pixel row (pixel centres at whole numbers) at two columns.
    double left_x = 0, left_y = 0;
    double right_x = 0, right_y = 0;
    double spread = 0; // rows from a quarter to three quarters of its step
    // The rows above the line clear of its blur: the picture of the wall alone.
    int rows_above = 0;

    double y_at(double x) const;
};

// A line from the left edge to the right edge below which the picture's light steps to
// another level and keeps it down to the bottom edge, seen in a strip along either side.
std::optional<FloorLine> find_floor_line(const cv::Mat &grey);

// The slices of an object cut by the bottom of the rows above the floor line, carried
// down to the line: its foot ends there, and the slices in the line's blur take the
// radius of the last slice measured above them.
void stand_on_floor(Slices &s, const Axis &axis, const FloorLine &floor);

} // namespace kelvara::object
