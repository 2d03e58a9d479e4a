#pragma once
// The checks made on the values of a confirmed new-shipment dialog before a
// shipment is made of them.

#include <string>
#include <string_view>

#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

namespace torvane {

// The refusal message, in the order the checks are made, or an empty text when
// the identity may be used: destination and method present and fit to be folder
// names, total pieces not 0 (a negative total passes), product codes fit to stand
// in a file name.
std::string CheckNewShipment(const ShipmentIdentity& id);

// Shown when the chosen date cannot be turned into a timestamp.
inline constexpr std::string_view kInvalidDateMessage = "Data della spedizione non valida";

}  // namespace torvane
