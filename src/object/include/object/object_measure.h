#pragma once

// The object method: finds the main dark object in a side-on picture and measures it as
// a body of revolution about its own axis of symmetry, with sub-pixel edges. Plain C++
// over an 8-bit grey buffer; the image work is done with OpenCV inside src/object.

#include "core/light_curve.h"
#include "core/scan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

struct PointF {
    double x = 0;
    double y = 0;
};

// The picture edges an object touches, as bits.
enum PictureEdge : unsigned {
    EDGE_LEFT = 1,
    EDGE_RIGHT = 2,
    EDGE_TOP = 4,
    EDGE_BOTTOM = 8,
};

// Whether a warning doubts only what a side-on view shows: a flat end seen as an ellipse,
// a widest slice (a near rim's ellipse) that stands out. A camera model that fits the
// outline accounts for both.
bool doubts_only_a_side_on_view(const std::string &warning);

// "left,top" and so on, in the order left, right, top, bottom; "" for none.
std::string picture_edges_text(unsigned edges);

struct ObjectOptions {
    // A pixel of the evened picture is dark below this level; empty: Otsu's threshold of
    // the evened picture.
    std::optional<int> threshold;
    // Whether to fill ObjectMeasurement::left_out_outlines (only the marks need them).
    bool outlines_of_left_out = false;
    // The object's edges are placed in light, which this curve gives for each level.
    LightCurve light_curve;
};

// The covariance of the four results, diameter, height, volume and area in that order,
// each as a part of its value: a standard uncertainty of 1 % is 1e-4 on the diagonal.
using ResultCovariance = std::array<std::array<double, 4>, 4>;

// The half-widths of the results' 95 % intervals (k = 2), in the unit of the results;
// none where none could be computed.
struct ResultIntervals {
    std::optional<double> diameter;
    std::optional<double> height;
    std::optional<double> volume;
    std::optional<double> area;
};

// Another reading of the picture that the fit compared with the one given.
struct ObjectReading {
    // Which choice it makes otherwise: which parts belong, which mirror axis is the
    // object's, whether a band across the picture's foot is a floor it stands on, or at
    // which level the object is parted from its background.
    enum class Choice { Parts, Axis, Ground, Threshold };
    Choice choice = Choice::Parts;
    std::string hypothesis; // what it takes the picture to show, as the warnings word it
    double tilt_degrees = 0;
    double diameter = 0;
    double height = 0;
    double volume = 0;
    double area = 0;
    double cost = 0; // per edge point, its capped squares (ObjectFitStatistics::capped_squares)
};

// What the body fitted to the outline says of its own precision: for an uncertainty
// budget. Lengths in pixels; the standard deviations are of the picture's noise alone.
struct ObjectFitStatistics {
    bool fitted = false;
    int points = 0;           // edge points fitted, both sides
    double residual_rms = 0;  // of the inlying points against the fitted outline
    double edge_noise = 0;    // the edges' own scatter along the outline
    double outlier_share = 0; // of the points, beyond four edge noises
    double cost = 0;          // robust cost per edge point, in squared edge noises
    double outlier_cost = 0;  // that of a point the body does not explain at all
    // The points' squared residuals, each capped at a reach alike for every picture, in
    // pixels squared: the cost on which readings of a picture are compared.
    double capped_squares = 0;
    // Of the edge points, those on a side whose edges spread far more than the other
    // side's: a shading's fall across the object, not its outline.
    int soft_side_points = 0;
    double blur = 0; // the lens blur, as the sigma of a Gaussian
    double blur_sd = 0;
    double volume_sd = 0;
    double diameter_sd = 0;
    double height_sd = 0;
    double tilt_sd_degrees = 0;
    // The readings of the picture that fitted nearly as well, the one given left out.
    std::vector<ObjectReading> alternatives;
};

