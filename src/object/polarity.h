#pragma once

// Which side of the object's edge is background: what surrounds the object and meets the
// picture's border, lighter or darker than the object.

#include "background.h"

#include <opencv2/core.hpp>

namespace kelvara::object {

struct Ground {
    // The object is lighter than its background; everything after works on the
    // picture's negative, in which the object is the dark side as usual.
    bool light_object = false;
    cv::Mat reduced; // the reduced picture, or its negative for a light object
    Background background;
    cv::Mat evened;    // reduced, evened by background
    int threshold = 0; // Otsu's threshold of evened
};

// Fits the background to the reduced picture of size full (see Background::fit) and
// tells whether the background, which the picture's outer ring holds, lies above or
// below Otsu's threshold of the evened picture; for a light object the background is
// fitted again to the negative, and the negative evened.
Ground find_ground(const cv::Mat &reduced, int scale, cv::Size full);

// The evened picture's Otsu threshold, below which its pixels are dark.
int evened_threshold(const cv::Mat &evened);

} // namespace kelvara::object
