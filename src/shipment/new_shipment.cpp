#include "shipment/new_shipment.h"

#include <stdexcept>

#include "common/texts.h"

namespace torvane {

std::optional<std::string_view> CheckNewShipment(const ShipmentIdentity& values) {
    if (!IsValidFolderComponent(values.destination))
        return text::kInvalidDestination;
    if (!IsValidFolderComponent(values.method))
        return text::kInvalidMethod;
    if (values.total == 0)
        return text::kInvalidTotal;
    if (!IsValidNameComponent(values.code1))
        return text::kInvalidCode1;
    if (!IsValidNameComponent(values.code2))
        return text::kInvalidCode2;
    return std::nullopt;
}

NewShipmentOutcome NewShipmentFromValues(const ShipmentIdentity& values, std::time_t when) {
    NewShipmentOutcome out;
    if (const auto refusal = CheckNewShipment(values)) {
        out.refusal = *refusal;
        return out;
    }
    ShipmentIdentity id = values;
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
