#pragma once

// The main object among the dark parts of a picture.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace kelvara::object {

// The dark pixels of one picture row that belong to the object, from left to right
// (inclusive); empty when left > right.
struct Span {
    int left = 0;
    int right = -1;
    bool empty() const { return left > right; }
};

struct ObjectParts {
    bool found = false;
    int top = 0;             // picture row of spans[0]
    std::vector<Span> spans; // one per row from top, filled between the outermost pixels
    cv::Rect box;
    int left_out_count = 0;
    std::int64_t left_out_area = 0;
    std::vector<int> left_out_labels; // largest first
    cv::Mat labels;                   // CV_32S, one label per connected dark part
    cv::Mat stats;                    // as cv::connectedComponentsWithStats gives them
};

// Keeps the largest connected dark part of mask (non-zero is dark) and the parts that
// clearly belong to it: a part that shares most of its rows with it, lies beside it and
// is no thin line (a highlight can split a shiny object into such stripes). Everything
// else is left out and counted.
ObjectParts find_main_object(const cv::Mat &mask);

// The outline of a left-out part, in picture coordinates.
std::vector<cv::Point> outline_of(const ObjectParts &parts, int label);

} // namespace kelvara::object
