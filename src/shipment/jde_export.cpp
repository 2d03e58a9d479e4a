#include "shipment/jde_export.h"

#include "common/codepage.h"

namespace torvane {

std::string JdeClipboardText(const Entries& entries) {
    std::string text;
    for (const auto& e : entries) {
        text += Utf8ToCp1252(e);
        text += "\r\n";
    }
    return text;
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
