#include "core/whole_number.h"

#include "core/rounding.h"

#include <charconv>
#include <cmath>

namespace kelvara {

QString whole_number_text(double value) {
    const double rounded = round_half_even_real(value);
    if (!std::isfinite(rounded))
        return QStringLiteral("inf");
    char digits[400];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, 0);
    return QString::fromLatin1(digits, result.ptr - digits);
}

QString shortest_number_text(double value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return QString::fromLatin1(digits, result.ptr - digits);
}

} // namespace kelvara
