#pragma once

// The light that each grey level stands for, and profiles of the picture sampled in it.
// The mid level between object and background lies on the true edge only in light: a
// lens blur and a pixel's area mix light, not the levels a picture is encoded in.

#include "object/object_measure.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace kelvara::object {

class Transfer {
public:
    // Light on a scale of 0 to 255 for each level; with darker_is_background the scale
    // is turned over, so that the background is always the lighter side.
    Transfer(const LightCurve &curve, bool darker_is_background);

    float light(std::uint8_t level) const { return light_[level]; }
    // How much light one grey level spans at this light, to judge small differences in
    // the levels' own steps.
    double step_at(double light) const;
    // The grey level, with a fraction, that stands for this light.
    double level_of(double light) const;

private:
    // The first level from 1 whose light is at or past this light (255 at most).
    std::size_t upper_level(double light) const;

    std::array<float, 256> light_{};
};

// Samples grey in light at the given points by bilinear interpolation, rows of length
// points per row; *outside tells which points lie off the picture (those take the
// nearest pixel on it).
cv::Mat sample_light(const cv::Mat &grey, const Transfer &transfer,
                     const std::vector<cv::Point2d> &points, int length,
                     std::vector<char> *outside);

} // namespace kelvara::object
