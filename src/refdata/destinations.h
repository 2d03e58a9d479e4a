#pragma once
// The destinations file: one destination per line, offered by the new-shipment
// dialog.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace torvane {

// No list holds more destinations than this: a longer file is read only so far
// (and the dialog says so with text::kDestinationsCut).
inline constexpr std::size_t kMaxDestinations = 10000;

struct DestinationList {
    std::vector<std::string> names;
    bool cut = false;  // the file held more than kMaxDestinations: the rest was not read
};

// The first field (delimiters ";", "," and LF) of every line, in file order, up
// to the first line that has no field, and no more than kMaxDestinations of them.
// Lines are read in pieces of at most 98 bytes, each giving a destination of its
// own; a read error ends the list like the end of the file. Nothing when the
// setting is empty or missing, the file cannot be opened or is not a regular file
// (a pipe or a device), or there is no memory for the list: the caller shows
// text::kDestinationsOpenError.
std::optional<DestinationList> LoadDestinations(const SettingsStore& store);
std::optional<DestinationList> LoadDestinations(std::string_view file);

}  // namespace torvane
