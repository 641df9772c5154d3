#pragma once

#include <optional>
#include <string_view>

namespace kelvara {

// Reads a decimal number: optional sign, digits with at most one ".", at least one
// digit, and an optional exponent ("e" or "E", optional sign, digits), with white
// space around it ignored. The point is "." whatever the locale; hexadecimal, names
// of infinity or not-a-number, commas and blanks inside are refused. A number beyond
// the range of a double is read as the largest double of its sign, one too small for
// it as 0.
std::optional<double> parse_real_number(std::string_view text);

} // namespace kelvara
