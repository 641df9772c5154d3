#pragma once

// The light of the background as a smooth surface, and the picture evened by it.

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace kelvara::object {

class Background {
public:
    // Fits a low-order polynomial surface to the block means of a picture that lie on
    // the background. reduced is the picture of size full shrunk by a whole factor
    // scale (each of its pixels the mean of scale x scale pixels).
    static Background fit(const cv::Mat &reduced, int scale, cv::Size full);

    // The background level at a point of the full picture.
    double at(double x, double y) const;
    // The typical background level, which the evened picture gives everywhere.
    double reference() const { return reference_; }
    // The reduced picture times reference / background, so that its background is flat.
    cv::Mat evened(const cv::Mat &reduced, int scale) const;

private:
    static constexpr int MAX_ORDER = 4;
    using Terms = std::array<double, (MAX_ORDER + 1) * (MAX_ORDER + 2) / 2>;
    // The polynomial's terms at a point; returns how many there are.
    int terms(double x, double y, Terms &t) const;

    int width_ = 1;
    int height_ = 1;
    int order_ = 0;
    std::vector<double> coefficients_{255.0};
    double reference_ = 255.0;
};

} // namespace kelvara::object
