#include "analysis/measurement.h"

#include "core/otsu.h"
#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <utility>

namespace kelvara {

namespace {

// Passes each mark on to the caller's sink and, when the marks are asked, keeps it.
MarkSink mark_sink(const MeasureOptions &options, const MarkSink &live,
                   std::vector<EdgePixel> &kept) {
    if (!options.marks)
        return live ? live : MarkSink([](int, int) {});
    return [&kept, live](int x, int y) {
        kept.push_back({x, y});
        if (live)
            live(x, y);
    };
}

// What the rows method doubts, from the edges of its rows: a threshold that finds no
// dark pixel, or finds every pixel dark, does not part the object from its background,
// and a silhouette that reaches the picture's edge may go on beyond it.
class RowsDoubts {
public:
    RowsDoubts(int width, int height, int threshold)
        : width_(width)
        , height_(height)
        , threshold_(threshold) {}

    // Rows from the top; rows without a dark pixel may be left out. Only a row that
    // follows rows dark throughout is read whole, to tell whether it is dark throughout.
    void add_row(int y, const RowEdges &edges, const std::uint8_t *row) {
        if (edges.min_x >= width_)
            return;
        any_dark_ = true;
        touches_edge_ = touches_edge_ || edges.min_x == 0 || edges.max_x == width_ - 1 || y == 0 ||
                        y == height_ - 1;
        if (silhouette_.empty())
            first_row_ = y;
        silhouette_.resize(std::size_t(y - first_row_), SilhouetteRow{});
        silhouette_.push_back({edges.min_x, edges.max_x});
        if (y == dark_rows_ && edges.min_x == 0 && edges.max_x == width_ - 1 &&
            std::all_of(row, row + width_,
                        [this](std::uint8_t level) { return level < threshold_; }))
            ++dark_rows_;
    }

    // Fed the marks of a scan, each row's leftmost and then rightmost dark pixel.
    void add_mark(const GreyView &grey, int x, int y) {
        if (!have_left_) {
            left_ = x;
            have_left_ = true;
            return;
        }
        have_left_ = false;
        add_row(y, {left_, x}, grey.row(y));
    }

