#pragma once

// The light of the background as a smooth surface, and the picture evened by it.

#include <opencv2/core.hpp>

#include <vector>

namespace kelvara::object {

class Background {
public:
    // Fits a low-order polynomial surface to the block means of grey that lie on the
    // background: the fit is pulled towards the upper envelope first, so the object's
    // dark blocks do not drag it down, then refitted on the blocks close to it.
    static Background fit(const cv::Mat &grey);

    // The background level at a picture point.
    double at(double x, double y) const;
    // The typical background level, which the evened picture gives everywhere.
    double reference() const { return reference_; }
    // grey * reference / background, so that the background is flat.
    cv::Mat evened(const cv::Mat &grey) const;

private:
    std::vector<double> terms(double x, double y) const;

    int width_ = 1;
    int height_ = 1;
    int order_ = 0;
    std::vector<double> coefficients_{255.0};
    double reference_ = 255.0;
};

} // namespace kelvara::object
