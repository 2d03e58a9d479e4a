#pragma once
// The warehouse file "Magazzino.spd" in the work folder: the entries that belong to
// no shipment, in the line format of the shipment files. Entries reach it by
// appending (see list_transfer.h) and leave it through TakeFromWarehouse, which
// rewrites the file with the rows that stay.
//
// The order of the rows is the display order chosen by the warehouse dialog
// (alphabetical, without regard to case, in the user's locale): it sorts them
// itself, so nothing here sorts. The first rewrite stores that order in the file.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "shipment/shipment_files.h"

namespace torvane {

// The warehouse file and its backup, directly in the work folder.
std::filesystem::path WarehousePath(std::string_view workFolder);
std::filesystem::path WarehouseBackupPath(std::string_view workFolder);

// The warehouse's entries in file order; a missing or unreadable file gives none.
Entries LoadWarehouse(std::string_view workFolder);

// The same, telling a file that is there but cannot be read (nothing) from a
// missing one (no entries): rewriting after the first would empty the warehouse.
std::optional<Entries> ReadWarehouse(std::string_view workFolder);

// The same with the reason when nothing is given: the file is there but cannot be
// read, holds more than kMaxFileRows rows, or its rows do not fit in memory.
EntriesRead ReadWarehouseEntries(std::string_view workFolder);

// Rewrites "Magazzino.spd" with the rows, first to last, in one step; the first
// rewrite that finds no "Magazzino.bak" leaves the old content there. False when
// the file could not be written; it is then unchanged.
bool RewriteWarehouse(std::string_view workFolder, const Entries& rows);

struct WarehouseTake {
    bool written = true;  // false: the rewrite failed and nothing was taken
    Entries taken;        // the selected rows, top to bottom
    Entries remaining;    // the rows that stay, in display order
};

// "Importa": takes the selected rows (positions in rows, any order) out and
// rewrites the file with the rest, also when nothing is selected. When the
// rewrite fails, every row stays and the taken list is empty, so that no entry
// ends up both in the warehouse and in a shipment, or in neither.
WarehouseTake TakeFromWarehouse(std::string_view workFolder, const Entries& rows,
                                const std::vector<int>& selected);

}  // namespace torvane
