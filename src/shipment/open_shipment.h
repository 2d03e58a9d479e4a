#pragma once
// The shipment a window shows: its identity, whether it is archived, and its
// entries, with every command on them. Each command returns an outcome that says
// what came of it and holds the text to show (a report or a refusal, from the
// catalogue); no refusal is thrown. The work folder is read from the settings at
// every use, so a folder changed there takes effect at the next command.
//
// The entries change only once the shipment's file holds the change: a scan that
// could not be saved is refused, not shown, so that it is scanned again rather
// than lost when the window closes. An archived shipment is read-only: nothing
// writes its file and its commands are refused.
//
// Given a desk (desks/desk.h), the shipment is one of a work folder that several
// desks share: Load takes the shipment's range for as long as this object lives,
// and a shipment another desk holds opens read-only (its commands refused as an
// archived one's, with the reason). A scan is checked and recorded under the
// registry range; every command that writes another file holds that file's range
// (a shipment's, or the warehouse's) and the range of writes in flight.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desks/desk.h"
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "workfolder/work_folder.h"

namespace torvane {

class SerialIndex;
class SettingsStore;

enum class SubmitResult {
    Accepted,
    Invalid,      // not ten digits or upper-case letters
    InList,       // an entry of this shipment begins with it
    NoRoom,       // second column chosen and no entry can take it
    FoundInFile,  // a shipment file holds it
    IndexFull,    // new, but the index has no room for it
    NotSaved,     // accepted, but the shipment's file could not be written
    Busy,         // another desk kept what the check needs past its bound
    ReadOnly,     // the shipment is archived, or open for writing on another desk
    WorkFolderMissing,  // the work folder is not set, or not there now
    Unreadable,   // a file it may be in could not be read: not accepted on a guess
    Stopped,      // this desk refuses every scan until the program starts again
};

struct SubmitOutcome {
    SubmitResult result = SubmitResult::Accepted;
    std::string message;           // the refusal text; empty when accepted
    std::ptrdiff_t placedAt = -1;  // the entry added or changed
    bool appended = false;         // placedAt is a new entry at the end

    bool Accepted() const { return result == SubmitResult::Accepted; }
};

// The checks and the placing of a serial submitted into a list, before any save:
// the text of the serial edit (UTF-8) is checked for form, against the list, then
// against the registry (CheckSerial). scanColumn 0 appends the serial as a new
// entry; 1 adds it as the second column of the first entry that has none. A
// refusal leaves the entries as they were. A serial that passes the form and list
// checks and matches no index entry is added to the index.
// gate: see CheckSerial.
SubmitOutcome SubmitSerial(Entries& entries, SerialIndex& index, std::string_view text,
                           const WorkFolder& folder, int scanColumn, SearchGate* gate = nullptr);

struct LoadOutcome {
    ReadStatus status = ReadStatus::Read;
    std::string refusal;  // why the shipment must not be shown; empty when loaded
    std::string notice;   // shown once the shipment is: why it is read-only here

    bool Loaded() const { return status == ReadStatus::Read; }
};

struct SaveOutcome {
    bool saved = true;
    std::string message;  // "Errore apertura file" when not saved
};

struct ArchiveOutcome {
    bool archived = true;  // the shipment is archived now (or had no ".spd" to archive)
    std::string message;   // the export report, or why the ".spd" stays
};

class OpenShipment {
public:
    // desk: this program's desk on the shared work folder, or none (one desk).
    OpenShipment(const SettingsStore& settings, ShipmentIdentity identity, bool archived,
                 Desk* desk = nullptr);

    const ShipmentIdentity& Identity() const { return identity_; }
    bool IsArchived() const { return archived_; }
    // Open for writing on another desk: shown, never written here.
    bool IsHeldElsewhere() const { return heldElsewhere_; }
    bool IsReadOnly() const { return archived_ || heldElsewhere_; }
    // The entries, first to last.
    const Entries& Content() const { return entries_; }
    // "%d/%d": entries and total pieces.
    std::string CounterText() const;