    std::vector<std::string> warnings() const {
        if (!any_dark_)
            return {"no dark pixel at this threshold"};
        if (dark_rows_ == height_)
            return {"every pixel is dark at this threshold"};
        std::vector<std::string> doubts;
        if (touches_edge_)
            doubts.push_back("the silhouette touches the picture's edge");
        if (shadow_joins_silhouette(silhouette_, width_))
            doubts.push_back("a shadow seems to join the silhouette");
        return doubts;
    }

private:
    int width_;
    int height_;
    int threshold_;
    bool any_dark_ = false;
    bool touches_edge_ = false;
    int dark_rows_ = 0; // rows from the top that are dark throughout
    bool have_left_ = false;
    int left_ = 0;
    // The outermost dark pixels of each row from the first dark one.
    std::vector<SilhouetteRow> silhouette_;
    int first_row_ = 0;
};

Measurement rows_result(int threshold, const ScanResult &scan, const MeasureOptions &options,
                        std::vector<EdgePixel> edge_pixels, const RowsDoubts &doubts) {
    Measurement m;
    m.threshold = threshold;
    m.pixels = scan;
    if (options.true_diameter)
        m.real = to_real_units(scan.diameter, scan.height, scan.volume, *options.true_diameter);
    m.marks.edge_pixels = std::move(edge_pixels);
    m.warnings = doubts.warnings();
    return m;
}

Measurement measure_rows(const GreyView &grey, const MeasureOptions &options,
                         const RowSinks &sinks) {
    const int threshold =
        options.threshold ? *options.threshold : otsu_threshold(grey_histogram(grey));
    std::vector<EdgePixel> edge_pixels;
    RowsDoubts doubts(grey.width, grey.height, threshold);
    const MarkSink marks = mark_sink(options, sinks.mark, edge_pixels);
    const MarkSink mark = [&](int x, int y) {
        doubts.add_mark(grey, x, y);
        marks(x, y);
    };
    const ProgressSink progress = sinks.progress ? sinks.progress : ProgressSink([](int) {});
    const ScanResult scan =
        scan_silhouette(grey, threshold, sinks.bar_width, mark, progress, options.parallelism);
    return rows_result(threshold, scan, options, std::move(edge_pixels), doubts);
}

// The object's geometry, as marks when they are asked; it leaves the object's results
// either way, which are kept for every file of a batch until its end, unless the outline
// is to be kept.
MeasurementMarks take_object_marks(ObjectMeasurement &m, bool wanted, bool keep_outline) {
    MeasurementMarks marks;
    if (wanted) {
        marks.outline = m.left_edge;
        marks.outline.insert(marks.outline.end(), m.right_edge.rbegin(), m.right_edge.rend());
        if (m.found)
            marks.axis = AxisLine{m.axis_top, m.axis_bottom};
        marks.left_out = std::move(m.left_out_outlines);
    }
    if (!keep_outline) {
        m.left_edge = {};
        m.right_edge = {};
    }
    m.left_out_outlines = {};
    return marks;
}

// OpenCV makes its threads at its first parallel work, each with a stack of a few MiB,
// and keeps them. Under an address-space limit one that cannot be made ends the process
// from inside the thread library, so until they are made their room is part of what the
// object method needs there.
constexpr std::int64_t THREAD_ROOM = std::int64_t(8) << 20;

std::atomic<bool> opencv_threads_made{false};

std::int64_t object_method_needs(const GreyView &grey) {
    const std::int64_t work = object_memory(grey.width, grey.height);
    if (platform::address_space_left() < 0 || opencv_threads_made.load())
        return work;
    static const int processors = platform::usable_processors();
    return work + THREAD_ROOM * processors;
}

// available: the memory free, where it was known before the work started.
QString not_enough_memory(const GreyView &grey, std::optional<std::int64_t> available = {}) {
    const std::int64_t grey_bytes = std::int64_t(grey.width) * grey.height;
    QString text = QStringLiteral("not enough memory: the object method on a %1 x %2 picture "
                                  "needs about %3 MiB beside its %4 MiB of grey levels")
                       .arg(grey.width)
                       .arg(grey.height)
                       .arg(std::max<std::int64_t>(object_method_needs(grey) >> 20, 1))
                       .arg(grey_bytes >> 20);
    if (available)
        text += QStringLiteral(", %1 MiB are free").arg(*available >> 20);
    return text;
}

constexpr double LOOSE_FIT_PIXELS = 0.6;

// The real results of the camera model in place of those that assume a side-on view; when
// it cannot be fitted, none, and a warning that says why.
void apply_camera(Measurement &m, const ObjectMeasurement &found, int width, int height,
                  const MeasureOptions &options) {
    std::string failure;
    const std::optional<PerspectiveResults> seen =
        perspective_real_units(found, width, height, *options.camera, options.true_diameter,
                               options.pixels_per_unit, &failure, options.given_u95);
    // A camera far from where it stood can bend the fitted body inside out.
    const bool inside_out = seen && !(seen->real.height >= 0 && seen->real.volume >= 0);
    if (inside_out)
        failure = "the height or volume comes out below 0; are the camera's distance and pitch "
                  "right?";
    if (!seen || inside_out) {
        m.object_real.reset();
        m.warnings.push_back("the camera model does not fit: " + failure);
        return;
    }
    m.object_real = seen->real;
    m.fit_residual = seen->fit_residual;
    // With the camera where it was, the rendered pictures fit to 0.47 pixels at most.
    if (seen->fit_residual <= LOOSE_FIT_PIXELS) {
        std::erase_if(m.warnings, doubts_only_a_side_on_view);
        return;
    }
    m.warnings.push_back(
        QStringLiteral("the camera model fits the outline only to %1 pixels: are the "
                       "camera's distance and pitch right?")
            .arg(seen->fit_residual, 0, 'f', 1)
            .toStdString());
}

// The object method's real results for the true diameter, scale and camera of options.
void add_object_real_units(Measurement &m, const ObjectMeasurement &found, int width, int height,
                           const MeasureOptions &options) {
    m.object_real =
        object_real_units(found, options.true_diameter, options.pixels_per_unit, options.given_u95);
    m.fit_residual.reset();
    if (options.camera && m.object_real)
        apply_camera(m, found, width, height, options);
}

std::optional<Measurement> measure_by_object(const GreyView &grey, const MeasureOptions &options,
                                             QString *error) {
    ObjectOptions object_options;
    object_options.threshold = options.threshold;
    object_options.outlines_of_left_out = options.marks;
    object_options.light_curve = options.light_curve;
    const std::int64_t available = platform::available_memory();
    if (available >= 0 && object_method_needs(grey) > available) {
        *error = not_enough_memory(grey, available);
        return std::nullopt;
    }
    ObjectMeasurement found;
    try {
        found = measure_object(grey, object_options);
        opencv_threads_made.store(true);
    } catch (const std::bad_alloc &) {
        *error = not_enough_memory(grey);
        return std::nullopt;
    } catch (const std::exception &e) {
        // A thread that could not be made, for one: this picture fails.
        *error = QStringLiteral("the object method failed: %1").arg(e.what());
        return std::nullopt;
    }
    Measurement m;
    m.threshold = found.threshold;
    m.warnings = std::move(found.warnings);
    found.warnings = {};
    add_object_real_units(m, found, grey.width, grey.height, options);
    m.marks = take_object_marks(found, options.marks, options.keep_outline);
    m.object = std::move(found);
    return m;
}

} // namespace

bool Measurer::make_room(std::int64_t bytes, QString *error) {
    if (std::size_t(bytes) <= grey_room_)
        return true;
    grey_.reset();
    grey_room_ = 0;
    grey_.reset(new (std::nothrow) std::uint8_t[std::size_t(bytes)]);
    if (!grey_) {
        *error = QStringLiteral("out of memory for %1 MiB of grey levels").arg(bytes >> 20);
        return false;
    }
    grey_room_ = std::size_t(bytes);
    return true;
}

bool needs_every_grey_level(const MeasureOptions &options) {
    return !options.threshold || options.method == Method::Object;
}

std::optional<Measurement> Measurer::measure(const GreyView &grey, const MeasureOptions &options,
                                             QString *error, const RowSinks &sinks) {
    if (options.method == Method::Object)
        return measure_by_object(grey, options, error);
    return measure_rows(grey, options, sinks);
}

std::optional<Measurement> Measurer::measure_bands(int width, int height, int band_rows,
                                                   const GreyBands &bands,
                                                   const MeasureOptions &options, QString *error) {
    if (!needs_every_grey_level(options))
        return measure_band_by_band(width, height, band_rows, bands, options, error);
    if (!read_every_band(width, height, bands, error))
        return std::nullopt;
    return measure({grey_.get(), width, height, width}, options, error);
}

// The window's scan, fed a band of grey rows at a time: its edges and totals row by row
// from the top, so the results are those of the whole picture to the last digit.
std::optional<Measurement> Measurer::measure_band_by_band(int width, int height, int band_rows,
                                                          const GreyBands &bands,
                                                          const MeasureOptions &options,
                                                          QString *error) {
    const std::ptrdiff_t stride = width;
    if (!make_room(stride * band_rows, error))
        return std::nullopt;
    const int threshold = *options.threshold;
    std::vector<EdgePixel> edge_pixels;
    const MarkSink mark = mark_sink(options, {}, edge_pixels);
    ScanTotals totals;
    RowsDoubts doubts(width, height, threshold);
    for (int y = 0;;) {
        const int rows = bands(grey_.get(), stride, error);
        if (rows < 0)
            return std::nullopt;
        if (rows == 0)
            break;
        for (int r = 0; r < rows; ++r, ++y) {
            const std::uint8_t *row = grey_.get() + r * stride;
            const RowEdges edges = find_row_edges(row, width, threshold);
            doubts.add_row(y, edges, row);
            mark_and_add_row(totals, y, edges, width, mark);
        }
    }
    return rows_result(threshold, totals.result(), options, std::move(edge_pixels), doubts);
}

bool Measurer::read_every_band(int width, int height, const GreyBands &bands, QString *error) {
    const std::ptrdiff_t stride = width;
    const std::int64_t whole = std::int64_t(stride) * height;
    if (const std::int64_t available = platform::available_memory();
        available >= 0 && whole > available) {
        *error = QStringLiteral("not enough memory: the grey levels of a %1 x %2 picture take "
                                "%3 MiB, %4 MiB are free")
                     .arg(width)
                     .arg(height)
                     .arg(whole >> 20)
                     .arg(available >> 20);
        return false;
    }
    if (!make_room(whole, error))
        return false;
    for (int y = 0; y < height;) {
        const int rows = bands(grey_.get() + y * stride, stride, error);
        if (rows <= 0)
            return false;
        y += rows;
    }
    return bands(nullptr, stride, error) >= 0;
}

Measurement with_real_units(const Measurement &measured, int width, int height,
                            const MeasureOptions &options) {
    Measurement m = measured;
    m.marks = {};
    if (m.object) {
        add_object_real_units(m, *m.object, width, height, options);
        return m;
    }
    m.real.reset();
    if (options.true_diameter)
        m.real = to_real_units(m.pixels.diameter, m.pixels.height, m.pixels.volume,
                               *options.true_diameter);
    return m;
}

std::optional<Measurement> measure_grey(const GreyView &grey, const MeasureOptions &options,
                                        QString *error, const RowSinks &sinks) {
    return Measurer().measure(grey, options, error, sinks);
}

} // namespace kelvara
