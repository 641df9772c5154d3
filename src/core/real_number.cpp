/*
 * Checks the text against the accepted grammar in one pass, then leaves the conversion to
 * std::from_chars, which ignores the locale. The pass keeps the runs of digits in a Shape, needed
 * again only when the conversion reports a number out of range. The sign is held apart and applied
 * last.
 */
#include "core/real_number.h"

#include <charconv>
#include <limits>

namespace kelvara {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Views into the caller's text, leading zeros included, so they must not outlive it.
struct Shape {
    std::string_view integer_digits;
    std::string_view fraction_digits;
    bool negative_exponent = false;
    std::string_view exponent_digits;
};

// The power of ten of the number's first significant digit, saturated; only its sign
// matters, to tell an overflow from an underflow.
long long leading_power(const Shape &shape) {
    constexpr long long LIMIT = 1'000'000'000LL;
    long long exponent = 0;
    // Capped after each digit, so that an exponent of any length cannot overflow.
    for (char c : shape.exponent_digits)
        exponent = std::min(LIMIT, exponent * 10 + (c - '0'));
    if (shape.negative_exponent)
        exponent = -exponent;
    // For 123e400 this gives 400 + 3 - 0 - 1 = 402.
    const auto first = shape.integer_digits.find_first_not_of('0');
    if (first != std::string_view::npos)
        return exponent + (long long)(shape.integer_digits.size() - first) - 1;
    // For 0.001e-400 this gives -400 - 2 - 1 = -403. Some digit must be other than 0, or the
    // search finds nothing; the caller tests that first.
    const auto fraction_first = shape.fraction_digits.find_first_not_of('0');
    return exponent - (long long)fraction_first - 1;
}

} // namespace

std::optional<double> parse_real_number(std::string_view text) {
    text = trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The conversion starts behind the sign because std::from_chars refuses a leading plus.
    const std::size_t number_start = i;
    Shape shape;
    auto digits_from = [&](std::size_t start) {
        while (i < text.size() && is_digit(text[i]))
            ++i;
        return text.substr(start, i - start);
    };
    shape.integer_digits = digits_from(i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        shape.fraction_digits = digits_from(i);
    }
    // Refuses a lone sign or point, while "5." and ".5" pass.
    if (shape.integer_digits.empty() && shape.fraction_digits.empty())
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            shape.negative_exponent = text[i] == '-';
            ++i;
        }
        shape.exponent_digits = digits_from(i);
        if (shape.exponent_digits.empty())
            return std::nullopt;
    }
    // The pass stops at the first character that does not fit, such as the comma of "1,5" or the x
    // of "0x10", and whatever is left refuses the text.
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    const char *first = text.data() + number_start;
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The same error stands for too large and too small, and value is left untouched, so the
    // leading power decides: 1e400 becomes the largest double, 1e-400 becomes 0.
    if (error == std::errc::result_out_of_range) {
        const bool zero = shape.integer_digits.find_first_not_of('0') == std::string_view::npos &&
                          shape.fraction_digits.find_first_not_of('0') == std::string_view::npos;
        value = !zero && leading_power(shape) >= 0 ? std::numeric_limits<double>::max() : 0.0;
    } else if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace kelvara
