#pragma once
// Reading a number typed into a dialog field. Both dialogs refuse a text that is
// not a number with text::kNotAnInteger and put the focus back on the field.

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvane {

// Read the way scanf("%d") reads: white space skipped, an optional sign, then
// decimal digits up to the first other character (" 12abc" is 12). Nothing when
// no digit follows, or when the number does not fit in 32 bits.
std::optional<std::int32_t> ReadLeadingInteger(std::string_view text);

// The whole text must be one decimal number, with an optional sign and spaces or
// tabs before and after it (" 3 " is 3, "3abc" and "" are refused). Nothing when
// it is not, or when the number does not fit in 32 bits.
std::optional<std::int32_t> ReadWholeInteger(std::string_view text);

}  // namespace torvane
