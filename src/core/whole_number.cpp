#include "core/whole_number.h"

#include "core/rounding.h"

#include <charconv>
#include <cmath>

namespace kelvara {

namespace {

// The decimals of a degree that RESULT_DIGITS significant digits of 360 leave.
constexpr int ANGLE_DECIMALS = RESULT_DIGITS - 3;

// The double nearest to the decimal that to_chars() writes of value in that format.
double read_back(double value, std::chars_format format, int precision) {
    char digits[400];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, format, precision);
    double rounded = value;
    std::from_chars(digits, written.ptr, rounded);
    return rounded;
}

// A rounded result: shortest, and 0 without a sign.
QString rounded_text(double rounded) {
    return shortest_number_text(rounded == 0 ? 0.0 : rounded);
}

} // namespace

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

QString result_number_text(double value) {
    if (!std::isfinite(value))
        return shortest_number_text(value);
    return rounded_text(read_back(value, std::chars_format::scientific, RESULT_DIGITS - 1));
}

QString angle_number_text(double degrees) {
    if (!std::isfinite(degrees) || std::abs(degrees) >= 1e6)
        return result_number_text(degrees);
    return rounded_text(read_back(degrees, std::chars_format::fixed, ANGLE_DECIMALS));
}

} // namespace kelvara
