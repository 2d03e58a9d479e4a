/*
 * Checks a serial's form and searches a shipment's entries front to back, keeping no state, so a
 * returned index holds only until the vector changes.
 */
#include "serials/serial_entry.h"

#include "serials/serial_index.h"

namespace torvane {

namespace {
char AsciiLower(char c) {
    // Bytes above 127 pass through unchanged, whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool IsWellFormedSerial(std::string_view bytes) {
    if (bytes.size() != kSerialLength)
        return false;
    for (char c : bytes) {
        // Lower case is refused, not folded, because the index compares bytes exactly.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

std::ptrdiff_t FindEntryWithPrefix(const std::vector<std::string>& entries,
                                   std::string_view prefix) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        // Keeps e[k] in range below; an empty prefix matches entry 0.
        if (e.size() < prefix.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < prefix.size() && same; ++k) {
            same = AsciiLower(e[k]) == AsciiLower(prefix[k]);
        }
        if (same)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t FindEntryWithoutSecondColumn(const std::vector<std::string>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A trailing TAB counts as a second column: {"A\t", "", "B"} gives 1.
        if (entries[i].find('\t') == std::string::npos)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace torvane
