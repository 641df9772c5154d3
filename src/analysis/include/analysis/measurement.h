#pragma once

// One measurement of a grey picture, by either method, for both programs: the window's
// Measure and kelvara-measure. Plain C++ with Qt Core for its texts.

#include "core/bands.h"
#include "core/scan.h"
#include "core/units.h"
#include "object/object_measure.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// rows: the window's measurement; object: the main object's outline at sub-pixel level,
// measured along its own axis, with diagnostics.
enum class Method { Rows, Object };

struct MeasureOptions {
    Method method = Method::Rows;
    // A pixel is dark below this level (of the evened picture, for the object method);
    // empty: Otsu's threshold of the picture.
    std::optional<int> threshold = START_THRESHOLD;
    // Whether the result holds the marks' geometry.
    bool marks = false;
    // Whether the object method's result keeps its outline as well, for the camera model
    // to be fitted to it later (the window's, whose camera may be typed after).
    bool keep_outline = false;
    // For results in a real unit: the object's true diameter, or for the object method
    // a camera's scale in pixels per unit.
    std::optional<double> true_diameter;
    std::optional<double> pixels_per_unit;
    // Their own half-widths (k = 2), for the object method's intervals; without one the
    // number given counts as exact.
    GivenUncertainty given_u95;
    // For the object method: where the camera stood, for a picture taken close up or
    // from above; its real results then come from the camera model.
    std::optional<CameraGeometry> camera;
    // Threads that the rows method's scan of a whole picture may use.
    Parallelism parallelism;
    // How the picture's levels encode light, for the object method's edges.
    LightCurve light_curve;
};

// What the rows method tells as it goes, on the calling thread, row by row from the
// top: mark() for each row's leftmost and then rightmost dark pixel, and progress()
// whenever the whole-number width of a bar of bar_width pixels changes.
struct RowSinks {
    MarkSink mark;
    ProgressSink progress;
    int bar_width = 0;
};

struct EdgePixel {
    int x = 0;
    int y = 0;

    bool operator==(const EdgePixel &) const = default;
};

struct AxisLine {
    PointF top;
    PointF bottom;
};

// The marks of a measurement as geometry, in picture coordinates.
struct MeasurementMarks {
    // The rows method: each row's leftmost and then rightmost dark pixel, from the top.
    std::vector<EdgePixel> edge_pixels;
    // The object method: the sub-pixel outline, down the left edges and up the right
    // ones; the axis, when an object was found; the outlines of the parts left out.
    std::vector<PointF> outline;
    std::optional<AxisLine> axis;
    std::vector<std::vector<PointF>> left_out;
};

struct Measurement {
    int threshold = 0; // the level used
    // The rows method's results, whole numbers of pixels.
    ScanResult pixels;
    // The rows method's results in the unit of the true diameter; none when the pixel
    // diameter is 0.
    std::optional<RealResults> real;
    // The object method's results; its geometry is in marks.
    std::optional<ObjectMeasurement> object;
    std::optional<ObjectRealResults> object_real;
    // With a camera: how far the outline is from the fitted body's, in pixels.
    std::optional<double> fit_residual;
    MeasurementMarks marks; // when asked
    // What the method doubts: for the rows method, no dark pixel or every pixel dark at
    // the threshold, a silhouette that touches the picture's edge, or a shadow that seems
    // to join it.
    std::vector<std::string> warnings;
};

// Writes the grey levels of the next rows of a picture, from the top, row after row,
// stride bytes apart; returns how many, 0 after the last, -1 on failure with the
// reason in *error.
using GreyBands = std::function<int(std::uint8_t *out, std::ptrdiff_t stride, QString *error)>;

// Whether the method needs every grey level before it measures: Otsu's threshold and
// the object method do; the rows method at a given threshold measures a band at a time.
bool needs_every_grey_level(const MeasureOptions &options);

// Measures picture after picture, keeping its grey buffer from one to the next. Each
// returns nothing, with the reason in *error, when the picture cannot be measured.
class Measurer {
public:
    // A picture given whole. The sinks are called by the rows method only.
    std::optional<Measurement> measure(const GreyView &grey, const MeasureOptions &options,
                                       QString *error, const RowSinks &sinks = {});

    // A picture width x height given in bands of at most band_rows rows, of which only
    // one band at a time is kept unless the method needs every grey level.
    std::optional<Measurement> measure_bands(int width, int height, int band_rows,
                                             const GreyBands &bands, const MeasureOptions &options,
                                             QString *error);

private:
    bool read_every_band(int width, int height, const GreyBands &bands, QString *error);
    std::optional<Measurement> measure_band_by_band(int width, int height, int band_rows,
                                                    const GreyBands &bands,
                                                    const MeasureOptions &options, QString *error);

    // The grey levels' memory, left unwritten until the rows come: the pages of a whole
    // picture whose file ends early are never touched.
    std::unique_ptr<std::uint8_t[]> grey_;
    std::size_t grey_room_ = 0;
    bool make_room(std::int64_t bytes, QString *error);
};

// The measurement of a width x height picture with the real results, and the camera
// model's warnings, that options give: what Measurer::measure gives with these options,
// from one measured without a true diameter, scale or camera (the object method's with
// its outline kept), so that these can be changed after it. Without the marks.
Measurement with_real_units(const Measurement &measured, int width, int height,
                            const MeasureOptions &options);

// A picture given whole, measured once.
std::optional<Measurement> measure_grey(const GreyView &grey, const MeasureOptions &options,
                                        QString *error, const RowSinks &sinks = {});

} // namespace kelvara
