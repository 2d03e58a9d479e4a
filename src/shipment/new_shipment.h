#pragma once
// The checks made on the values of a confirmed new-shipment dialog before a
// shipment is made of them.

#include "shipment/shipment_identity.h"
#include "shipment/verdict.h"

namespace torvane {

// Refused with the first failing check, in this order, or accepted: destination
// and method present and fit to be folder names, total pieces not 0 (a negative
// total passes), product codes fit to stand in a file name.
Verdict CheckNewShipment(const ShipmentIdentity& id);

}  // namespace torvane
