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
                           const WorkFolder& folder, int scanColumn) {
    const std::string serial = Utf8ToCp1252(text);
    if (!IsWellFormedSerial(serial))
        return Refused(SubmitResult::Invalid, std::string(text::kInvalidSerial));
    if (FindEntryWithPrefix(entries, serial) >= 0)
        return Refused(SubmitResult::InList, std::string(text::kSerialInList));
    const CheckOutcome check =
        CheckSerial(index, serial, folder,
                    scanColumn == 1 ? IndexTable::SecondColumn : IndexTable::FirstColumn);
    if (check.result == CheckResult::FoundInFile)
        return Refused(SubmitResult::FoundInFile, FoundMessage(check.hit));
    if (check.result == CheckResult::IndexFull)
        return Refused(SubmitResult::IndexFull, std::string(text::kIndexFull));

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

OpenShipment::OpenShipment(const SettingsStore& settings, ShipmentIdentity identity, bool archived)
    : settings_(settings),
      identity_(std::move(identity)),
      archived_(archived),
      syncFailuresBefore_(UnconfirmedFolderSyncs()) {}

std::string OpenShipment::CounterText() const {
    return FormatCounter(entries_.size(), identity_.total);
}

WorkFolder OpenShipment::Folder() const {
    return WorkFolder::FromSettings(settings_);
}

fs::path OpenShipment::Base(const WorkFolder& folder) const {
    return folder.ShipmentBase(identity_);
}

LoadOutcome OpenShipment::Load() {
    const fs::path file =
        WithExtension(Base(Folder()), archived_ ? kArchivedExtension : kOpenExtension);
    EntriesRead read = ReadEntriesBounded(file);
    if (read.status != ReadStatus::Read)
        return Refuse(read.status, file);
    entries_ = std::move(read.entries);
    return {};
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
    return archived_ || SaveShipmentFile(Base(folder), entries);
}

SaveListFn OpenShipment::Saver() const {
    return [this](const Entries& entries) { return Write(Folder(), entries); };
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

TransferOutcome OpenShipment::Apply(TransferOutcome outcome) {
    entries_ = outcome.remaining;
    return outcome;
}

// The window offers no command on an archived shipment; nothing to tell.
TransferOutcome OpenShipment::RefusedWhenArchived() const {
    return TransferOutcome::Refusal(entries_, {});
}

TransferOutcome OpenShipment::ExportToNew(const std::vector<int>& selected, ShipmentIdentity target,
                                          std::time_t when) {
    if (archived_)
        return RefusedWhenArchived();
    const Verdict verdict = CheckExportToNew(identity_, target);
    if (!verdict.accepted)
        return TransferOutcome::Refusal(entries_, verdict.reason);
    try {
        target.timestamp = FormatTimestamp(when);
    } catch (const std::invalid_argument&) {
        return TransferOutcome::Refusal(entries_, std::string(text::kInvalidDate));
    }
    const fs::path base = Folder().ShipmentBase(target);
    // Writing the new file would empty a shipment that already has this name
    // (this one included): its entries would be lost.
    for (const auto extension : {kOpenExtension, kArchivedExtension}) {
        const fs::path existing = WithExtension(base, extension);
        if (Exists(existing))
            return TransferOutcome::Refusal(entries_,
                                            text::ShipmentNameTaken(PathToUtf8(existing)));
    }
    return Apply(ExportToNewShipment(entries_, selected, base, Saver()));
}

TransferOutcome OpenShipment::ExportToExisting(const std::vector<int>& selected,
                                               const fs::path& chosenFile) {
    if (archived_)
        return RefusedWhenArchived();
    const Verdict verdict =
        CheckExportToExisting(identity_, WithExtension(Base(Folder()), kOpenExtension), chosenFile);
    if (!verdict.accepted)
        return TransferOutcome::Refusal(entries_, verdict.reason);
    return Apply(ExportToExistingShipment(entries_, selected, chosenFile, Saver()));
}

TransferOutcome OpenShipment::ExportToWarehouse(const std::vector<int>& selected) {
    if (archived_)
        return RefusedWhenArchived();
    return Apply(torvane::ExportToWarehouse(entries_, selected, Folder(), Saver()));
}

TransferOutcome OpenShipment::ImportFromWarehouse(const Entries& taken,
                                                  const Entries& warehouseBefore) {
    if (archived_)
        return RefusedWhenArchived();
    return Apply(torvane::ImportFromWarehouse(entries_, taken, Folder(), warehouseBefore, Saver()));
}

TransferOutcome OpenShipment::Delete(const std::vector<int>& selected) {
    if (archived_)
        return RefusedWhenArchived();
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
