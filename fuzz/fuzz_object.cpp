// The object method on whatever grey picture the fuzzer makes up: the first two bytes
// give the width and a threshold (none when 0), the rest are the grey levels row after
// row. Whatever it is given, the method must answer with sizes that are numbers and
// never below 0.

#include "object/object_measure.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool holds, const char *what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz_object: %s\n", what);
    std::abort();
}

bool is_size(double value) {
    return std::isfinite(value) && value >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const int width = 1 + data[0];
    const int height = int((size - 2) / std::size_t(width));
    if (height == 0)
        return 0;
    kelvara::ObjectOptions options;
    if (data[1] != 0)
        options.threshold = data[1];
    options.outlines_of_left_out = true;
    const kelvara::GreyView grey{data + 2, width, height, width};
    const kelvara::ObjectMeasurement m = kelvara::measure_object(grey, options);
    for (const double value : {m.diameter, m.height, m.volume, m.area})
        require(is_size(value), "a size that is no number or below 0");
    require(std::isfinite(m.tilt_degrees), "a tilt that is no number");
    require(m.found || (m.diameter == 0 && m.volume == 0), "a size for nothing found");
    require(m.volume > 0 || !m.warnings.empty(), "zeros without a warning");
    return 0;
}
