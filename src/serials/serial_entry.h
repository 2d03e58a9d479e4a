#pragma once
// The form of a serial and its place among a shipment's entries: the checks a
// submitted serial passes before the registry is asked (see SubmitSerial in
// shipment/open_shipment.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Ten bytes, each an ASCII digit or upper-case letter (Windows-1252 text).
bool IsWellFormedSerial(std::string_view bytes);

// Index of the first entry that begins with the text, compared without regard to
// ASCII case, or -1.
std::ptrdiff_t FindEntryWithPrefix(const std::vector<std::string>& entries,
                                   std::string_view prefix);

// Index of the first entry that can take a second column (empty or without a
// TAB), or -1.
std::ptrdiff_t FindEntryWithoutSecondColumn(const std::vector<std::string>& entries);

}  // namespace torvane
