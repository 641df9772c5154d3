#pragma once

// The main object among the dark parts of a picture.

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvara::object {

// The dark pixels of one picture row that belong to the object, from left to right
// (inclusive); empty when left > right.
struct Span {
    int left = 0;
    int right = -1;
    bool empty() const { return left > right; }
};

// The dark parts are found in a copy of the picture reduced by a whole factor (1 for
// pictures of ordinary size), the object's own outline then in the full picture.
struct ObjectParts {
    bool found = false;
    int scale = 1;
    // The object in the reduced picture: one span per row from reduced_box's top.
    std::vector<Span> reduced_spans;
    cv::Rect reduced_box;
    // The object in the full picture: one span per row from box's top, filled between
    // the outermost dark pixels.
    std::vector<Span> spans;
    cv::Rect box;
    std::int64_t left_out_area = 0;   // pixels of the full picture
    std::vector<int> left_out_labels; // largest first
    cv::Mat labels;                   // of the reduced picture, one per connected dark part
    cv::Mat stats;                    // as cv::connectedComponentsWithStats gives them
};

// Keeps the largest connected dark part of mask (non-zero is dark), made from a picture
// reduced by scale, and the parts that clearly belong to it: a part that shares most of
// its rows with it, lies beside it and is no thin line (a highlight can split a shiny
// object into such stripes). Everything else is left out and counted.
ObjectParts find_main_object(const cv::Mat &mask, int scale);

// Finds the object's spans in the full picture grey, near its outline in the reduced
// one: on each row the outermost pixels darker than limit(x, y) or lighter than
// bright(x, y), in grey's negative when negative is set (a light object on a dark ground).
void find_full_spans(ObjectParts &parts, const cv::Mat &grey, bool negative,
                     const std::function<double(double x, double y)> &limit,
                     const std::function<double(double x, double y)> &bright);

// A left-out part stacked on the main one along an upright axis (the lower part of a dark
// bottle below a light label round it, the upper part above it): as wide as the main
// part's nearest rows or a good part of it, centred on it, a gap of background rows
// between them. Its label, or 0 for none.
int stacked_part(const ObjectParts &parts);

// The mask with the band between the main part and the stacked one filled, from the
// nearest row of one to the nearest row of the other.
void join_stacked(cv::Mat &mask, const ObjectParts &parts, int stacked);

// The outline of a left-out part, in full picture coordinates.
std::vector<cv::Point> outline_of(const ObjectParts &parts, int label);

} // namespace kelvara::object
