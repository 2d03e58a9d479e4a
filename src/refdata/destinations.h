#pragma once
// The destinations file: one destination per line, offered by the new-shipment
// dialog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace torvane {

inline constexpr std::string_view kDestinationsOpenError = "Errore apertura file destinazioni";

// The first field (delimiters ";", "," and LF) of every line, in file order, up
// to the first line that has no field. Lines are read in pieces of at most 98
// bytes, each giving a destination of its own. Nothing when the setting is empty
// or missing or the file cannot be read: the caller shows kDestinationsOpenError.
std::optional<std::vector<std::string>> LoadDestinations(const SettingsStore& store);
std::optional<std::vector<std::string>> LoadDestinations(std::string_view file);

}  // namespace torvane
