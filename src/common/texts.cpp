/*
 * Builds the Italian messages that carry a count, a name or a path. Each formatter makes a new
 * string from its arguments and fixed words and keeps nothing between calls, so they can be called
 * in any order. Small helpers handle the grammar: one joins a number to the phrase that agrees
 * with it, others add a participle, a total or the name of another desk. Names and paths go in
 * exactly as given, without trimming or checks.
 */
#include "common/texts.h"

namespace torvane::text {

namespace {
// A count and its noun: the singular for 1 only ("1 file letto", "0 file letti").
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    // Both forms arrive as whole phrases, because more than the noun can change with the number:
    // verbs, participles and possessives are part of them.
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}
}  // namespace

// The launcher, the new shipment, the warehouse, the settings

std::string IndexProgress(std::size_t files, std::size_t serials) {
    // The two counts agree separately: 1 file and 0 serials give "1 file letto, 0 numeri di serie"
    // on the second line.
    return "Lettura delle spedizioni in corso...\n" + Counted(files, "file letto", "file letti") +
           ", " + Counted(serials, "numero di serie", "numeri di serie");
}

std::string WorkFolderNotFound(std::string_view folder) {
    return "Cartella lavoro non trovata: " + std::string(folder);
}

std::string InvalidSerial(std::string_view read) {
    // With nothing read, the bare message is returned, so no colon is left without a value after
    // it.
    if (read.empty())
        return std::string(kInvalidSerial);
    return std::string(kInvalidSerial) + ": " + std::string(read);
}

std::string UnreadableReport(std::size_t count, std::string_view firstPath) {
    // The count covers all the unread paths but only the first is named. Both phrases end with a
    // colon and a space because the path follows directly.
    return Counted(count,
                   "file o cartella non letto, i suoi numeri di serie non sono controllati: ",
                   "file o cartelle non letti, i loro numeri di serie non sono controllati: ") +
           std::string(firstPath);
}

std::string SerialsNotRecorded(std::size_t count) {
    return Counted(count, "numero di serie non e' stato registrato.",
                   "numeri di serie non sono stati registrati.");
}

std::string AboutText(std::string_view version) {
    return "Torvane versione " + std::string(version);
}

std::string NotAShipmentName(std::string_view fileName) {
    return "Il nome del file non e' quello di una spedizione:\n" + std::string(fileName) +
           "\nIl nome deve avere la forma data_codice1_codice2_pezzi.";
}

std::string WarehouseTooLarge(std::string_view path) {
    return "Magazzino troppo grande per essere aperto: " + std::string(path);
}

std::string WarehouseOutOfMemory(std::string_view path) {
    return "Memoria insufficiente per aprire il magazzino: " + std::string(path);
}

std::string WarehouseUnreadable(std::string_view path) {
    return "Magazzino non leggibile: " + std::string(path);
}

std::string WarehouseRowGone(std::string_view line) {
    return "Elemento non piu' presente in magazzino: " + std::string(line);
}

// The search of where a serial went
std::string SearchCount(std::size_t rows, std::size_t files) {
    // Rows and files take their number independently, so three rows found in one file read "3
    // righe in 1 spedizione".
    return Counted(rows, "riga", "righe") + " in " + Counted(files, "spedizione", "spedizioni");
}
std::string SearchNone(std::string_view text) {
    return "Nessuna spedizione contiene " + std::string(text);
}
std::string SearchStopped(std::string_view count) {
    // Takes finished text, not a number: the result of SearchCount fits here, as in "Ricerca
    // interrotta, risultato parziale: 3 righe in 2 spedizioni".
    return "Ricerca interrotta, risultato parziale: " + std::string(count);
}
std::string SearchUnreadable(std::size_t count) {
    return Counted(count, "file o cartella non letto", "file o cartelle non letti");
}
std::string SearchProgressText(std::size_t files) {
    return "Ricerca in corso: " + Counted(files, "file letto", "file letti");
}

// Scans held behind a message box
std::string HeldScansNote(std::size_t count) {
    return Counted(count, "lettura in attesa", "letture in attesa");
}

// The shipment window and its commands
namespace {
// "Salvato 1 elemento", "Salvati 2 elementi": the participle agrees with the count.
std::string ListCommandCount(std::string_view verbOne, std::string_view verbMany,
                             std::size_t count, std::string_view after = {}) {
    // The same count picks the participle and the noun, so they cannot disagree: 0 gives "Spostati
    // 0 elementi in magazzino". The text in after must bring its own leading space.
    return std::string(count == 1 ? verbOne : verbMany) + " " +
           Counted(count, "elemento", "elementi") + std::string(after);
}
// "<n> di <total> elementi": the noun agrees with the total.
std::string OfTotal(std::size_t count, std::int32_t total) {
    // A count of 1 out of 5 reads "1 di 5 elementi", while 0 out of 1 reads "0 di 1 elemento".
    return std::to_string(count) + " di " + std::to_string(total) +
           (total == 1 ? " elemento" : " elementi");
}
}  // namespace

