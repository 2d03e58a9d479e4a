#pragma once
// Every fixed text the program shows, and the formatters that put numbers and
// names into them, in one place: the messages, questions, captions and reports,
// in Italian, UTF-8. The dialogs show these and hold no text of their own; the
// domain returns them inside its outcomes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::text {

// The shipment window and its commands
inline constexpr std::string_view kExportToJdeButton = "Esporta a JDE";
inline constexpr std::string_view kConfirmExitQuestion = "Conferma uscita ?";
// A file that could not be read or written: a shipment, a command's target.
inline constexpr std::string_view kOpenFileError = "Errore apertura file";
inline constexpr std::string_view kSerialNotSaved =
    "Errore apertura file:\nnumero di serie non inserito";
inline constexpr std::string_view kSaveUnconfirmed =
    "Salvataggio non confermato sul disco: controllare la cartella lavoro";
inline constexpr std::string_view kInvalidSerial = "Numero di serie non valido";
inline constexpr std::string_view kSerialInList = "Numero di serie gia' presente il lista";
// Second column chosen and every entry already has one: the scan must not vanish.
inline constexpr std::string_view kNoRoomInSecondColumn =
    "Nessuna riga senza seconda colonna:\nnumero di serie non inserito";
std::string ShipmentTooLarge(std::string_view path);
std::string ShipmentOutOfMemory(std::string_view path);
// The list's menu "Gestione lista" and its commands.
inline constexpr std::string_view kListMenuTitle = "Gestione lista";
inline constexpr std::string_view kExportToNewCommand = "Esporta a nuova ...";
inline constexpr std::string_view kExportToExistingCommand = "Esporta a esistente ...";
inline constexpr std::string_view kExportToWarehouseCommand = "Esporta a magazzino ...";
inline constexpr std::string_view kImportFromWarehouseCommand = "Importa da magazzino ...";
inline constexpr std::string_view kDeleteCommand = "Elimina";
inline constexpr std::string_view kExportToExistingTitle = "Esporta a spedizione esistente";
inline constexpr std::string_view kOpenShipmentFilter = "spedizione (*.spd)";
// The reports of the list commands: "Salvati %d elementi", "Aggiunti %d elementi",
// "Spostati %d elementi in magazzino", "Importati %d elementi da magazzino",
// "Cancellati %d elementi".
std::string SavedCount(std::size_t count);
std::string AddedCount(std::size_t count);
std::string MovedToWarehouseCount(std::size_t count);
std::string ImportedFromWarehouseCount(std::size_t count);
std::string DeletedCount(std::size_t count);
// The checks of a new shipment's values, in the order they are made.
inline constexpr std::string_view kInvalidDestination = "Destinazione non valida";
inline constexpr std::string_view kInvalidMethod = "Metodo non valido";
inline constexpr std::string_view kInvalidTotal = "Numero articoli non valido";
inline constexpr std::string_view kInvalidCode1 = "Codice prodotto 1 non valido";
inline constexpr std::string_view kInvalidCode2 = "Codice prodotto 2 non valido";
// The chosen date cannot be turned into a timestamp.
inline constexpr std::string_view kInvalidDate = "Data della spedizione non valida";
inline constexpr std::string_view kOneProductNewShipment =
    "Nuova spedizione con un solo codice articolo";
inline constexpr std::string_view kOneProductChosenShipment =
    "Spedizione scelta con un solo codice articolo";
inline constexpr std::string_view kOwnFileRefusal =
    "La spedizione scelta e' quella aperta: scegliere un'altra spedizione";
// "Esiste gia' una spedizione con questo nome:\n" and the file.
std::string ShipmentNameTaken(std::string_view path);
// The JDE export: the questions, the copy's confirmation, the report, and an
// archive step that could not be made.
std::string IncompleteShipmentQuestion(std::size_t count, std::int32_t total);
std::string IncompleteSecondColumnQuestion(std::string_view entry);
inline constexpr std::string_view kConfirmCopyQuestion = "Conferma Copia";
std::string JdeExportedMessage(std::size_t count, std::int32_t total);
std::string CopiedNotArchivedTargetExists(std::string_view archivedPath);
std::string CopiedNotArchivedRenameFailed(std::string_view openPath);

}  // namespace torvane::text
