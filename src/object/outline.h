#pragma once

// The object's outline at pixel level as the ends of its chords, for the searches for
// its axis.

#include "parts.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kelvara::object {

// The two ends of the object's chords: of rows, the left ends first; of columns, the top
// ends first.
struct ChordEnds {
    std::vector<cv::Point2d> first;
    std::vector<cv::Point2d> second;
};

// The ends of the object's rows, from its spans, in the picture the spans are in. With
// whole_only, the rows that reach the picture's left or right border, or that are set in
// beside_shadow (one a span, when given), are left out, unless fewer than three rows
// would remain outside the twentieth of the rows at either end.
ChordEnds row_ends(const std::vector<Span> &spans, const cv::Rect &box, int picture_width,
                   bool whole_only, const std::vector<char> &beside_shadow = {});

// The topmost and bottommost pixel of the object in every column of the reduced picture,
// read from its dark parts themselves: the spans fill each row, which would fill the
// notch beside a lying bottle's neck.
ChordEnds reduced_column_ends(const ObjectParts &parts);

} // namespace kelvara::object
