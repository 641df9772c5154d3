#pragma once

// The object's slices across its axis, with sub-pixel edges.

#include "axis.h"
#include "parts.h"
#include "transfer.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kelvara::object {

struct Slice {
    int v = 0;           // along the axis; the slice covers v - 0.5 to v + 0.5
    double coverage = 1; // the part of that length inside the object
    double left = 0;     // sub-pixel u of the edges (where found)
    double right = 0;
    bool left_found = false;
    bool right_found = false;
    double radius = 0;
    // Whole, and its radius from its edges: both, or the free one where the other is cut
    // by the picture's edge or a shadow. An edge found with no edge on the other side and
    // nothing cutting it there is no evidence of the radius.
    bool measured = false;
};

struct Slices {
    std::vector<Slice> slices; // consecutive v, top to bottom
    double top = 0;            // sub-pixel v of the object's ends along the axis
    double bottom = 0;
    bool free_side = false;   // some slices measured from the axis to their one free edge
    bool shadow_side = false; // some slices measured on the side away from a shadow
    bool none_whole = false;  // every slice is cut by the picture's edge
    bool top_cut = false;     // the object's ends run off the picture
    bool bottom_cut = false;
    double object_level = 0;  // typical grey level inside the object, near its edges
    double edge_contrast = 0; // typical step in grey level across its edges (NaN: none)
    double axis_u = 0;        // u of the axis through the middle of the whole slices
    double blur = 0;          // how far the edges are spread, as the sigma of a Gaussian
    double blur_sd = 0;       // the standard deviation of that median
    // Edges placed on a side spread much more than the other side's: a shading's gradual
    // fall across the object, where its lit side is left out, not a lens's blur, which
    // spreads both sides alike.
    int soft_side_edges = 0;
    // On a sharpened picture, the gap between the bands its sharpening sets either side
    // of an edge, pixels, along the sides where it shows; 0 where it shows nowhere.
    double sharpening = 0;
};

// Places each edge of every slice where the light crosses the mid level between the
// object and the background beside it, found on a profile across the edge; the
// top and bottom likewise on profiles along the axis. A slice cut on one side by the
// picture's edge, or by a shadow cut away beside it (shadow, non-zero in the reduced
// picture's pixels it took), is measured from the axis to its free edge. With lit_sides,
// an edge where the object is lighter than the background beside it (a side lit lighter)
// is placed where the light rises halfway; without, such a profile places none, as a
// wide reflection on a shiny rim shows the same.
Slices measure_slices(const cv::Mat &grey, const Transfer &transfer, const ObjectParts &parts,
                      const Axis &axis, const cv::Mat &shadow = cv::Mat(), bool lit_sides = false);

} // namespace kelvara::object
