/*
 * Reads, rewrites and splits the warehouse rows. The splits work on rows in memory and write
 * nothing; choosing by text is first turned into choosing by position, so both kinds end in the
 * same split.
 */
#include "warehouse/warehouse_file.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_io.h"
#include "shipment/entry_selection.h"

namespace torvane {

EntriesRead ReadWarehouseEntries(const WorkFolder& work) {
    return ReadEntriesBounded(work.Warehouse());
}

bool RewriteWarehouse(const WorkFolder& work, const Entries& rows) {
    return WriteFileAtomic(work.Warehouse(), EntriesToFileBytes(rows), work.WarehouseBackup());
}

WarehouseTake SplitWarehouse(const Entries& rows, const std::vector<int>& selected) {
    SelectionSplit split = SplitSelection(rows, selected);
    WarehouseTake out;
    out.taken = std::move(split.moved);
    out.remaining = std::move(split.remaining);
    return out;
}

WarehouseTake SplitWantedRows(const Entries& rows, const Entries& wanted, Entries& missing) {
    // Where each row stands, equal rows in file order; a wanted row takes the
    // first of its equals not taken yet.
    std::unordered_map<std::string_view, std::vector<int>> where;
    // Filled from the bottom up, so back() is the topmost position left. With rows A, B, A the
    // list for A is {2, 0}: a first wanted A takes 0, a second takes 2, a third goes to missing.
    // The keys are views into rows, which must stay unchanged meanwhile.
    for (int at = static_cast<int>(rows.size()) - 1; at >= 0; --at)
        where[rows[static_cast<std::size_t>(at)]].push_back(at);
    std::vector<int> selected;
    for (const std::string& row : wanted) {
        const auto found = where.find(row);
        if (found == where.end() || found->second.empty()) {
            missing.push_back(row);
            continue;
        }
        selected.push_back(found->second.back());
        found->second.pop_back();
    }
    return SplitWarehouse(rows, selected);
}

}  // namespace torvane
