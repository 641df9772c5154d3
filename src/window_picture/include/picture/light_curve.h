#pragma once

// The light curve a decoded picture declares.

#include "core/light_curve.h"

#include <QColorSpace>

namespace kelvara {

// From a picture's colour space: linear or a gamma where it declares one, the sRGB curve
// for sRGB, for none and for any other curve.
LightCurve light_curve_of(const QColorSpace &space);

} // namespace kelvara
