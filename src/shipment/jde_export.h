#pragma once
// The text handed to JDE through the clipboard, and the questions asked before it
// is copied. Each entry becomes one line of Windows-1252 text ending in CR LF; a
// two-column entry keeps its TAB, so JDE receives a table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "workfolder/work_folder.h"

namespace torvane {

// Every entry in list order, in Windows-1252, each followed by CR LF.
std::string JdeClipboardText(const Entries& entries);

// The same text ended by a NUL, as the block handed to the clipboard holds it:
// the sum of (entry bytes + 2) plus 1.
std::string JdeClipboardBlock(const Entries& entries);

// The questions to ask before copying, in order; the export stops at the first
// No. First the completeness question when the count differs from the total;
// then, for a two-product shipment, one question for every entry that is empty
// or has no TAB (a TAB with nothing after it passes).
std::vector<std::string> JdeExportQuestions(const Entries& entries, std::int32_t total,
                                            bool hasSecondProduct);

// Archives the exported shipment: base.spd becomes base.spx. False when there was
// no .spd to rename or a .spx of that name exists; the caller goes on all the same.
bool ArchiveExportedShipment(const WorkFolder& folder, const ShipmentIdentity& id);

}  // namespace torvane
