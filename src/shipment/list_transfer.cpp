#include "shipment/list_transfer.h"

#include <system_error>

#include "common/file_io.h"
#include "common/texts.h"
#include "refdata/field_rule.h"
#include "shipment/new_shipment.h"
#include "shipment/parse_shipment_path.h"
#include "warehouse/warehouse_file.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

TransferOutcome NotWritten(const Entries& list) {
    TransferOutcome out;
    out.written = false;
    out.remaining = list;
    out.message = text::kOpenFileError;
    return out;
}

// Writes the moved entries with write(), then saves what stays; undo() takes the
// write back when that save fails.
template <typename Write, typename Undo>
TransferOutcome Transfer(const Entries& list, const std::vector<int>& selected,
                         TransferCommand command, const SaveListFn& saveList, Write write,
                         Undo undo) {
    SelectionSplit split = SplitSelection(list, selected);
    if (!write(split.moved))
        return NotWritten(list);
    if (!saveList(split.remaining)) {
        UndoScope undoing;
        undo();
        return NotWritten(list);
    }
    TransferOutcome out;
    out.count = split.moved.size();
    out.remaining = std::move(split.remaining);
    out.message = CountMessage(command, out.count);
    return out;
}

TransferOutcome AppendTransfer(const Entries& list, const std::vector<int>& selected,
                               TransferCommand command, const fs::path& target,
                               const SaveListFn& saveList) {
    AppendReceipt receipt;
    return Transfer(
        list, selected, command, saveList,
        [&](const Entries& moved) {
            return AppendFileBytes(target, EntriesToFileBytes(moved), &receipt);
        },
        [&] { UndoAppend(target, receipt); });
}

}  // namespace

std::string CountMessage(TransferCommand command, std::size_t count) {
    switch (command) {
        case TransferCommand::ExportToNew:
            return text::SavedCount(count);
        case TransferCommand::ExportToExisting:
            return text::AddedCount(count);
        case TransferCommand::ExportToWarehouse:
            return text::MovedToWarehouseCount(count);
        case TransferCommand::ImportFromWarehouse:
            return text::ImportedFromWarehouseCount(count);
        case TransferCommand::Delete:
            return text::DeletedCount(count);
    }
    return {};
}

TransferOutcome TransferOutcome::Refusal(const Entries& list, std::string reason) {
    TransferOutcome out;
    out.written = false;
    out.refused = true;
    out.remaining = list;
    out.message = std::move(reason);
    return out;
}

TransferOutcome ExportToNewShipment(const Entries& list, const std::vector<int>& selected,
                                    const fs::path& newBase, const SaveListFn& saveList) {
    const fs::path file = WithExtension(newBase, kOpenExtension);
    return Transfer(
        list, selected, TransferCommand::ExportToNew, saveList,
        [&](const Entries& moved) { return CreateShipmentFile(file, moved); },
        [&] { RemoveFile(file); });
}

TransferOutcome ExportToExistingShipment(const Entries& list, const std::vector<int>& selected,
                                         const fs::path& chosenFile, const SaveListFn& saveList) {
    return AppendTransfer(list, selected, TransferCommand::ExportToExisting, chosenFile, saveList);
}

TransferOutcome ExportToWarehouse(const Entries& list, const std::vector<int>& selected,
                                  const WorkFolder& folder, const SaveListFn& saveList) {
    return AppendTransfer(list, selected, TransferCommand::ExportToWarehouse, folder.Warehouse(),
                          saveList);
}

TransferOutcome DeleteSelected(const Entries& list, const std::vector<int>& selected,
                               const SaveListFn& saveList) {
    return Transfer(
        list, selected, TransferCommand::Delete, saveList, [](const Entries&) { return true; },
        [] {});
}

TransferOutcome ImportFromWarehouse(const Entries& list, const Entries& taken,
                                    const WorkFolder& folder, const Entries& warehouseBefore,
                                    const SaveListFn& saveList) {
    Entries joined = list;
    joined.insert(joined.end(), taken.begin(), taken.end());
    if (!saveList(joined)) {
        // Back where they came from; failing that, kept in the list shown.
        UndoScope undoing;
        TransferOutcome out = NotWritten(list);
        if (!taken.empty() && !RewriteWarehouse(folder, warehouseBefore))
            out.remaining = std::move(joined);
        return out;
    }
    TransferOutcome out;
    out.remaining = std::move(joined);
    out.count = taken.size();
    out.message = CountMessage(TransferCommand::ImportFromWarehouse, out.count);
    return out;
}

Verdict CheckExportToNew(const ShipmentIdentity& current, const ShipmentIdentity& target) {
    Verdict verdict = CheckNewShipment(target);
    if (!verdict.accepted)
        return verdict;
    if (current.HasSecondProduct() && !target.HasSecondProduct())
        return Verdict::Refuse(std::string(text::kOneProductNewShipment));
    return Verdict::Accept();
}

std::optional<std::string> ThirdNamePiece(std::string_view fileName) {
    FieldCutter cutter(fileName);
    for (int piece = 0; piece < 2; ++piece) {
        cutter.Next("_");
        if (cutter.Exhausted())
            return std::nullopt;
    }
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

Verdict CheckExportToExisting(const ShipmentIdentity& current, const fs::path& ownFile,
                              const fs::path& chosenFile) {
    if (SameFile(ownFile, chosenFile))
        return Verdict::Refuse(std::string(text::kOwnFileRefusal));
    const std::string fileName = PathToUtf8(chosenFile.filename());
    const std::optional<std::string> third = ThirdNamePiece(fileName);
    if (!third)
        return Verdict::Refuse(text::NotAShipmentName(fileName));
    if (current.HasSecondProduct() && (third->empty() || *third == " "))
        return Verdict::Refuse(std::string(text::kOneProductChosenShipment));
    return Verdict::Accept();
}

}  // namespace torvane
