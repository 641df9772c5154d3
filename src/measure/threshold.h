#pragma once

#include <QImage>

namespace kelvara {

// The grey ramp above the threshold slider: GRADIENT_WIDTH x GRADIENT_HEIGHT, column i
// at the level 255 i / (GRADIENT_WIDTH - 1), rounded.
QImage make_threshold_ramp();

} // namespace kelvara
