/*
 * Flags the selected rows, then deals the list out in one pass.
 */
#include "shipment/entry_selection.h"

namespace torvane {

SelectionSplit SplitSelection(const Entries& list, const std::vector<int>& selected) {
    std::vector<bool> taken(list.size(), false);
    for (int index : selected) {
        if (index >= 0 && static_cast<std::size_t>(index) < list.size())
            taken[index] = true;
    }
    SelectionSplit split;
    // For a, b, c with indices 2, 0, 2, -1, moved is a, c and remaining is b.
    for (std::size_t i = 0; i < list.size(); ++i) {
        (taken[i] ? split.moved : split.remaining).push_back(list[i]);
    }
    return split;
}

}  // namespace torvane
