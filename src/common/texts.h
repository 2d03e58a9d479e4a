#pragma once
// Every fixed text the program shows, and the formatters that put numbers and
// names into them, in one place: the messages, questions, captions and reports,
// in Italian, UTF-8. The dialogs show these and hold no text of their own; the
// domain returns them inside its outcomes. A count takes the singular for 1 only
// ("1 file letto", "0 file letti", "Salvato 1 elemento").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::text {

// The launcher, the new shipment, the warehouse, the settings
inline constexpr std::string_view kProgramName = "Torvane";
inline constexpr std::string_view kOutOfMemory =
    "Memoria insufficiente: l'operazione non e' stata completata";
inline constexpr std::string_view kOutOfMemoryAtStart =
    "Memoria insufficiente per avviare il programma: il programma viene chiuso";
inline constexpr std::string_view kNewShipment = "Nuova spedizione";
inline constexpr std::string_view kOpenShipment = "Apri spedizione";
inline constexpr std::string_view kOpenArchivedShipment = "Apri spedizione archiviata";
inline constexpr std::string_view kOpenShipmentFilter = "spedizione (*.spd)";
inline constexpr std::string_view kOpenArchivedShipmentFilter = "spedizione archiviata (*.spx)";
inline constexpr std::string_view kSettingsButton = "Impostazioni";
inline constexpr std::string_view kAboutButton = "?";
inline constexpr std::string_view kAboutCaption = "Informazioni su Torvane";
inline constexpr std::string_view kAboutMenuEntry = "&Informazioni su Torvane...";
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kConfirm = "Conferma";
inline constexpr std::string_view kCancel = "Annulla";
// The label of the progress window while the index is built.
std::string IndexProgress(std::size_t files, std::size_t serials);
std::string WorkFolderNotFound(std::string_view folder);
inline constexpr std::string_view kWorkFolderNotSet = "Cartella lavoro non impostata";
// The start-up's report of what it could not read, naming the first such path.
std::string UnreadableReport(std::size_t count, std::string_view firstPath);
// Follows the index's capacity message when a build dropped serials.
std::string SerialsNotRecorded(std::size_t count);
// "Torvane versione <version>".
std::string AboutText(std::string_view version);
// A chosen file whose name is not a shipment's name.
std::string NotAShipmentName(std::string_view fileName);
// The refusals of a new or opened shipment's identity, one per field.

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
// An archived shipment takes no scan: the line over its serial edit, and the
// refusal of every scan typed into it.
inline constexpr std::string_view kArchivedNotice = "Spedizione archiviata: sola lettura";
inline constexpr std::string_view kArchivedScanRefused =
    "Spedizione archiviata, sola lettura:\nnumero di serie non inserito";
// kInvalidSerial naming what was read: "Numero di serie non valido: ABC".
std::string InvalidSerial(std::string_view read);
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
// The reports of the list commands: "Salvati %d elementi", "Aggiunti %d elementi",
// "Spostati %d elementi in magazzino", "Importati %d elementi da magazzino",
// "Cancellati %d elementi"; for 1, "Salvato 1 elemento" and so on.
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
// An archive over the size a lookup reads: said once in a dialog, in place of the
// code's message.
std::string ProductArchiveTooLarge(std::string_view path);
inline constexpr std::string_view kInvalidDate = "Data della spedizione non valida";
inline constexpr std::string_view kDestinationLabel = "Destinazione:";
inline constexpr std::string_view kMethodLabel = "Metodo:";
inline constexpr std::string_view kDateLabel = "Data:";
inline constexpr std::string_view kCode1Label = "Codice prodotto 1:";
inline constexpr std::string_view kCode2Label = "Codice prodotto 2:";
inline constexpr std::string_view kTotalLabel = "Totale pezzi:";
// The methods the new-shipment dialog offers.
inline constexpr std::string_view kMethods[] = {"Air", "Boat", "Truck"};
inline constexpr std::string_view kDestinationsOpenError = "Errore apertura file destinazioni";
inline constexpr std::string_view kDestinationsCut =
    "File destinazioni troppo lungo: lette le prime 10000 destinazioni";
inline constexpr std::string_view kNotAnInteger = "Immettere un valore integer.";
inline constexpr std::string_view kWarehouseCaption = "Magazzino";
inline constexpr std::string_view kImport = "Importa";
std::string WarehouseTooLarge(std::string_view path);
std::string WarehouseOutOfMemory(std::string_view path);
// "Magazzino non leggibile: <path>"
std::string WarehouseUnreadable(std::string_view path);
// A row the search found in the warehouse is no longer there.
std::string WarehouseRowGone(std::string_view line);
inline constexpr std::string_view kSettingsCaption = "Torvane 1.02";
inline constexpr std::string_view kPickFileTitle = "Scegli un file";
inline constexpr std::string_view kCsvFilter = "File *.csv (*.csv)";
inline constexpr std::string_view kBrowse = "...";
inline constexpr std::string_view kWorkFolderLabel = "Cartella di lavoro:";
inline constexpr std::string_view kProductArchiveLabel = "File archivio prodotti:";
inline constexpr std::string_view kDestinationsFileLabel = "File destinazioni:";
inline constexpr std::string_view kHeaderLabel = "Intestazione in prima linea";
inline constexpr std::string_view kSeparatorLabel = "Carattere separatore:";
inline constexpr std::string_view kCodeColumnLabel = "Colonna codice:";
inline constexpr std::string_view kDescriptionColumnLabel = "Colonna descrizione:";

