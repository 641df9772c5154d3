// The Threshold group: the grey ramp and the slider under it.

#include "threshold.h"

#include "app/kelvara.h"
#include "core/rounding.h"
#include "widgets/appearance.h"
#include "widgets/data_frame.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include <cstring>

namespace kelvara {

namespace {

QString slider_style() {
    return QStringLiteral("QSlider { background: %1; } QSlider:hover { background: %2; }")
        .arg(CONTROL_BG, CONTROL_ACTIVE_BG);
}

QString threshold_tip(int value) {
    return QStringLiteral("Threshold: %1").arg(value);
}

// The slider shows no number of its own; its tooltip says the value, and while the user
// moves it, by mouse or key, the tip shows the new value above the handle.
void show_threshold_tip(QSlider *slider) {
    const int position = slider->sliderPosition();
    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), position,
                                                  slider->width());
    QToolTip::showText(slider->mapToGlobal(QPoint(x, 0)), threshold_tip(position), slider);
}

} // namespace

QImage make_threshold_ramp() {
    QImage ramp(GRADIENT_WIDTH, GRADIENT_HEIGHT, QImage::Format_Grayscale8);
    for (int y = 0; y < GRADIENT_HEIGHT; ++y) {
        uchar *line = ramp.scanLine(y);
        for (int i = 0; i < GRADIENT_WIDTH; ++i)
            line[i] = uchar(round_half_even_real(255.0 * i / (GRADIENT_WIDTH - 1)));
    }
    return ramp;
}

void Kelvara::build_threshold_group() {
    auto *threshold_frame = new DataFrame(this, QStringLiteral("Threshold"));
    threshold_frame->setObjectName(QStringLiteral("threshold_frame"));
    main_grid->addWidget(threshold_frame, 1, 0);
    threshold_frame->grid()->setRowStretch(1, 1);

    threshold_gradient_image = make_threshold_ramp();
    threshold_gradient_display = QPixmap::fromImage(threshold_gradient_image);
    auto *threshold_gradient = new QLabel(threshold_frame);
    threshold_gradient->setObjectName(QStringLiteral("threshold_gradient"));
    threshold_gradient->setPixmap(threshold_gradient_display);
    threshold_gradient->setAlignment(Qt::AlignCenter);
    threshold_frame->grid()->addWidget(threshold_gradient, 0, 0);

    auto *threshold_scale = new QSlider(Qt::Horizontal, threshold_frame);
    threshold_scale->setObjectName(QStringLiteral("threshold_scale"));
    threshold_scale->setRange(0, 255);
    threshold_scale->setSingleStep(1);
    threshold_scale->setFixedHeight(GRADIENT_HEIGHT);
    threshold_scale->setStyleSheet(slider_style());
    threshold_scale->setAccessibleName(QStringLiteral("Threshold"));
    threshold_frame->grid()->addWidget(threshold_scale, 1, 0);
    threshold_variable.bind(threshold_scale);
    connect(threshold_scale, &QSlider::valueChanged, this, &Kelvara::threshold_changed);
    connect(threshold_scale, &QSlider::valueChanged, threshold_scale,
            [threshold_scale](int value) { threshold_scale->setToolTip(threshold_tip(value)); });
    // Only the user's moves trigger an action; the program's own setValue does not.
    connect(threshold_scale, &QSlider::actionTriggered, threshold_scale,
            [threshold_scale] { show_threshold_tip(threshold_scale); });

    // Stored before the slider moves, so that the report of this move changes nothing:
    // the value fields that an invalidation would clear do not exist yet.
    threshold_value = START_THRESHOLD;
    threshold_variable.set(threshold_value);
    threshold_scale->setToolTip(threshold_tip(threshold_scale->value()));
}

void Kelvara::threshold_changed(int value) {
    if (value == threshold_value)
        return;
    threshold_value = value;
    model_.threshold_moved = true;
    measure_invalid();
}

} // namespace kelvara
