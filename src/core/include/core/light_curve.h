#pragma once

namespace kelvara {

// How a picture's grey levels encode light: the sRGB curve, the rule for 8-bit pictures,
// or light = (level / 255) ^ exponent, as a PNG's gAMA chunk or a colour profile tells
// it (1 over the chunk's gamma; 1 when the levels are light itself).
struct LightCurve {
    bool srgb = true;
    double exponent = 1;

    bool operator==(const LightCurve &) const = default;
};

} // namespace kelvara
