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
std::string SearchWorkFolderMissing(std::string_view folder) {
    return "Cartella lavoro non trovata: " + std::string(folder);
}
std::string SearchProgressText(std::size_t files) {
    return "Ricerca in corso: " + std::to_string(files) + " file letti";
}
// End of the search of where a serial went


// Scans held behind a message box
std::string HeldScansNote(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " lettura in attesa" : " letture in attesa");
}

}  // namespace torvane::text