// The search of where a serial went
inline constexpr std::string_view kSearchCommand = "Cerca numero di serie";
inline constexpr std::string_view kSearchTitle = "Cerca numero di serie";
inline constexpr std::string_view kSearchPrompt = "Numero di serie o parte di esso:";
inline constexpr std::string_view kSearchTooShort =
    "Scrivere almeno 4 caratteri del numero di serie";
inline constexpr std::string_view kSearchTooLong = "Un numero di serie ha al massimo 10 caratteri";
inline constexpr std::string_view kSearchStateOpen = "aperta";
inline constexpr std::string_view kSearchStateArchived = "archiviata";
inline constexpr std::string_view kSearchStateWarehouse = "magazzino";
inline constexpr std::string_view kSearchStop = "Interrompi";
inline constexpr std::string_view kSearchClose = "Chiudi";
inline constexpr std::string_view kSearchFailed = "Ricerca non riuscita: memoria insufficiente";
inline constexpr std::string_view kSearchColumnDate = "Data";
inline constexpr std::string_view kSearchColumnDestination = "Destinazione";
inline constexpr std::string_view kSearchColumnMethod = "Metodo";
inline constexpr std::string_view kSearchColumnCodes = "Codici prodotto";
inline constexpr std::string_view kSearchColumnState = "Stato";
inline constexpr std::string_view kSearchColumnLine = "Riga";
inline constexpr std::string_view kSearchColumnFile = "File";
// "3 righe in 2 spedizioni", "1 riga in 1 spedizione"
std::string SearchCount(std::size_t rows, std::size_t files);
// "Nessuna spedizione contiene <text>"
std::string SearchNone(std::string_view text);
// "Ricerca interrotta, risultato parziale: <count>"
std::string SearchStopped(std::string_view count);
// "<n> file o cartelle non letti", "1 file o cartella non letto"
std::string SearchUnreadable(std::size_t count);
// "Ricerca in corso: <n> file letti" ("1 file letto")
std::string SearchProgressText(std::size_t files);

// Scans held behind a message box
inline constexpr std::string_view kCloseWithHeldScansQuestion =
    "Letture in attesa non registrate: chiudere ?";
inline constexpr std::string_view kHeldScansNotRegisteredMessage =
    "Spedizione archiviata: letture in attesa non registrate";
// The note under a box's text: "1 lettura in attesa", "2 letture in attesa".
std::string HeldScansNote(std::size_t count);
// Said in "Conferma Copia" when scans are held: the archive leaves them out.
inline constexpr std::string_view kHeldScansLostOnArchive =
    "Letture in attesa, non registrate se si conferma:";

// The chosen date cannot be turned into a timestamp.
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

// The registry and the file layer
inline constexpr std::string_view kIndexFull = "Superato numero massimo numeri di serie";
// "Numero di serie " + line + "\ntrovato in\n" + path: the piece that holds a
// serial (its LF kept) and the file it is in.
std::string SerialFoundIn(std::string_view line, std::string_view path);
// "File non leggibile, numero di serie non inserito: " and the file: a file the
// serial may be in could not be read, so it is not accepted on a guess.
std::string SerialFileUnreadable(std::string_view path);

// Several desks on one work folder
inline constexpr std::string_view kReadOnlyElsewhere =
    "Spedizione aperta su un'altra postazione: sola lettura";
// kReadOnlyElsewhere, with "\nPostazione: " and the other desk's name when known.
std::string ReadOnlyElsewhere(std::string_view holder);
// A command that would write a shipment open on another desk: the file, and
// the desk's name when known.
std::string ShipmentOpenElsewhere(std::string_view path, std::string_view holder);
inline constexpr std::string_view kRegistryBusy =
    "Registro dei numeri di serie occupato da un'altra postazione:\n"
    "numero di serie non inserito, ripetere la lettura";
inline constexpr std::string_view kWarehouseBusy =
    "Magazzino in uso su un'altra postazione: riprovare";
inline constexpr std::string_view kWritesBusy =
    "Cartella di lavoro occupata da un'altra postazione: riprovare";
// A start-up that waits for a desk keeping what it needs past the bound.
inline constexpr std::string_view kWaitingForDesk = "In attesa di un'altra postazione ...";
inline constexpr std::string_view kGiveUpButton = "Esci";
// A desk whose start-up was given up (the program ends): it accepts nothing.
inline constexpr std::string_view kJoinGivenUp =
    "Avvio interrotto in attesa di un'altra postazione: riavviare il programma";
// The lock file's path no longer names the file this desk holds.
inline constexpr std::string_view kLockFileRemoved =
    "File di blocco della cartella di lavoro rimosso: riavviare il programma su tutte le "
    "postazioni";
// The journal of the desks was replaced, removed or cut while this desk ran.
inline constexpr std::string_view kJournalReplaced =
    "Registro delle postazioni sostituito nella cartella di lavoro: riavviare il programma";
// A desk that locks refuses scans while a desk without locks works beside it.
std::string UnlockedDeskBeside(std::string_view names);
inline constexpr std::string_view kSharedFolderUnsafe =
    "La cartella di lavoro non consente i blocchi tra postazioni:\n"
    "usarla da piu' postazioni insieme non e' sicuro.\n"
    "Il programma funziona come postazione singola.";

// Several desks: the windows
// Added to the caption of a shipment window open on another desk.
inline constexpr std::string_view kReadOnlyCaptionSuffix = " - sola lettura";
// "Importa" found some chosen rows gone from the warehouse: another desk took them.
std::string WarehouseRowsGone(std::size_t count);

}  // namespace torvane::text
