#pragma once
// A shipment chosen as a file ("Apri spedizione", "Apri spedizione archiviata"):
// its identity read back from the file's folders and name, the descriptions looked
// up in the product archive.

#include <optional>
#include <string>
#include <string_view>

#include "shipment/shipment_identity.h"

namespace torvane {

class SettingsStore;

struct ShipmentFromFileOutcome {
    std::optional<ShipmentIdentity> identity;  // set when the file names a shipment
    bool archived = false;                     // as asked: the file is opened read-only
    std::string refusal;                       // why not, when identity is empty
};

// The identity of the shipment whose file is at `path` (absolute, native
// separators, UTF-8). Refused, in this order, with:
// - text::NotAShipmentName(file name): a name of two fields or fewer, or one
//   whose year-month folder (the first field's first four characters) could not
//   stand in the tree;
// - text::kInvalidDestination, text::kInvalidMethod: the folders two and one
//   levels above the file's folder cannot be folder names;
// - text::kInvalidCode1, text::kInvalidCode2: a code the product archive does not
//   hold (the second only when there is one).
// The identity decides where the shipment is written, so each part must stay in
// its place in the work folder tree. The archive is read at every call.
ShipmentFromFileOutcome ShipmentFromFile(std::string_view path, bool archived,
                                         const SettingsStore& settings);

}  // namespace torvane