    // Takes the shipment's range (with a desk) and reads its file (".spx" when
    // archived). A missing file is an empty shipment. A file that is there but cannot be read, or is too large to be a
    // shipment, is refused: showing it would let the first save empty or cut it.
    LoadOutcome Load();
    // The entries read could not be shown for lack of memory: drops them and
    // refuses the shipment as Load does.
    LoadOutcome RefuseForLackOfMemory();

    // Rewrites the ".spd" from the entries (nothing when archived). The form that
    // takes entries makes them the shipment's first, saved or not.
    SaveOutcome Save();
    SaveOutcome Save(Entries entries);

    // SubmitSerial, then the durable save; the entries change only when both pass.
    SubmitOutcome Submit(SerialIndex& index, std::string_view text, int scanColumn);

    // The list commands on the selected rows (positions in Content()); see
    // list_transfer.h. After each, Content() is the outcome's remaining list.
    // "Esporta a nuova ...": target holds the new shipment's values without its
    // timestamp, which is made from when. Refused by CheckExportToNew, by a date
    // that gives no timestamp, and when a shipment of the new name exists.
    TransferOutcome ExportToNew(const std::vector<int>& selected, ShipmentIdentity target,
                                std::time_t when);
    // "Esporta a esistente ...": refused by CheckExportToExisting.
    TransferOutcome ExportToExisting(const std::vector<int>& selected,
                                     const std::filesystem::path& chosenFile);
    TransferOutcome ExportToWarehouse(const std::vector<int>& selected);
    // "Importa" of the warehouse dialog: taken, the rows chosen there, join the
    // list, and the warehouse file is rewritten with warehouseRest (see
    // list_transfer.h). With a desk, the caller holds the warehouse's range from
    // its read of the rows to this call's end.
    TransferOutcome ImportFromWarehouse(const Entries& taken, const Entries& warehouseRest);
    // The warehouse dialog closed without "Importa": the list is saved as it is
    // and the report counts 0.
    TransferOutcome NothingImported();
    TransferOutcome Delete(const std::vector<int>& selected);

    // The questions asked before the copy to JDE, in order (see jde_export.h).
    std::vector<std::string> JdeQuestions() const;
    // The clipboard text for JDE, as UTF-8 of exactly the Windows-1252 text JDE reads.
    std::string ClipboardText() const;
    // After a confirmed copy: the ".spd" becomes the ".spx". A ".spd" that stays
    // (the ".spx" exists, or the rename failed) would be taken for an open
    // shipment: not archived, with the reason. No ".spd" at all (a shipment opened
    // as archived) leaves nothing to do.
    ArchiveOutcome Archive();

    // True once, the first time it is asked after a folder sync has failed since
    // the shipment was opened: a save is then not confirmed on disk.
    bool TakeUnconfirmedSaveWarning();

private:
    WorkFolder Folder() const;
    std::filesystem::path Base(const WorkFolder& folder) const;
    bool Write(const WorkFolder& folder, const Entries& entries) const;
    SaveListFn Saver() const;
    OwnList Own() const;
    TransferOutcome Apply(TransferOutcome outcome);
    TransferOutcome RefusedWhenReadOnly() const;
    // The range of writes in flight, for a command that writes another file.
    RangeHold TakeWrites() const;
    SubmitOutcome SubmitShared(SerialIndex& index, std::string_view text, int scanColumn);
    LoadOutcome Refuse(ReadStatus status, const std::filesystem::path& file);

    const SettingsStore& settings_;
    const ShipmentIdentity identity_;
    bool archived_;
    Desk* desk_;
    RangeHold own_;  // this shipment's range, held from Load on
    bool heldElsewhere_ = false;
    Entries entries_;
    const std::uint64_t syncFailuresBefore_;
    bool unconfirmedTold_ = false;
};

}  // namespace torvane
