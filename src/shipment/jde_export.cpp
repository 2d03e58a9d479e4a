/*
 * Builds the clipboard text from a shipment's entries, collects the doubts to confirm before it is
 * copied, and passes the shipment's base path on for archiving.
 */
#include "shipment/jde_export.h"

#include "common/texts.h"

namespace torvane {

// The clipboard carries the lines exactly as a shipment file holds them.
std::string JdeClipboardText(const Entries& entries) {
    return EntriesToFileBytes(entries);
}

std::string JdeClipboardBlock(const Entries& entries) {
    std::string block = JdeClipboardText(entries);
    // The NUL counts in the string's size: entries "AB" and "C" give 4 + 3 bytes, then 1, so 8.
    block.push_back('\0');
    return block;
}

std::vector<std::string> JdeExportQuestions(const Entries& entries, std::int32_t total,
                                            bool hasSecondProduct) {
    std::vector<std::string> questions;
    // Too many entries ask just as too few do: 9 or 11 against a total of 10.
    if (static_cast<long long>(entries.size()) != total) {
        questions.push_back(text::IncompleteShipmentQuestion(entries.size(), total));
    }
    if (hasSecondProduct) {
        for (const auto& e : entries) {
            // The loop does not stop at the first hit, so three entries without a TAB add three
            // questions.
            if (e.find('\t') == std::string::npos) {
                questions.push_back(text::IncompleteSecondColumnQuestion(e));
            }
        }
    }
    return questions;
}

bool ArchiveExportedShipment(const WorkFolder& folder, const ShipmentIdentity& id) {
    return ArchiveShipment(ShipmentBase(folder, id));
}

}  // namespace torvane
