#pragma once
// The warehouse file "Magazzino.spd" in the work folder (WorkFolder::Warehouse):
// the entries that belong to no shipment, in the line format of the shipment files. Entries reach
// it by appending (see list_transfer.h) and leave it by "Importa", which rewrites the file with the
// rows that stay once the shipment holds the rows taken.
//
// The order of the rows is the display order chosen by the warehouse dialog
// (alphabetical, without regard to case, in the user's locale): it sorts them
// itself, so nothing here sorts. The first rewrite stores that order in the file.

#include <vector>

#include "shipment/shipment_files.h"
#include "workfolder/work_folder.h"

namespace torvane {

// The warehouse's entries in file order, or the reason there are none to show:
// the file is there but cannot be read, holds more than kMaxFileRows rows, or its
// rows do not fit in memory. A missing file holds no entries.
EntriesRead ReadWarehouseEntries(const WorkFolder& work);

// Rewrites "Magazzino.spd" with the rows, first to last, in one step; the first
// rewrite that finds no "Magazzino.bak" leaves the old content there. False when
// the file could not be written; it is then unchanged.
bool RewriteWarehouse(const WorkFolder& work, const Entries& rows);

struct WarehouseTake {
    Entries taken;      // the chosen rows, top to bottom
    Entries remaining;  // the rows that stay, in display order
};

// "Importa": the selected rows (positions in rows, any order) and the rest. Nothing
// is written here: the shipment receives the rows first, then the warehouse is
// rewritten with the rest (ImportFromWarehouse in list_transfer.h), so that no
// cut leaves a row in neither file.
WarehouseTake SplitWarehouse(const Entries& rows, const std::vector<int>& selected);

// "Importa" where other desks may have changed the file since it was shown: rows
// are the warehouse's rows read again now (under the warehouse's range), in
// display order; wanted are the rows chosen. Takes one row for each wanted row
// that rows still hold (equal rows are counted), as SplitWarehouse does; the
// wanted rows no longer there (another desk took them) are not taken and are
// added to missing.
WarehouseTake SplitWantedRows(const Entries& rows, const Entries& wanted, Entries& missing);

}  // namespace torvane
