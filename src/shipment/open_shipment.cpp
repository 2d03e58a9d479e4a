#include "shipment/open_shipment.h"

#include <new>
#include <stdexcept>
#include <system_error>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/serial_entry.h"
#include "serials/serial_index.h"
#include "shipment/jde_export.h"
#include "warehouse/warehouse_file.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

SubmitOutcome Refused(SubmitResult result, std::string message) {
    SubmitOutcome out;
    out.result = result;
    out.message = std::move(message);
    return out;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

SubmitOutcome SubmitSerial(Entries& entries, SerialIndex& index, std::string_view text,
                           const WorkFolder& folder, int scanColumn, SearchGate* gate) {
    const std::string serial = Utf8ToCp1252(text);
    if (!IsWellFormedSerial(serial))
        return Refused(SubmitResult::Invalid, text::InvalidSerial(text));
    if (FindEntryWithPrefix(entries, serial) >= 0)
        return Refused(SubmitResult::InList, std::string(text::kSerialInList));
    const CheckOutcome check =
        CheckSerial(index, serial, folder,
                    scanColumn == 1 ? IndexTable::SecondColumn : IndexTable::FirstColumn, gate);
    if (check.result == CheckResult::FoundInFile)
        return Refused(SubmitResult::FoundInFile, FoundMessage(check.hit));
    if (check.result == CheckResult::IndexFull)
        return Refused(SubmitResult::IndexFull, std::string(text::kIndexFull));
    if (check.result == CheckResult::Busy)
        return Refused(SubmitResult::Busy, std::string(text::kRegistryBusy));
    if (check.result == CheckResult::Unreadable)
        return Refused(SubmitResult::Unreadable,
                       text::SerialFileUnreadable(PathToUtf8(check.unread)));

    SubmitOutcome out;
    if (scanColumn == 1) {
        // Refused rather than dropped in silence. The index may keep the serial:
        // with no file holding it, it is accepted when entered again.
        const std::ptrdiff_t second = FindEntryWithoutSecondColumn(entries);
        if (second < 0)
            return Refused(SubmitResult::NoRoom, std::string(text::kNoRoomInSecondColumn));
        entries[static_cast<std::size_t>(second)].append("\t").append(serial);
        out.placedAt = second;
    } else {
        entries.push_back(serial);
        out.placedAt = static_cast<std::ptrdiff_t>(entries.size() - 1);
        out.appended = true;
    }
    return out;
}

OpenShipment::OpenShipment(const SettingsStore& settings, ShipmentIdentity identity, bool archived,
                           Desk* desk)
    : settings_(settings),
      identity_(std::move(identity)),
      archived_(archived),
      desk_(desk),
      syncFailuresBefore_(UnconfirmedFolderSyncs()) {}

std::string OpenShipment::CounterText() const {
    return FormatCounter(entries_.size(), identity_.total);
}

WorkFolder OpenShipment::Folder() const {
    return WorkFolder::FromSettings(settings_);
}

fs::path OpenShipment::Base(const WorkFolder& folder) const {
    return ShipmentBase(folder, identity_);
}

LoadOutcome OpenShipment::Load() {
    const fs::path base = Base(Folder());
    LoadOutcome out;
    if (desk_ && !archived_ && !own_.Held() && !heldElsewhere_) {
        own_ = desk_->TakeShipment(base);
        if (!own_) {
            heldElsewhere_ = true;
            out.notice = text::ReadOnlyElsewhere(own_.Holder());
        }
    }
    const fs::path file = WithExtension(base, archived_ ? kArchivedExtension : kOpenExtension);
    EntriesRead read = ReadEntriesBounded(file);
    if (read.status != ReadStatus::Read)
        return Refuse(read.status, file);
    entries_ = std::move(read.entries);
    return out;
}

LoadOutcome OpenShipment::RefuseForLackOfMemory() {
    Entries().swap(entries_);
    return Refuse(ReadStatus::OutOfMemory,
                  WithExtension(Base(Folder()), archived_ ? kArchivedExtension : kOpenExtension));
}

LoadOutcome OpenShipment::Refuse(ReadStatus status, const fs::path& file) {
    LoadOutcome out;
    out.status = status;
    const std::string path = PathToUtf8(file);
    switch (status) {
        case ReadStatus::Read:
            break;
        case ReadStatus::Unreadable:
            out.refusal = text::kOpenFileError;
            break;
        case ReadStatus::TooLarge:
            out.refusal = text::ShipmentTooLarge(path);
            break;
        case ReadStatus::OutOfMemory:
            out.refusal = text::ShipmentOutOfMemory(path);
            break;
    }
    return out;
}

bool OpenShipment::Write(const WorkFolder& folder, const Entries& entries) const {
    if (IsReadOnly())
        return true;
    // A desk whose lock file went (or that stopped) writes nothing more: a desk
    // started since on a new lock file may hold this shipment.
    if (desk_ && !desk_->MayWrite())
        return false;
    return SaveShipmentFile(Base(folder), entries);
}

RangeHold OpenShipment::TakeWrites() const {
    return desk_ ? desk_->TakeWrites() : RangeHold::Alone();
}

SaveListFn OpenShipment::Saver() const {
    return [this](const Entries& entries) { return Write(Folder(), entries); };
}

OwnList OpenShipment::Own() const {
    const WorkFolder folder = Folder();
    return {folder, WithExtension(Base(folder), kOpenExtension), Saver()};
}

SaveOutcome OpenShipment::Save() {
    if (Write(Folder(), entries_))
        return {};
    return {false, std::string(text::kOpenFileError)};
}

SaveOutcome OpenShipment::Save(Entries entries) {
    entries_ = std::move(entries);
    return Save();
}

SubmitOutcome OpenShipment::Submit(SerialIndex& index, std::string_view text, int scanColumn) {
    if (heldElsewhere_)
        return Refused(SubmitResult::ReadOnly, text::ReadOnlyElsewhere(own_.Holder()));
    // Nothing is checked or registered for a shipment that takes no more serials.
    if (archived_)
        return Refused(SubmitResult::ReadOnly, std::string(text::kArchivedScanRefused));
    // A desk that can no longer be sure of what the others do accepts nothing.
    if (desk_ && !desk_->Stopped().empty())
        return Refused(SubmitResult::Stopped, desk_->Stopped());
    // A share that dropped, or a setting cleared: said, naming the folder, before
    // anything is read or written.
    const WorkFolderCheck place = CheckWorkFolder(settings_);
    if (!place.Ready())
        return Refused(SubmitResult::WorkFolderMissing, place.problem);
    if (desk_ && desk_->Locking() && !archived_)
        return SubmitShared(index, text, scanColumn);
    const WorkFolder folder = Folder();
    Entries next = entries_;
    SubmitOutcome out = SubmitSerial(next, index, text, folder, scanColumn);
    if (!out.Accepted())
        return out;
    // The index keeps a serial that could not be saved, which is harmless: no
    // file holds it, so it is accepted when scanned again.
    if (archived_ || !Write(folder, next))
        return Refused(SubmitResult::NotSaved, std::string(text::kSerialNotSaved));
    entries_ = std::move(next);
    return out;
}

// The scan on a folder other desks share. Under the registry range: what the
// other desks accepted joins the index, the serial is checked, and it is recorded
// in the journal, from where every other desk learns it at its next scan. The
// record comes before the save: a cut between them leaves a serial the others
// index but no file holds, which their search then finds nowhere and lets
// through; the other order would leave a saved serial no other desk knows of.
// The save itself runs outside the registry range, so desks save side by side,
// but inside the range of scan saves in flight, so that a desk searching the files
// meanwhile waits for it.
SubmitOutcome OpenShipment::SubmitShared(SerialIndex& index, std::string_view text,
                                         int scanColumn) {
    const WorkFolder folder = Folder();
    RangeHold registry = desk_->TakeRegistry();
    if (!registry && !desk_->Stopped().empty())
        return Refused(SubmitResult::Stopped, desk_->Stopped());
    if (!registry)
        return Refused(SubmitResult::Busy, std::string(text::kRegistryBusy));
    // A desk beside this one takes no locks: nothing here would exclude it.
    if (const std::string unlocked = desk_->UnlockedDesks(); !unlocked.empty())
        return Refused(SubmitResult::Busy, text::UnlockedDeskBeside(unlocked));
    desk_->CatchUp(index);
    if (!desk_->Stopped().empty())
        return Refused(SubmitResult::Stopped, desk_->Stopped());
    // What the other desks accepted could not be read: this scan cannot be
    // checked against it.
    if (!desk_->CaughtUp())
        return Refused(SubmitResult::Unreadable,
                       text::SerialFileUnreadable(PathToUtf8(folder.Journal())));
    Entries next = entries_;
    SubmitOutcome out = SubmitSerial(next, index, text, folder, scanColumn, desk_->Gate());
    if (!out.Accepted())
        return out;
    const IndexTable table = scanColumn == 1 ? IndexTable::SecondColumn : IndexTable::FirstColumn;
    const fs::path file = WithExtension(Base(folder), kOpenExtension);
    if (!desk_->Record(Utf8ToCp1252(text), table, file))
        return Refused(SubmitResult::NotSaved, std::string(text::kSerialNotSaved));
    // Only a desk in its registry step waits for this range exclusively, and this
    // desk holds that step: it comes at once.
    RangeHold writes = desk_->TakeScanSave();
    registry.Release();
    const bool recorded = desk_->SyncRecord();
    if (!writes || !recorded || !Write(folder, next))
        return Refused(SubmitResult::NotSaved, std::string(text::kSerialNotSaved));
    entries_ = std::move(next);
    return out;
}

TransferOutcome OpenShipment::Apply(TransferOutcome outcome) {
    entries_ = outcome.remaining;
    return outcome;
}

// The window offers no command on an archived shipment; nothing to tell. One
// open on another desk says so.
TransferOutcome OpenShipment::RefusedWhenReadOnly() const {
    return TransferOutcome::Refusal(
        entries_, heldElsewhere_ ? text::ReadOnlyElsewhere(own_.Holder()) : std::string());
}

TransferOutcome OpenShipment::ExportToNew(const std::vector<int>& selected, ShipmentIdentity target,
                                          std::time_t when) {
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    const Verdict verdict = CheckExportToNew(identity_, target);
    if (!verdict.accepted)
        return TransferOutcome::Refusal(entries_, verdict.reason);
    try {
        target.timestamp = FormatTimestamp(when);
    } catch (const std::invalid_argument&) {
        return TransferOutcome::Refusal(entries_, std::string(text::kInvalidDate));
    }
    const fs::path base = ShipmentBase(Folder(), target);
    // A name another desk has just opened is that desk's to write.
    RangeHold targetHold = desk_ ? desk_->TakeShipment(base) : RangeHold::Alone();
    if (!targetHold)
        return TransferOutcome::Refusal(
            entries_, text::ShipmentOpenElsewhere(
                          PathToUtf8(WithExtension(base, kOpenExtension)), targetHold.Holder()));
    // Writing the new file would empty a shipment that already has this name
    // (this one included): its entries would be lost.
    for (const auto extension : {kOpenExtension, kArchivedExtension}) {
        const fs::path existing = WithExtension(base, extension);
        if (Exists(existing))
            return TransferOutcome::Refusal(entries_,
                                            text::ShipmentNameTaken(PathToUtf8(existing)));
    }
    const RangeHold writes = TakeWrites();
    if (!writes)
        return TransferOutcome::Refusal(entries_, std::string(text::kWritesBusy));
    return Apply(ExportToNewShipment(entries_, selected, base, Own()));
}

TransferOutcome OpenShipment::ExportToExisting(const std::vector<int>& selected,
                                               const fs::path& chosenFile) {
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    const Verdict verdict =
        CheckExportToExisting(identity_, WithExtension(Base(Folder()), kOpenExtension), chosenFile);
    if (!verdict.accepted)
        return TransferOutcome::Refusal(entries_, verdict.reason);
    RangeHold targetHold = desk_ ? desk_->TakeShipment(chosenFile) : RangeHold::Alone();
    if (!targetHold)
        return TransferOutcome::Refusal(
            entries_, text::ShipmentOpenElsewhere(PathToUtf8(chosenFile), targetHold.Holder()));
    const RangeHold writes = TakeWrites();
    if (!writes)
        return TransferOutcome::Refusal(entries_, std::string(text::kWritesBusy));
    return Apply(ExportToExistingShipment(entries_, selected, chosenFile, Own()));
}

TransferOutcome OpenShipment::ExportToWarehouse(const std::vector<int>& selected) {
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    const RangeHold warehouse = desk_ ? desk_->TakeWarehouse() : RangeHold::Alone();
    if (!warehouse)
        return TransferOutcome::Refusal(entries_, std::string(text::kWarehouseBusy));
    const RangeHold writes = TakeWrites();
    if (!writes)
        return TransferOutcome::Refusal(entries_, std::string(text::kWritesBusy));
    return Apply(torvane::ExportToWarehouse(entries_, selected, Own()));
}

TransferOutcome OpenShipment::ImportFromWarehouse(const Entries& taken,
                                                  const Entries& warehouseRest) {
    // Nothing has left the warehouse yet: a refusal leaves every file alone.
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    const RangeHold writes = TakeWrites();
    if (!writes)
        return TransferOutcome::Refusal(entries_, std::string(text::kWritesBusy));
    return Apply(torvane::ImportFromWarehouse(entries_, taken, warehouseRest, Own()));
}

TransferOutcome OpenShipment::NothingImported() {
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    if (!Write(Folder(), entries_))
        return TransferOutcome::Refusal(entries_, std::string(text::kOpenFileError));
    TransferOutcome out;
    out.remaining = entries_;
    out.message = CountMessage(TransferCommand::ImportFromWarehouse, 0);
    return out;
}

TransferOutcome OpenShipment::Delete(const std::vector<int>& selected) {
    if (IsReadOnly())
        return RefusedWhenReadOnly();
    return Apply(DeleteSelected(entries_, selected, Saver()));
}

std::vector<std::string> OpenShipment::JdeQuestions() const {
    return JdeExportQuestions(entries_, identity_.total, identity_.HasSecondProduct());
}

std::string OpenShipment::ClipboardText() const {
    return Cp1252ToUtf8(JdeClipboardText(entries_));
}

ArchiveOutcome OpenShipment::Archive() {
    const fs::path base = Base(Folder());
    const fs::path spd = WithExtension(base, kOpenExtension);
    const fs::path spx = WithExtension(base, kArchivedExtension);
    if (heldElsewhere_)
        return {false, text::ReadOnlyElsewhere(own_.Holder())};
    // A desk searching the files meanwhile would find the entries under neither name.
    const RangeHold writes = TakeWrites();
    if (!writes)
        return {false, std::string(text::kWritesBusy)};
    if (!ArchiveShipment(base) && Exists(spd)) {
        return {false, Exists(spx) ? text::CopiedNotArchivedTargetExists(PathToUtf8(spx))
                                   : text::CopiedNotArchivedRenameFailed(PathToUtf8(spd))};
    }
    archived_ = true;
    return {true, text::JdeExportedMessage(entries_.size(), identity_.total)};
}

bool OpenShipment::TakeUnconfirmedSaveWarning() {
    if (unconfirmedTold_ || UnconfirmedFolderSyncs() == syncFailuresBefore_)
        return false;
    unconfirmedTold_ = true;
    return true;
}

}  // namespace torvane
