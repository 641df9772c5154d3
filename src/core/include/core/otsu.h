#pragma once

#include "core/scan.h"

#include <array>
#include <cstdint>

namespace kelvara {

std::array<std::uint64_t, 256> grey_histogram(const GreyView &grey);

// Otsu's threshold in this program's sense: the levels below it are dark. It splits
// the histogram where the variance between the two classes is greatest (the first
// such split on a tie); a picture of a single level gives that level, so nothing in
// it is dark.
int otsu_threshold(const std::array<std::uint64_t, 256> &histogram);

} // namespace kelvara
