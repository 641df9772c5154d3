#pragma once

// The body of revolution fitted to the outline's edge points: a straight axis and a
// profile of radii, one a slice, regularised by a robust penalty on its curvature, seen
// side-on. The edge points are the observations; a robust loss makes those the body
// does not explain (a shadow, a reflection, a halo) outliers with little weight.

#include "slices.h"

#include <vector>

namespace kelvara::object {

struct ProfileFit {
    bool fitted = false;
    // The axis, in the slices' frame: u = axis_u + axis_slope (v - axis_v).
    double axis_u = 0;
    double axis_v = 0;
    double axis_slope = 0;
    std::vector<double> radii; // one a slice of the Slices fitted, top to bottom
    double volume = 0;         // pixels cubed, the slices' coverage counted
    // The outline's edge points against the fitted body's, in pixels across the axis.
    double residual_rms = 0; // of the inliers
    double edge_noise = 0;   // the edges' own scatter, from their second differences
    double outlier_share = 0;
    double cost = 0;         // robust cost per edge point, in squared edge noises
    double outlier_cost = 0; // that of a point the body does not explain at all
    // The points' squared residuals in pixels, each capped at the reach at which readings
    // of the picture are compared: a cost on one scale for every fit.
    double capped_squares = 0;
    int points = 0;
    // Standard deviations, from the fit's Gauss-Newton covariance scaled by the inliers'
    // residual: how far the picture's noise alone moves them.
    double volume_sd = 0; // of the sides' noise; the ends are not fitted here
    double radius_sd = 0; // of the widest knot's radius
    double axis_slope_sd = 0;
};

ProfileFit fit_profile(const Slices &slices);

} // namespace kelvara::object