// Lengths in pixels, picture coordinates with pixel centres at whole numbers.
struct ObjectMeasurement {
    bool found = false; // false: nothing dark enough to measure, the numbers are 0
    int threshold = 0;  // the level that separated object from background
    // The axis's angle from the picture's vertical, positive when its top leans right, in
    // (-90, 90]: an object lying on its side is near 90 or near -90.
    double tilt_degrees = 0;
    double diameter = 0; // widest slice
    double height = 0;   // along the axis, top edge to bottom edge
    double volume = 0;   // sum of pi r^2 over slices one pixel thick
    double area = 0;     // whole surface, ends included (Pappus)
    int parts_left_out = 0;
    std::int64_t left_out_area = 0; // pixels
    unsigned touched_edges = 0;     // PictureEdge bits
    bool free_side = false;         // slices cut by the picture's edge measured on one side
    bool shadow = false; // a shadow was seen: left out of the outline, or a dark region under it
    std::vector<std::string> warnings;
    // The results' uncertainty: their 95 % intervals and the relative covariance they
    // come from, which the results in a real unit carry on; none, with a warning, when it
    // could not be computed.
    ResultIntervals u95;
    std::optional<ResultCovariance> relative_covariance;
    // The same without the doubts of a side-on view (a flat end seen as an ellipse), for
    // a camera model that accounts for the view.
    std::optional<ResultCovariance> relative_covariance_in_view;
    ObjectFitStatistics fit;

    // What was measured: the sub-pixel edges of every slice, from the top, and the axis.
    std::vector<PointF> left_edge;
    std::vector<PointF> right_edge;
    PointF axis_top;
    PointF axis_bottom;
    std::vector<std::vector<PointF>> left_out_outlines;
};

ObjectMeasurement measure_object(const GreyView &grey, const ObjectOptions &options);

// Bytes measure_object() works in beside the grey picture, for a picture of that size.
std::int64_t object_memory(int width, int height);

struct ObjectRealResults {
    double diameter = 0;
    double height = 0;
    double volume = 0;
    double area = 0;
    ResultIntervals u95; // in the real unit
};

// The half-widths (k = 2) of the true diameter and of the scale given, in their own
// units; a number given without one counts as exact.
struct GivenUncertainty {
    std::optional<double> diameter_u95;
    std::optional<double> scale_u95;
};

// The results in a real unit, from the true diameter of the object or from a camera's
// scale in pixels per unit. Nothing when neither is above 0 or nothing was measured.
// Their intervals carry those of the pixel results and of the number given; the
// diameter given has an interval only when given one.
std::optional<ObjectRealResults> object_real_units(const ObjectMeasurement &measured,
                                                   std::optional<double> true_diameter,
                                                   std::optional<double> pixels_per_unit,
                                                   const GivenUncertainty &given = {});

// Where the camera stood, for the results of a picture taken close up or from above.
// The camera aims at a point of the object's upright axis; the picture's centre lies
// on its optical axis.
struct CameraGeometry {
    double distance = 0;      // from the lens to the aim point, in the real unit
    double pitch_degrees = 0; // how far it looks down onto the object; 0: level
};

struct PerspectiveResults {
    ObjectRealResults real;
    double fit_residual = 0;    // pixels: the outline's distance from the fitted body's
    double pixels_per_unit = 0; // the scale at the aim point
};

// The results in a real unit of a picture that camera took: the profile of the body
// whose pinhole projection matches the outline measured, both sides and both ends. With
// pixels_per_unit (the scale at the aim point) the focal length in pixels is that
// scale times the distance; with the true diameter it is solved for. Nothing, with the
// reason in *failure, when the model cannot be fitted.
std::optional<PerspectiveResults>
perspective_real_units(const ObjectMeasurement &measured, int picture_width, int picture_height,
                       const CameraGeometry &camera, std::optional<double> true_diameter,
                       std::optional<double> pixels_per_unit, std::string *failure,
                       const GivenUncertainty &given = {});

// A row of a silhouette: its outermost dark pixels; empty when left > right.
struct SilhouetteRow {
    int left = 0;
    int right = -1;
};

// Whether a shadow plainly joins a silhouette given row by row from its first row to its
// last: one cast to a side down to its foot (the rows below the object's upper part
// reach out beyond the mirror image of their other side), or a thin foot that reaches
// out on both sides beyond what the rows above lead to; never for a silhouette wider than
// tall, which may be an object lying on its side. For the rows method, which measures
// the silhouette as it is and can only warn.
bool shadow_joins_silhouette(const std::vector<SilhouetteRow> &rows, int picture_width);

} // namespace kelvara
