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
// "<n> file o cartelle non letti"
std::string SearchUnreadable(std::size_t count);
// "Cartella lavoro non trovata: <folder>"
std::string SearchWorkFolderMissing(std::string_view folder);
// "Ricerca in corso: <n> file letti"
std::string SearchProgressText(std::size_t files);
// End of the search of where a serial went

}  // namespace torvane::text
