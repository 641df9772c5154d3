/*
 * Maps a colour space to a light curve: linear becomes gamma 1, a finite gamma above 0 is kept,
 * and all else gets the default LightCurve.
 */
#include "picture/light_curve.h"

#include <cmath>

namespace kelvara {

LightCurve light_curve_of(const QColorSpace &space) {
    if (!space.isValid())
        return {};
    switch (space.transferFunction()) {
    case QColorSpace::TransferFunction::Linear:
        return {false, 1};
    case QColorSpace::TransferFunction::Gamma:
        if (const double gamma = space.gamma(); std::isfinite(gamma) && gamma > 0)
            return {false, gamma};
        return {};
    default:
        return {};
    }
}

} // namespace kelvara
