// The work of the Measure button.

#include "app/kelvara.h"

#include "app/appearance.h"
#include "picture/grey_copy.h"
#include "measure/progress_bar.h"
#include "core/scan.h"
#include "widgets/value_fields.h"

#include <QDebug>
#include <QGridLayout>
#include <QPushButton>

namespace kelvara {

void Kelvara::measure() {
    if (image.isNull())
        return;
    measure_invalid();
    if (grey_image.isNull()) {
        QString error;
        grey_image = make_grey_copy(image, &error, Parallelism::every_core());
        if (grey_image.isNull()) {
            qWarning().noquote()
                << QStringLiteral("Kelvara: cannot measure: no grey copy: %1").arg(error);
            return;
        }
    }
    MarkOverlay &draw = *highlight_image;

    int row = 0, column = 0, row_span = 0, column_span = 0;
    main_grid->getItemPosition(main_grid->indexOf(measure_button), &row, &column, &row_span,
                               &column_span);
    // Hiding the button hands its focus on to the next field; it is given back below.
    const bool had_focus = measure_button->hasFocus();
    main_grid->removeWidget(measure_button);
    measure_button->hide();
    auto *progress_canvas = new ProgressBar(this);
    main_grid->addWidget(progress_canvas, row, column, Qt::AlignCenter);
    show_progress_now(progress_canvas);

    const ScanResult result = scan_silhouette(
        grey_view(grey_image), threshold_value, PROGRESS_WIDTH,
        [&](int x, int y) { highlight(draw, x, y); },
        [&](int width) { progress_canvas->set_value(width); }, Parallelism::every_core());

    main_grid->removeWidget(progress_canvas);
    delete progress_canvas;
    main_grid->addWidget(measure_button, row, column, row_span, column_span);
    measure_button->show();
    if (had_focus)
        measure_button->setFocus(Qt::OtherFocusReason);
    set_highlight();
    // Diameter last: its watcher reads this measurement's Height and Volume.
    height_pixels->set(result.height);
    volume_pixels->set(result.volume);
    diameter_pixels->set(result.diameter);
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
