#include "warehouse/warehouse_file.h"

#include "common/file_io.h"
#include "shipment/entry_selection.h"

namespace torvane {

EntriesRead ReadWarehouseEntries(const WorkFolder& work) {
    return ReadEntriesBounded(work.Warehouse());
}

bool RewriteWarehouse(const WorkFolder& work, const Entries& rows) {
    return WriteFileAtomic(work.Warehouse(), EntriesToFileBytes(rows), work.WarehouseBackup());
}

WarehouseTake TakeFromWarehouse(const WorkFolder& work, const Entries& rows,
                                const std::vector<int>& selected) {
    SelectionSplit split = SplitSelection(rows, selected);
    WarehouseTake out;
    if (!RewriteWarehouse(work, split.remaining)) {
        out.written = false;
        out.remaining = rows;
        return out;
    }
    out.taken = std::move(split.moved);
    out.remaining = std::move(split.remaining);
    return out;
}

}  // namespace torvane
