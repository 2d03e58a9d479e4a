#pragma once
// A new shipment's identity, made of the values of a confirmed new-shipment dialog
// ("Nuova spedizione" on the launcher, "Esporta a nuova ..." in the shipment
// window): the same checks, in the same order, with each field's message.

#include <ctime>
#include <optional>
#include <string>

#include "shipment/shipment_identity.h"
#include "shipment/verdict.h"

namespace torvane {

// Refused with the first failing check, in this order, or accepted: destination
// and method present and fit to be folder names, total pieces not 0 (a negative
// total passes), product codes fit to stand in a file name.
Verdict CheckNewShipment(const ShipmentIdentity& id);

struct NewShipmentOutcome {
    std::optional<ShipmentIdentity> identity;  // set when the values were accepted
    std::string refusal;                       // why not, when identity is empty
};

// The identity of a new shipment: the dialog's values (its Values(), timestamp
// empty) with the timestamp of `when` (its DateTime()), after CheckNewShipment.
// A time that cannot be turned into a timestamp is refused with text::kInvalidDate.
NewShipmentOutcome NewShipmentFromValues(const ShipmentIdentity& values, std::time_t when);

}  // namespace torvane
