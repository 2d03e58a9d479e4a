#pragma once
// The list commands of a shipment as operations on its entries: the selected
// entries leave the list for a new shipment file, an existing one or the
// warehouse, or are deleted; entries taken from the warehouse join it. A command
// that writes a target moves nothing unless the whole write succeeded, and no cut
// at any step leaves an entry in no file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shipment/entry_selection.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "shipment/verdict.h"
#include "workfolder/work_folder.h"

namespace torvane {

enum class TransferCommand {
    ExportToNew,          // "Salvati %d elementi"
    ExportToExisting,     // "Aggiunti %d elementi"
    ExportToWarehouse,    // "Spostati %d elementi in magazzino"
    ImportFromWarehouse,  // "Importati %d elementi da magazzino"
    Delete,               // "Cancellati %d elementi"
};

// The report shown when a command has handled count entries.
std::string CountMessage(TransferCommand command, std::size_t count);

// What a command came to. Done: written is true and message is the count report.
// Refused: a check stopped it before anything was written, message is the reason.
// Otherwise a write failed and nothing moved: message is "Errore apertura file".
struct TransferOutcome {
    bool written = true;    // false: refused, or something could not be written
    bool refused = false;   // a check stopped the command; nothing was tried
    Entries remaining;      // the list to show after the command
    std::size_t count = 0;  // entries handled
    std::string message;    // the count report, the refusal or the write failure

    static TransferOutcome Refusal(const Entries& list, std::string reason);
};

// Stores the shipment's own list (its ".spd"); false when it could not.
using SaveListFn = std::function<bool(const Entries&)>;

// The shipment's own list as the commands see it: the work folder (where a move
// keeps its record, see move_record.h), its file, which the entries of an export
// leave and those of "Importa" reach, and how the list that stays is stored.
struct OwnList {
    WorkFolder folder;
    std::filesystem::path file;
    SaveListFn save;
};

// Every move below has one order: its destination is made durable first, then its
// source loses the entries, so that a cut in between leaves them in both files
// and never in neither; a record of the move (move_record.h), written before the
// first write and removed after the last, lets the next start take them out of
// the source. When the second write fails, the first is taken back and the list
// stays as it was; only if taking it back fails too are the entries left in both
// files, and the record stays for the next start to finish the move.

// "Esporta a nuova ...": writes newBase + ".spd" (newBase: the new identity's
// ShipmentBase) holding the selected entries.
TransferOutcome ExportToNewShipment(const Entries& list, const std::vector<int>& selected,
                                    const std::filesystem::path& newBase, const OwnList& own);

// "Esporta a esistente ...": appends the selected entries to the chosen file.
TransferOutcome ExportToExistingShipment(const Entries& list, const std::vector<int>& selected,
                                         const std::filesystem::path& chosenFile,
                                         const OwnList& own);

// "Esporta a magazzino ...": appends the selected entries to the warehouse file,
// which is created when missing.
TransferOutcome ExportToWarehouse(const Entries& list, const std::vector<int>& selected,
                                  const OwnList& own);

// "Elimina": no other file; the list that stays is saved.
TransferOutcome DeleteSelected(const Entries& list, const std::vector<int>& selected,
                               const SaveListFn& saveList);

// "Importa da magazzino ...": the rows chosen in the warehouse (taken) join the
// end of the list as they are, first to last, and the list is saved; then the
// warehouse file is rewritten with the rows that stay (warehouseRest, in the
// dialog's order). When that rewrite fails, the list is saved back without them;
// if even that fails the rows are in both files and in the list shown
// (remaining), and the next start takes them out of the warehouse.
TransferOutcome ImportFromWarehouse(const Entries& list, const Entries& taken,
                                    const Entries& warehouseRest, const OwnList& own);

// The check of "Esporta a nuova ..." on the confirmed new identity: the checks of a
// new shipment, then a two-product shipment refuses a one-product target.
Verdict CheckExportToNew(const ShipmentIdentity& current, const ShipmentIdentity& target);

// The third piece of a file name cut at "_" (runs counting as one): the product
// code 2 of a shipment file name, " " for a one-product shipment, empty for a name
// of two pieces; nothing for a name of a single piece, which is no shipment's.
std::optional<std::string> ThirdNamePiece(std::string_view fileName);

// The check of "Esporta a esistente ..." on the chosen file, before it is opened:
// the open shipment's own file is refused (its next save would drop what was
// appended), then a name that is no shipment's, then a two-product shipment
// refuses a one-product file.
Verdict CheckExportToExisting(const ShipmentIdentity& current, const std::filesystem::path& ownFile,
                              const std::filesystem::path& chosenFile);

// Whether two paths name the same file (hard links included).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace torvane
