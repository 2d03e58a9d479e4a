/*
 * Takes entries out of a shipment's list into another file, or brings warehouse rows into it, and
 * reports each result as a value. The exports share one template that splits the list, begins a
 * move record, writes the destination, saves the shortened list and ends the record. Import keeps
 * the same order with the warehouse as the source, while deletion writes one file and needs no
 * record. The checks on names and identities are separate functions that the transfers do not
 * call, so a caller runs them first.
 */
#include "shipment/list_transfer.h"

#include <system_error>

#include "common/file_io.h"
#include "common/texts.h"
#include "refdata/field_rule.h"
#include "shipment/move_record.h"
#include "shipment/new_shipment.h"
#include "workfolder/parse_shipment_path.h"
#include "warehouse/warehouse_file.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

// Leaves refused false and count 0, which tells a failed write from a refusal, and hands the
// unchanged list back for display.
TransferOutcome NotWritten(const Entries& list) {
    TransferOutcome out;
    out.written = false;
    out.remaining = list;
    out.message = text::kOpenFileError;
    return out;
}

// Moves the selected entries: the record, then write() makes the destination
// hold them, then the list that stays is saved; undo() takes the write back when
// that save fails (true when it did). leftBehind() tells whether a write that
// failed may have left some of the entries in the destination.
template <typename Write, typename Undo, typename LeftBehind>
TransferOutcome Transfer(const Entries& list, const std::vector<int>& selected,
                         TransferCommand command, const OwnList& own,
                         const fs::path& destination, Write write, Undo undo,
                         LeftBehind leftBehind) {
    SelectionSplit split = SplitSelection(list, selected);
    MoveRecord record;
    // With nothing selected Begin succeeds without writing a record, and the write and the save
    // below still run on the empty set.
    if (!record.Begin(own.folder, own.file, destination, split.moved))
        return NotWritten(list);
    // A write that failed may have left part of itself behind (a cut-back that
    // failed too): the record then stays, and the next start finds what is in both.
    if (!write(split.moved)) {
        if (leftBehind())
            record.Keep();
        else
            record.End();
        return NotWritten(list);
    }
    if (!own.save(split.remaining)) {
        UndoScope undoing;
        if (undo())
            record.End();
        else
            record.Keep();
        return NotWritten(list);
    }
    // The record may go only now that both files are written: removed before the save, it could no
    // longer tell the next start which entries are in both.
    record.End();
    TransferOutcome out;
    out.count = split.moved.size();
    out.remaining = std::move(split.remaining);
    out.message = CountMessage(command, out.count);
    return out;
}

// The receipt links the three callbacks: the append fills it, the undo and leftBehind read it.
// They capture it by reference, which works because Transfer calls them before this frame ends,
// and calls the other two only after the write.
TransferOutcome AppendTransfer(const Entries& list, const std::vector<int>& selected,
                               TransferCommand command, const fs::path& target,
                               const OwnList& own) {
    AppendReceipt receipt;
    return Transfer(
        list, selected, command, own, target,
        [&](const Entries& moved) {
            return AppendFileBytes(target, EntriesToFileBytes(moved), &receipt);
        },
        [&] { return UndoAppend(target, receipt); }, [&] { return receipt.leftBehind; });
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
    // Reached only by a value outside the enumerators, which gives an empty message.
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

// Undo deletes the whole file instead of cutting it back, so newBase must name a file that does
// not exist yet. OpenShipment::ExportToNew refuses a taken name before it calls this.
TransferOutcome ExportToNewShipment(const Entries& list, const std::vector<int>& selected,
                                    const fs::path& newBase, const OwnList& own) {
    const fs::path file = WithExtension(newBase, kOpenExtension);
    return Transfer(
        list, selected, TransferCommand::ExportToNew, own, file,
        [&](const Entries& moved) { return CreateShipmentFile(file, moved); },
        [&] { return RemoveFile(file); },
        // A rewrite that failed left the file as it was.
        [] { return false; });
}

TransferOutcome ExportToExistingShipment(const Entries& list, const std::vector<int>& selected,
                                         const fs::path& chosenFile, const OwnList& own) {
    return AppendTransfer(list, selected, TransferCommand::ExportToExisting, chosenFile, own);
}

TransferOutcome ExportToWarehouse(const Entries& list, const std::vector<int>& selected,
                                  const OwnList& own) {
    return AppendTransfer(list, selected, TransferCommand::ExportToWarehouse,
                          own.folder.Warehouse(), own);
}

TransferOutcome DeleteSelected(const Entries& list, const std::vector<int>& selected,
                               const SaveListFn& saveList) {
    SelectionSplit split = SplitSelection(list, selected);
    if (!saveList(split.remaining))
        return NotWritten(list);
    TransferOutcome out;
    out.count = split.moved.size();
    out.remaining = std::move(split.remaining);
    out.message = CountMessage(TransferCommand::Delete, out.count);
    return out;
}

// The record names the warehouse as source and the shipment as destination, the reverse of an
// export. The warehouse is rewritten from warehouseRest alone, so taken and warehouseRest together
// must cover its rows. With 3 entries in the list and 2 taken, 5 are saved and the count is 2.
TransferOutcome ImportFromWarehouse(const Entries& list, const Entries& taken,
                                    const Entries& warehouseRest, const OwnList& own) {
    Entries joined = list;
    joined.insert(joined.end(), taken.begin(), taken.end());
    MoveRecord record;
    if (!record.Begin(own.folder, own.folder.Warehouse(), own.file, taken))
        return NotWritten(list);
    // The shipment first: a cut from here on leaves the rows in both files.
    if (!own.save(joined)) {
        record.End();  // a rewrite that failed left the file as it was
        return NotWritten(list);
    }
    if (!RewriteWarehouse(own.folder, warehouseRest)) {
        UndoScope undoing;
        TransferOutcome out = NotWritten(list);
        // Saving the old list is the undo of this move. The list returned follows its result: the
        // old one when that save succeeds, the joined one when it fails.
        if (own.save(list)) {
            record.End();
        } else {
            // The shipment holds them, and the warehouse too until the next start.
            record.Keep();
            out.remaining = std::move(joined);
        }
        return out;
    }
    record.End();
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
    // Only two products into one is refused; a one-product shipment may export to a target of
    // either kind.
    if (current.HasSecondProduct() && !target.HasSecondProduct())
        return Verdict::Refuse(std::string(text::kOneProductNewShipment));
    return Verdict::Accept();
}

std::optional<std::string> ThirdNamePiece(std::string_view fileName) {
    FieldCutter cutter(fileName);
    for (int piece = 0; piece < 2; ++piece) {
        // The cutter is asked whether it ran out after the first and second pieces but not after
        // the third. That is why a missing third piece comes back as an empty string, while a name
        // of one piece gives nothing.
        cutter.Next("_");
        if (cutter.Exhausted())
            return std::nullopt;
    }
    return std::string(cutter.Next("_"));
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Asks the file system first, which sees through links and different spellings. The path
    // comparison further down only normalises text and links that exist, so "x/../y.spd" still
    // equals "y.spd" when neither is there.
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
    // An empty piece and a single space both stand for no second product.
    if (current.HasSecondProduct() && (third->empty() || *third == " "))
        return Verdict::Refuse(std::string(text::kOneProductChosenShipment));
    return Verdict::Accept();
}

}  // namespace torvane
