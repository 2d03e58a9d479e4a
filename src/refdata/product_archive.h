#pragma once
// The product archive: a delimited text file of product codes and descriptions,
// read afresh at every lookup.

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_store.h"

namespace torvane {

// The description of the first product line whose code field equals the code
// (exactly, case counting), or nothing when the code is not found or the archive
// cannot be read. The description may be empty; the last field of a line keeps its
// LF. The archive is read in pieces of at most 199 bytes, each cut into fields on
// its own. An empty separator makes the whole piece the piece's only field.
std::optional<std::string> LookupProduct(const SettingsStore& store, std::string_view code);
std::optional<std::string> LookupProduct(const Settings& settings, std::string_view code);

}  // namespace torvane
