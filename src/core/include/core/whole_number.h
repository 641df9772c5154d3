#pragma once

#include <QString>

namespace kelvara {

// The significant digits kept of a computed result. A double holds 15 to 17 of them,
// and the last carry the rounding of each step of the computation: 12.7 / 9 * 9 is
// 12.700000000000001. At 15 every decimal typed with up to 15 digits comes back as typed.
constexpr int RESULT_DIGITS = 15;

// A real result as the window shows it: the whole number nearest to value, ties to
// even, with every digit and no exponent; "inf" for a result beyond the range of a
// double.
QString whole_number_text(double value);

// The shortest decimal that reads back to the same double, so that nothing is lost on
// the way; "inf" beyond the range of a double.
QString shortest_number_text(double value);

// A computed result: value rounded to RESULT_DIGITS significant digits, then the
// shortest decimal that reads back to that double. "inf" beyond the range of a double;
// a value that rounds to 0 has no sign.
QString result_number_text(double value);

// An angle in degrees, rounded as a full turn is to RESULT_DIGITS significant digits,
// to 12 decimals, then shortest: the rounding of a search about 0 shows as 0.
QString angle_number_text(double degrees);

} // namespace kelvara
