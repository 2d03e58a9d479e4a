/*
 * Judges the values of a new shipment, stopping at the first that fails, and turns accepted ones
 * into an identity by stamping a copy with the time.
 */
#include "shipment/new_shipment.h"

#include <stdexcept>

#include "common/texts.h"

namespace torvane {

Verdict CheckNewShipment(const ShipmentIdentity& id) {
    if (!IsValidFolderComponent(id.destination))
        return Verdict::Refuse(std::string(text::kInvalidDestination));
    if (!IsValidFolderComponent(id.method))
        return Verdict::Refuse(std::string(text::kInvalidMethod));
    if (id.total == 0)
        return Verdict::Refuse(std::string(text::kInvalidTotal));
    if (!IsValidNameComponent(id.code1))
        return Verdict::Refuse(std::string(text::kInvalidCode1));
    if (!IsValidNameComponent(id.code2))
        return Verdict::Refuse(std::string(text::kInvalidCode2));
    return Verdict::Accept();
}

NewShipmentOutcome NewShipmentFromValues(const ShipmentIdentity& values, std::time_t when) {
    NewShipmentOutcome out;
    if (const Verdict check = CheckNewShipment(values); !check.accepted) {
        out.refusal = check.reason;
        return out;
    }
    ShipmentIdentity id = values;
    // FormatTimestamp throws invalid_argument for a time it cannot express. Catching it here turns
    // that into a refusal, and identity is set only past this point, so a refused outcome carries
    // none.
    try {
        id.timestamp = FormatTimestamp(when);
    } catch (const std::invalid_argument&) {
        out.refusal = text::kInvalidDate;
        return out;
    }
    out.identity = std::move(id);
    return out;
}

}  // namespace torvane
