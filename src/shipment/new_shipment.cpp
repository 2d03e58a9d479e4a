#include "shipment/new_shipment.h"

namespace torvane {

std::string CheckNewShipment(const ShipmentIdentity& id) {
    if (!IsValidFolderComponent(id.destination))
        return "Destinazione non valida";
    if (!IsValidFolderComponent(id.method))
        return "Metodo non valido";
    if (id.total == 0)
        return "Numero articoli non valido";
    if (!IsValidNameComponent(id.code1))
        return "Codice prodotto 1 non valido";
    if (!IsValidNameComponent(id.code2))
        return "Codice prodotto 2 non valido";
    return {};
}

}  // namespace torvane
