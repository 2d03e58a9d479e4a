#include "common/texts.h"

namespace torvane::text {

// The launcher, the new shipment, the warehouse, the settings

std::string IndexProgress(std::size_t files, std::size_t serials) {
    return "Lettura delle spedizioni in corso...\n" + std::to_string(files) + " file letti, " +
           std::to_string(serials) + " numeri di serie";
}

std::string WorkFolderNotFound(std::string_view folder) {
    return "Cartella lavoro non trovata: " + std::string(folder);
}

std::string InvalidSerial(std::string_view read) {
    if (read.empty())
        return std::string(kInvalidSerial);
    return std::string(kInvalidSerial) + ": " + std::string(read);
}

std::string UnreadableReport(std::size_t count, std::string_view firstPath) {
    return std::to_string(count) +
           " file o cartelle non letti, i loro numeri di serie non sono controllati: " +
           std::string(firstPath);
}

std::string SerialsNotRecorded(std::size_t count) {
    return std::to_string(count) + " numeri di serie non sono stati registrati.";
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
    return std::to_string(rows) + (rows == 1 ? " riga in " : " righe in ") +
           std::to_string(files) + (files == 1 ? " spedizione" : " spedizioni");
}
std::string SearchNone(std::string_view text) {
    return "Nessuna spedizione contiene " + std::string(text);
}
std::string SearchStopped(std::string_view count) {
    return "Ricerca interrotta, risultato parziale: " + std::string(count);
}
std::string SearchUnreadable(std::size_t count) {
    return std::to_string(count) + " file o cartelle non letti";
}
std::string SearchProgressText(std::size_t files) {
    return "Ricerca in corso: " + std::to_string(files) + " file letti";
}

// Scans held behind a message box
std::string HeldScansNote(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " lettura in attesa" : " letture in attesa");
}

// The shipment window and its commands
namespace {
std::string ListCommandCount(std::string_view before, std::size_t count, std::string_view after) {
    std::string text(before);
    text += std::to_string(count);
    text += after;
    return text;
}
}  // namespace

std::string ProductArchiveTooLarge(std::string_view path) {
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
    return ListCommandCount("Salvati ", count, " elementi");
}
std::string AddedCount(std::size_t count) {
    return ListCommandCount("Aggiunti ", count, " elementi");
}
std::string MovedToWarehouseCount(std::size_t count) {
    return ListCommandCount("Spostati ", count, " elementi in magazzino");
}
std::string ImportedFromWarehouseCount(std::size_t count) {
    return ListCommandCount("Importati ", count, " elementi da magazzino");
}
std::string DeletedCount(std::size_t count) {
    return ListCommandCount("Cancellati ", count, " elementi");
}
std::string ShipmentNameTaken(std::string_view path) {
    return "Esiste gia' una spedizione con questo nome:\n" + std::string(path);
}
std::string IncompleteShipmentQuestion(std::size_t count, std::int32_t total) {
    return "Spedizione incompleta: " + std::to_string(count) + " di " + std::to_string(total) +
           " elementi\nConferma ?";
}
std::string IncompleteSecondColumnQuestion(std::string_view entry) {
    return "Seconda colonna incompleta " + std::string(entry) + "\nContinuare ?";
}
std::string JdeExportedMessage(std::size_t count, std::int32_t total) {
    return "Esportati a JDE " + std::to_string(count) + " di " + std::to_string(total) +
           " elementi";
}
std::string CopiedNotArchivedTargetExists(std::string_view archivedPath) {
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
    if (!holder.empty())
        text.append("\nPostazione: ").append(holder);
    return text;
}
}  // namespace
std::string UnlockedDeskBeside(std::string_view names) {
    return "Una postazione lavora senza blocchi: " + std::string(names);
}

std::string ReadOnlyElsewhere(std::string_view holder) {
    return WithDesk(std::string(kReadOnlyElsewhere), holder);
}
std::string ShipmentOpenElsewhere(std::string_view path, std::string_view holder) {
    return WithDesk("Spedizione aperta su un'altra postazione:\n" + std::string(path), holder);
}

// Several desks: the windows
std::string WarehouseRowsGone(std::size_t count) {
    return std::to_string(count) +
           (count == 1 ? " elemento non piu' presente in magazzino: preso da un'altra postazione"
                       : " elementi non piu' presenti in magazzino: presi da un'altra postazione");
}

}  // namespace torvane::text
