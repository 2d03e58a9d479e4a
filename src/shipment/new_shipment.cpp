#include "shipment/new_shipment.h"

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

}  // namespace torvane
