#pragma once

// What in a measured outline makes its results doubtful.

#include "slices.h"

#include <vector>

namespace kelvara::object {

// Whether the edges of the whole slices are not mirror images about the axis: more than a
// tenth of them stray from it by more than a pixel and a half and 2 % of the widest.
bool sides_differ(const Slices &s);

// Whether the widest slice, which gives the diameter, stands out from the slices on
// either side of it by more than a pixel and 1 % of its radius: a bump in the outline
// that the object's neighbouring slices do not follow.
bool widest_stands_out(const std::vector<double> &radii, const Slices &s);

// Whether a band lighter than the background runs along most of the outline just outside
// the edges found: the rims of a shiny object lit from behind, taken for background, so
// that the object's own edge may lie further out.
bool bright_rim(const cv::Mat &grey, const Axis &axis, const Slices &s);

// Whether the background shows through the object's middle: on most of its whole slices
// the light across the middle lies throughout far nearer the background's beside its
// edges than the darkest light by either rim does. A clear object (glass) darkens its rims, where
// it bends the light away, and shows what lies behind it in between. negative: the object is the
// lighter side (its levels turned over).
bool clear_middle(const cv::Mat &grey, bool negative, const Axis &axis, const Slices &s);

} // namespace kelvara::object
