#pragma once

#include <QString>

namespace kelvara {

// A real result as the window shows it: the whole number nearest to value, ties to
// even, with every digit and no exponent; "inf" for a result beyond the range of a
// double.
QString whole_number_text(double value);

// The shortest decimal that reads back to the same double, so that nothing is lost on
// the way; "inf" beyond the range of a double.
QString shortest_number_text(double value);

} // namespace kelvara
