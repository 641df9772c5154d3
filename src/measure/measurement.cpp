// The work of the Measure button.

#include "app/kelvara.h"

#include "analysis/measurement.h"
#include "picture/grey_copy.h"
#include "picture/light_curve.h"
#include "widgets/appearance.h"
#include "widgets/progress_bar.h"
#include "widgets/value_fields.h"

#include <QDebug>
#include <QGridLayout>
#include <QPushButton>

namespace kelvara {

namespace {

// The Measure button's place in the grid, which the progress bar takes while a scan runs.
class ButtonPlace {
public:
    ButtonPlace(QGridLayout &grid, QPushButton &button)
        : grid_(grid)
        , button_(button)
        // Hiding the button hands its focus on to the next field; it is given back below.
        , had_focus_(button.hasFocus()) {
        grid.getItemPosition(grid.indexOf(&button), &row_, &column_, &row_span_, &column_span_);
        grid.removeWidget(&button);
        button.hide();
    }

    void take(QWidget *progress_canvas) {
        grid_.addWidget(progress_canvas, row_, column_, Qt::AlignCenter);
    }

    void give_back(QWidget *progress_canvas) {
        grid_.removeWidget(progress_canvas);
        delete progress_canvas;
        grid_.addWidget(&button_, row_, column_, row_span_, column_span_);
        button_.show();
        if (had_focus_)
            button_.setFocus(Qt::OtherFocusReason);
    }

private:
    QGridLayout &grid_;
    QPushButton &button_;
    const bool had_focus_;
    int row_ = 0;
    int column_ = 0;
    int row_span_ = 0;
    int column_span_ = 0;
};

} // namespace

void Kelvara::measure() {
    if (image.isNull()) {
        report_failure(QStringLiteral("Kelvara: cannot measure: no picture is loaded"));
        return;
    }
    measure_invalid();
    if (!make_grey_image())
        return;
    if (model_.method == Method::Object)
        measure_by_object();
    else
        measure_by_rows();
}

// The grey copy is kept from the first Measure after a load.
bool Kelvara::make_grey_image() {
    if (!grey_image.isNull())
        return true;
    QString error;
    grey_image = make_grey_copy(image, &error, Parallelism::every_core());
    if (grey_image.isNull()) {
        report_failure(QStringLiteral("Kelvara: cannot measure: no grey copy: %1").arg(error));
        return false;
    }
    return true;
}

void Kelvara::measure_by_rows() {
    MarkOverlay &draw = *highlight_image;

    ButtonPlace place(*main_grid, *measure_button);
    auto *progress_canvas = new ProgressBar(this);
    place.take(progress_canvas);
    show_progress_now(progress_canvas);

    const MeasureOptions options = measure_options(false);
    const RowSinks sinks{[&](int x, int y) { highlight(draw, x, y); },
                         [&](int width) { progress_canvas->set_value(width); }, PROGRESS_WIDTH};
    QString error;
    const std::optional<Measurement> result =
        measure_grey(grey_view(grey_image), options, &error, sinks);

    place.give_back(progress_canvas);
    if (!result) {
        report_failure(QStringLiteral("Kelvara: cannot measure: %1").arg(error));
        return;
    }
    measured = std::move(result);
    update_results();
    set_highlight();
    // Diameter last: its watcher reads this measurement's Height and Volume.
    height_pixels->set(measured->pixels.height);
    volume_pixels->set(measured->pixels.volume);
    diameter_pixels->set(measured->pixels.diameter);
    refresh_status();
}

MeasureOptions Kelvara::measure_options(bool real_units) const {
    MeasureOptions options;
    options.method = model_.method;
    options.threshold = threshold_value;
    options.parallelism = Parallelism::every_core();
    if (model_.method == Method::Object) {
        // Until the slider moves, the method's own threshold on the evened picture.
        if (!model_.threshold_moved)
            options.threshold.reset();
        options.marks = true;
        options.keep_outline = true;
        options.light_curve = light_curve_of(image.colorSpace());
    }
    if (!real_units)
        return options;
    if (diameter_units_value > 0)
        options.true_diameter = diameter_units_value;
    if (model_.method == Method::Object)
        options.camera = model_.camera;
    return options;
}

void Kelvara::update_results() {
    if (!measured) {
        model_.results.reset();
        return;
    }
    model_.results =
        with_real_units(*measured, image.width(), image.height(), measure_options(true));
    // A camera typed that cannot be used gives no real results, not those of no camera.
    if (model_.results->object && !model_.camera_problem.isEmpty())
        model_.results->object_real.reset();
}

void Kelvara::show_progress_now(QWidget *progress_canvas) {
    main_grid->activate();
    progress_canvas->show();
    // Painted straight away rather than queued: the scan does not return to the event
    // loop until it is over.
    repaint(progress_canvas->geometry()
                .adjusted(-WIDE_PADDING, -WIDE_PADDING, WIDE_PADDING, WIDE_PADDING)
                .united(measure_button->geometry()));
}

void Kelvara::highlight(MarkOverlay &draw, int x, int y) {
    draw.fill_rect(MarkOverlay::mark_square(x, y));
}

} // namespace kelvara
