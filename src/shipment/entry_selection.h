#pragma once
// The selected entries of a list, split from the others: what a list command
// moves and what stays.

#include <vector>

#include "shipment/shipment_files.h"

namespace torvane {

struct SelectionSplit {
    Entries moved;      // the selected entries, in list order
    Entries remaining;  // the others, in list order
};

// Splits the list by the selected indices (positions in the list as it stood
// before the command). Both parts keep list order, whatever the order of the
// indices; an index of -1, one outside the list or a repeated one is skipped.
SelectionSplit SplitSelection(const Entries& list, const std::vector<int>& selected);

}  // namespace torvane
