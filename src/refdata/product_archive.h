#pragma once
// The product archive: a delimited text file of product codes and descriptions,
// read afresh at every lookup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_store.h"

namespace torvane {

// The description of the first product line whose code field equals the code
// (exactly, case counting, the field taken without the LF that ends its line), or
// nothing when the code is not found or the archive cannot be read (a missing
// file, anything but a regular file, no memory). The description may be empty;
// as the last field of a line it keeps its LF. The archive is read in pieces of at
// most 199 bytes, each cut into fields on its own, up to the first match and no
// further. An empty separator makes the whole piece the piece's only field.
//
// The lines that cannot match (those without the code's bytes) are passed over
// at the speed of a plain scan of the bytes; the rule above decides the rest.
std::optional<std::string> LookupProduct(const SettingsStore& store, std::string_view code);
std::optional<std::string> LookupProduct(const Settings& settings, std::string_view code);

// The largest archive a lookup reads: a larger one (a wrong file named in the
// settings, a dump of some other system) would hold the dialog for minutes.
inline constexpr std::uint64_t kMaxProductArchiveBytes = 256ull << 20;

struct ProductLookup {
    std::optional<std::string> description;  // found, with its description
    bool archiveTooLarge = false;            // the archive was not read: over the limit
};

// LookupProduct, telling an archive over kMaxProductArchiveBytes apart.
ProductLookup FindProduct(const Settings& settings, std::string_view code);

}  // namespace torvane
