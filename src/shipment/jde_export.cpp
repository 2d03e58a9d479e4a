#include "shipment/jde_export.h"

namespace torvane {

// The clipboard carries the lines exactly as a shipment file holds them.
std::string JdeClipboardText(const Entries& entries) {
    return EntriesToFileBytes(entries);
}

std::string JdeClipboardBlock(const Entries& entries) {
    std::string block = JdeClipboardText(entries);
    block.push_back('\0');
    return block;
}

std::vector<std::string> JdeExportQuestions(const Entries& entries, std::int32_t total,
                                            bool hasSecondProduct) {
    std::vector<std::string> questions;
    if (static_cast<long long>(entries.size()) != total) {
        questions.push_back("Spedizione incompleta: " + std::to_string(entries.size()) + " di " +
                            std::to_string(total) + " elementi\nConferma ?");
    }
    if (hasSecondProduct) {
        for (const auto& e : entries) {
            if (e.find('\t') == std::string::npos) {
                questions.push_back("Seconda colonna incompleta " + e + "\nContinuare ?");
            }
        }
    }
    return questions;
}

std::string JdeExportedMessage(std::size_t count, std::int32_t total) {
    return "Esportati a JDE " + std::to_string(count) + " di " + std::to_string(total) +
           " elementi";
}

bool ArchiveExportedShipment(std::string_view workFolder, const ShipmentIdentity& id) {
    return ArchiveShipment(BuildShipmentPath(workFolder, id));
}

}  // namespace torvane