std::string ProductArchiveTooLarge(std::string_view path) {
    // The limit is written out in the text and tied to no constant here, so a change to the size a
    // lookup accepts must be made in these words too.
    return "Archivio prodotti troppo grande (oltre 256 MB), codici non controllati: " +
           std::string(path);
}

std::string ShipmentTooLarge(std::string_view path) {
    return "Spedizione troppo grande per essere aperta: " + std::string(path);
}
std::string ShipmentOutOfMemory(std::string_view path) {
    return "Memoria insufficiente per aprire la spedizione: " + std::string(path);
}
std::string SavedCount(std::size_t count) {
    return ListCommandCount("Salvato", "Salvati", count);
}
std::string AddedCount(std::size_t count) {
    return ListCommandCount("Aggiunto", "Aggiunti", count);
}
std::string MovedToWarehouseCount(std::size_t count) {
    return ListCommandCount("Spostato", "Spostati", count, " in magazzino");
}
std::string ImportedFromWarehouseCount(std::size_t count) {
    return ListCommandCount("Importato", "Importati", count, " da magazzino");
}
std::string DeletedCount(std::size_t count) {
    return ListCommandCount("Cancellato", "Cancellati", count);
}
std::string ShipmentNameTaken(std::string_view path) {
    return "Esiste gia' una spedizione con questo nome:\n" + std::string(path);
}
std::string IncompleteShipmentQuestion(std::size_t count, std::int32_t total) {
    return "Spedizione incompleta: " + OfTotal(count, total) + "\nConferma ?";
}
std::string IncompleteSecondColumnQuestion(std::string_view entry) {
    return "Seconda colonna incompleta " + std::string(entry) + "\nContinuare ?";
}
std::string JdeExportedMessage(std::size_t count, std::int32_t total) {
    // ListCommandCount does not fit here, since it ties participle and noun to one number. Here
    // the participle follows the count and the noun the total: "Esportato a JDE 1 di 5 elementi".
    return std::string(count == 1 ? "Esportato" : "Esportati") + " a JDE " + OfTotal(count, total);
}
std::string CopiedNotArchivedTargetExists(std::string_view archivedPath) {
    // The path shown is the file already standing at the archive's name; the message for a failed
    // rename names the open file instead.
    return "Spedizione copiata ma non archiviata:\nesiste gia' il file\n" +
           std::string(archivedPath);
}
std::string CopiedNotArchivedRenameFailed(std::string_view openPath) {
    return "Spedizione copiata ma non archiviata:\nimpossibile rinominare il file\n" +
           std::string(openPath);
}

// The registry and the file layer
std::string SerialFoundIn(std::string_view line, std::string_view path) {
    std::string out = "Numero di serie ";
    // The line is appended untrimmed, so one that still ends with its LF shows an empty row before
    // "trovato in".
    out.append(line).append("\ntrovato in\n").append(path);
    return out;
}

std::string SerialFileUnreadable(std::string_view path) {
    std::string out = "File non leggibile, numero di serie non inserito: ";
    out.append(path);
    return out;
}

// Several desks on one work folder
namespace {
std::string WithDesk(std::string text, std::string_view holder) {
    // An empty holder means the name is not known, which is also what Desk::Published returns when
    // it cannot read one; the message then stands without the extra line.
    if (!holder.empty())
        text.append("\nPostazione: ").append(holder);
    return text;
}
}  // namespace
std::string UnlockedDeskBeside(std::string_view names) {
    // Desk::UnlockedDesks joins several names with LF, so those after the first stand on lines of
    // their own, while the sentence stays in the singular.
    return "Una postazione lavora senza blocchi: " + std::string(names);
}

std::string ReadOnlyElsewhere(std::string_view holder) {
    return WithDesk(std::string(kReadOnlyElsewhere), holder);
}
std::string ShipmentOpenElsewhere(std::string_view path, std::string_view holder) {
    // The desk's name comes last, on its own line under the path: "a.spd" and then "Postazione:
    // PC2".
    return WithDesk("Spedizione aperta su un'altra postazione:\n" + std::string(path), holder);
}

// Several desks: the windows
std::string WarehouseRowsGone(std::size_t count) {
    // Gives only the number of rows gone, where WarehouseRowGone names a single row by its line.
    // The closing participle changes too, "preso" for 1 and "presi" otherwise, so it belongs
    // inside both phrases.
    return Counted(count, "elemento non piu' presente in magazzino: preso da un'altra postazione",
                   "elementi non piu' presenti in magazzino: presi da un'altra postazione");
}

}  // namespace torvane::text
