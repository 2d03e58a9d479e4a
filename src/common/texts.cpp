#include "common/texts.h"

namespace torvane::text {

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

}  // namespace torvane::text
