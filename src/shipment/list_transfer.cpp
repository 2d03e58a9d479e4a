#include "shipment/list_transfer.h"

#include <system_error>

#include "common/file_io.h"
#include "refdata/field_rule.h"
#include "shipment/new_shipment.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

// Writes the moved entries with write(); only a complete write lets them leave
// the list.
template <typename Write>
TransferOutcome Transfer(const Entries& list, const std::vector<int>& selected,
                         TransferCommand command, Write write) {
    SelectionSplit split = SplitSelection(list, selected);
    TransferOutcome out;
    if (!write(split.moved)) {
        out.written = false;
        out.remaining = list;
        out.message = kOpenFileError;
        return out;
    }
    out.count = split.moved.size();
    out.remaining = std::move(split.remaining);
    out.message = CountMessage(command, out.count);
    return out;
}

}  // namespace

std::string CountMessage(TransferCommand command, std::size_t count) {
    const std::string n = std::to_string(count);
    switch (command) {
        case TransferCommand::ExportToNew:
            return "Salvati " + n + " elementi";
        case TransferCommand::ExportToExisting:
            return "Aggiunti " + n + " elementi";
        case TransferCommand::ExportToWarehouse:
            return "Spostati " + n + " elementi in magazzino";
        case TransferCommand::ImportFromWarehouse:
            return "Importati " + n + " elementi da magazzino";
        case TransferCommand::Delete:
            return "Cancellati " + n + " elementi";
    }
    return {};
}

SelectionSplit SplitSelection(const Entries& list, const std::vector<int>& selected) {
    std::vector<bool> taken(list.size(), false);
    for (int index : selected) {
        if (index >= 0 && static_cast<std::size_t>(index) < list.size())
            taken[index] = true;
    }
    SelectionSplit split;
    for (std::size_t i = 0; i < list.size(); ++i) {
        (taken[i] ? split.moved : split.remaining).push_back(list[i]);
    }
    return split;
}

TransferOutcome ExportToNewShipment(const Entries& list, const std::vector<int>& selected,
                                    const fs::path& newBase) {
    return Transfer(list, selected, TransferCommand::ExportToNew, [&](const Entries& moved) {
        return CreateShipmentFile(WithExtension(newBase, kOpenExtension), moved);
    });
}

TransferOutcome ExportToExistingShipment(const Entries& list, const std::vector<int>& selected,
                                         const fs::path& chosenFile) {
    return Transfer(list, selected, TransferCommand::ExportToExisting,
                    [&](const Entries& moved) { return AppendEntries(chosenFile, moved); });
}

TransferOutcome ExportToWarehouse(const Entries& list, const std::vector<int>& selected,
                                  std::string_view workFolder) {
    return Transfer(list, selected, TransferCommand::ExportToWarehouse, [&](const Entries& moved) {
        return AppendEntries(WarehousePath(workFolder), moved);
    });
}

TransferOutcome DeleteSelected(const Entries& list, const std::vector<int>& selected) {
    return Transfer(list, selected, TransferCommand::Delete, [](const Entries&) { return true; });
}

TransferOutcome ImportFromWarehouse(const Entries& list, const Entries& taken) {
    TransferOutcome out;
    out.remaining = list;
    out.remaining.insert(out.remaining.end(), taken.begin(), taken.end());
    out.count = taken.size();
    out.message = CountMessage(TransferCommand::ImportFromWarehouse, out.count);
    return out;
}

std::string CheckExportToNew(const ShipmentIdentity& current, const ShipmentIdentity& target) {
    std::string refusal = CheckNewShipment(target);
    if (!refusal.empty())
        return refusal;
    if (current.HasSecondProduct() && !target.HasSecondProduct()) {
        return "Nuova spedizione con un solo codice articolo";
    }
    return {};
}

std::string ThirdNamePiece(std::string_view fileName) {
    FieldCutter cutter(fileName);
    cutter.Next("_");
    cutter.Next("_");
    return std::string(cutter.Next("_"));
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    if (!ec)
        return same;
    // One of them does not exist (yet): compare the paths themselves.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec)
        return false;
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    if (ec)
        return false;
    return ca == cb;
}

std::string CheckExportToExisting(const ShipmentIdentity& current, const fs::path& ownFile,
                                  const fs::path& chosenFile) {
    if (SameFile(ownFile, chosenFile))
        return std::string(kOwnFileRefusal);
    const std::string third = ThirdNamePiece(PathToUtf8(chosenFile.filename()));
    if (current.HasSecondProduct() && (third.empty() || third == " ")) {
        return "Spedizione scelta con un solo codice articolo";
    }
    return {};
}

}  // namespace torvane
