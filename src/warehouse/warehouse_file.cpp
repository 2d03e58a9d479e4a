#include "warehouse/warehouse_file.h"

#include "common/file_io.h"
#include "shipment/entry_selection.h"
#include "shipment/work_folder.h"

namespace torvane {

std::filesystem::path WarehousePath(std::string_view workFolder) {
    return WorkFolder(PathFromUtf8(workFolder)).Warehouse();
}

std::filesystem::path WarehouseBackupPath(std::string_view workFolder) {
    return WorkFolder(PathFromUtf8(workFolder)).WarehouseBackup();
}

Entries LoadWarehouse(std::string_view workFolder) {
    return LoadEntries(WarehousePath(workFolder));
}

std::optional<Entries> ReadWarehouse(std::string_view workFolder) {
    return ReadEntries(WarehousePath(workFolder));
}

EntriesRead ReadWarehouseEntries(std::string_view workFolder) {
    return ReadEntriesBounded(WarehousePath(workFolder));
}

bool RewriteWarehouse(std::string_view workFolder, const Entries& rows) {
    return WriteFileAtomic(WarehousePath(workFolder), EntriesToFileBytes(rows),
                           WarehouseBackupPath(workFolder));
}

WarehouseTake TakeFromWarehouse(std::string_view workFolder, const Entries& rows,
                                const std::vector<int>& selected) {
    SelectionSplit split = SplitSelection(rows, selected);
    WarehouseTake out;
    if (!RewriteWarehouse(workFolder, split.remaining)) {
        out.written = false;
        out.remaining = rows;
        return out;
    }
    out.taken = std::move(split.moved);
    out.remaining = std::move(split.remaining);
    return out;
}

}  // namespace torvane
