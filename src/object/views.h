#pragma once

// Signs in the outline that the picture was not taken side-on.

#include <vector>

namespace kelvara::object {

// The object's radii slice by slice along its axis, the first slice at first_v, and its
// ends (sub-pixel v) and edge blur.
struct Profile {
    const std::vector<double> &radii;
    double first_v = 0;
    double top = 0;
    double bottom = 0;
    double blur = 0;
};

// Whether the end at the top (direction -1) or the bottom (+1) is a flat end seen from
// above or below: an elliptic cap, rounded from the axis out to the side over a depth
// well short of its width. Seen side-on a flat end is square, and a rounded end (a ball,
// an egg) takes a good part of its width to reach it.
bool elliptic_end(const Profile &profile, int direction);

// The depth of that elliptic cap along the axis; 0 when the end is none.
double elliptic_cap(const Profile &profile, int direction);

} // namespace kelvara::object
