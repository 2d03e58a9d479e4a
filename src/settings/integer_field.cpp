/*
 * Scans typed text for a 32-bit integer with one shared reader of sign and digits, and two entry
 * points that differ in what they accept around the number.
 */
#include "settings/integer_field.h"

#include <limits>

namespace torvane {
namespace {

bool IsScanfSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Sign and digits from pos; pos is left after the last digit.
std::optional<std::int32_t> ReadSignedDigits(std::string_view text, std::size_t& pos) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t digitsStart = pos;
    std::int64_t value = 0;
    bool overflow = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Once the number is too large it stops growing, so a very long run of digits cannot
        // overflow the 64-bit value, while pos still moves past them.
        if (!overflow) {
            value = value * 10 + (text[pos] - '0');
            // The limit is one above the maximum because the sign is applied later: "-2147483648"
            // fits, while "2147483648" passes here and is refused by the range test below.
            if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
                overflow = true;
        }
        ++pos;
    }
    // No digits at all, as in "" or a lone "-".
    if (pos == digitsStart)
        return std::nullopt;
    if (negative)
        value = -value;
    if (overflow || value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> ReadLeadingInteger(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsScanfSpace(text[pos])) ++pos;
    return ReadSignedDigits(text, pos);
}

std::optional<std::int32_t> ReadWholeInteger(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const auto value = ReadSignedDigits(text, pos);
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // Text left over refuses the whole: in "3 4" the scan stops at the 4.
    if (pos != text.size())
        return std::nullopt;
    return value;
}

}  // namespace torvane
