#pragma once

// The uncertainty budget of the object method's results: each term as the relative
// standard uncertainty it gives the diameter, height, volume and area, combined into
// the half-widths of their 95 % intervals, in pixels and in a real unit.

#include "object/object_measure.h"
#include "slices.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kelvara::object {

// The results in the order the budget holds them.
enum ResultIndex { DIAMETER, HEIGHT, VOLUME, AREA };
using Results = std::array<double, 4>;
// How far a cause moves the results together, each as a part of its value, for one
// standard uncertainty of the cause.
using Shift = std::array<double, 4>;

// What goes into the uncertainty. The outline measured slice by slice gives these terms
// (outline_terms()). A model fitted to the outline gives the same ones: edge_noise as
// J C J^T over the results' values, C the covariance of its parameters scaled by the
// residual edge noise and J the results' derivatives by them; blur from the fitted
// blur's own variance (or within C, blur then 0); hypotheses from the readings of its
// near ties. combined() and everything after it stay as they are.
struct BudgetTerms {
    // The edge noise measured on the picture, through each result's sensitivity to it;
    // none when too few edge points were placed to measure it.
    std::optional<ResultCovariance> edge_noise;
    // The lens blur: the uncertainty of where in its spread each edge lies, which moves
    // the whole outline.
    Shift blur{};
    // And the diameter's own: where the two edges of its slice lie within their blur,
    // each on its own, as a part of the diameter.
    double blur_diameter = 0;
    // A sharpened picture's: where each edge lies between the bands its sharpening sets,
    // which moves the whole outline.
    Shift sharpening{};
    // Readings of the picture that fit nearly as well as the one given: for each, half
    // its difference from the one given.
    std::vector<Shift> hypotheses;
    // Those that only a side-on view doubts, which a camera model accounts for.
    std::vector<Shift> side_on_hypotheses;
};

// The relative covariance of the results in pixels, the side-on view's doubts with them
// or not; none without the edge noise.
std::optional<ResultCovariance> combined(const BudgetTerms &terms, bool side_on = true);

// The outline's results from its slices' radii (indexed as the slices) and its ends.
using ResultsOf =
    std::function<Results(const std::vector<double> &radii, double top, double bottom)>;

// The depths of the ends' elliptic caps, where a flat end shows as an ellipse; 0 for none.
struct EndCaps {
    double top = 0;
    double bottom = 0;
};

// The budget's terms of an outline measured slice by slice: the edges' scatter about
// their sides for the noise, the edges' blur for their placement, and the readings of
// each side alone and, where a flat end shows as an ellipse, of the outline without
// its cap.
BudgetTerms outline_terms(const Slices &s, const std::vector<double> &radii, const EndCaps &caps,
                          const ResultsOf &results_of);
// The term of outline_terms() for the caps alone, added to terms: for a caller that has
// the rest before it knows the caps.
void add_end_caps(BudgetTerms &terms, const Slices &s, const std::vector<double> &radii,
                  const EndCaps &caps, const ResultsOf &results_of);

// How the real unit was given; given_u95: that number's own half-width (k = 2), as a
// part of it; 0 when it counts as exact.
enum class UnitFrom { Diameter, Scale };
ResultCovariance in_real_units(const ResultCovariance &pixels, UnitFrom from,
                               double given_relative_u95);

// The given number's half-width as a part of it; 0 for one given without.
double relative_u95(std::optional<double> u95, double value);

// The camera model's residual taken as a move of the whole outline by as much: what it
// does to the results measured in pixels.
Shift camera_shift(double residual, const Results &pixels);

// The intervals of the real results from the relative covariance of the pixel results,
// with what the camera adds to those; none without the pixel results' covariance.
ResultIntervals real_intervals(const std::optional<ResultCovariance> &pixels, const Results &real,
                               UnitFrom from, double given_relative_u95, const Shift &camera = {});

// What the body fitted to the outline tells beyond the budget's terms: its edges' miss of
// the body (root mean square, pixels) beyond their own noise is a misfit (a model error,
// a shine on a rim, a shadow's edge), which moves the whole outline by as much and the
// widest slice's two edges each on their own; and the volume is at least as uncertain as
// the fit's own parameters make it (volume_sd, pixels cubed). Added to both covariances.
struct FitMiss {
    double miss = 0;
    double edge_noise = 0;
    double volume_sd = 0;
};
double excess_miss(const FitMiss &fit);
void add_fit_miss(ResultCovariance &covariance, const FitMiss &fit, const Results &pixels);
// How far the volume may be off as the fit's statistics tell it, as a part of it (k = 2):
// the whole outline moved by the edges' whole miss of the fitted body.
double volume_off_by_miss(const FitMiss &fit, const Results &pixels);

// Adds a cause that moves the results together.
void add_shift(ResultCovariance &covariance, const Shift &shift);

// The half-widths (k = 2) of the values with that relative covariance; none where one
// would not be a finite number above 0. With the diameter given, its own is none unless
// the given one has a half-width (the given_u95 above).
ResultIntervals half_widths(const Results &values, const ResultCovariance &covariance);

} // namespace kelvara::object
