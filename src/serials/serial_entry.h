#pragma once
// What happens to a serial submitted in a shipment: the form check, the check
// against the shipment's own list, the index and the shipment files, and the
// place it takes in the list. Saving the list afterwards is the caller's part.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "serials/serial_index.h"
#include "shipment/shipment_files.h"

namespace torvane {

inline constexpr std::string_view kInvalidSerialMessage = "Numero di serie non valido";
inline constexpr std::string_view kSerialInListMessage = "Numero di serie gia' presente il lista";
// Second column chosen and every entry already has one: the scan must not vanish.
inline constexpr std::string_view kNoRoomInSecondColumnMessage =
    "Nessuna riga senza seconda colonna:\nnumero di serie non inserito";

// Ten bytes, each an ASCII digit or upper-case letter (Windows-1252 text).
bool IsWellFormedSerial(std::string_view bytes);

// Index of the first entry that begins with the text, compared without regard to
// ASCII case, or -1.
std::ptrdiff_t FindEntryWithPrefix(const Entries& entries, std::string_view prefix);

// Index of the first entry that can take a second column (empty or without a
// TAB), or -1.
std::ptrdiff_t FindEntryWithoutSecondColumn(const Entries& entries);

enum class SubmitResult {
    Accepted,
    Invalid,      // not ten digits or upper-case letters
    InList,       // an entry of this shipment begins with it
    NoRoom,       // second column chosen and no entry can take it
    FoundInFile,  // a shipment file holds it
    IndexFull,    // new, but the index has no room for it
};

struct SubmitOutcome {
    SubmitResult result = SubmitResult::Accepted;
    std::string message;           // the refusal text; empty when accepted
    std::ptrdiff_t placedAt = -1;  // the entry added or changed
    bool appended = false;         // placedAt is a new entry at the end

    bool Accepted() const { return result == SubmitResult::Accepted; }
};

// Submits the text of the serial edit (UTF-8). scanColumn 0 appends the serial
// as a new entry; 1 adds it as the second column of the first entry that has
// none. A refusal leaves the entries as they were. A serial that passes the form
// and list checks and matches no index entry is added to the index.
SubmitOutcome SubmitSerial(Entries& entries, SerialIndex& index, std::string_view text,
                           const std::filesystem::path& workFolder, int scanColumn);

}  // namespace torvane
