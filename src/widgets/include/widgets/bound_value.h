#pragma once

#include <QAbstractSlider>
#include <QPointer>

#include "core/rounding.h"

namespace kelvara {

// A real number bound to a slider: writing it moves the slider to the nearest
// position, and the slider's moves are written back into it.
class BoundValue {
public:
    void bind(QAbstractSlider *slider) {
        slider_ = slider;
        QObject::connect(slider, &QAbstractSlider::valueChanged, slider,
                         [this](int position) { value_ = position; });
    }

    double get() const { return value_; }

    void set(double value) {
        value_ = value;
        if (slider_)
            slider_->setValue(int(round_half_even_real(value)));
    }

private:
    double value_ = 0;
    QPointer<QAbstractSlider> slider_;
};

} // namespace kelvara
