/*
 * Reads destination names from a Windows-1252 file into a UTF-8 list, through a callback that
 * takes one piece at a time and returns false to stop the reading.
 */
#include "refdata/destinations.h"

#include <new>

#include "common/codepage.h"
#include "common/file_io.h"
#include "refdata/field_rule.h"

namespace torvane {
namespace {
// A 150-byte line without delimiters therefore gives more than one destination.
constexpr std::size_t kDestinationPiece = 98;
constexpr std::string_view kDestinationDelimiters = ";,\n";
}  // namespace

std::optional<DestinationList> LoadDestinations(const SettingsStore& store) {
    return LoadDestinations(store.ReadText(setting::kDestinationsFile).value_or(""));
}

std::optional<DestinationList> LoadDestinations(std::string_view file) {
    if (file.empty())
        return std::nullopt;
    try {
        DestinationList list;
        const PieceRead read =
            ReadFilePieces(PathFromUtf8(file), kDestinationPiece, [&](std::string_view piece) {
                FieldCutter cutter(piece);
                const std::string_view first = cutter.Next(kDestinationDelimiters);
                if (cutter.Exhausted())
                    return false;  // a line without a name ends the list
                // Tested before adding: exactly 10000 names leave cut false, and only a further
                // one sets it.
                if (list.names.size() == kMaxDestinations) {
                    list.cut = true;
                    return false;
                }
                list.names.push_back(Cp1252ToUtf8(first));
                return true;
            });
        // A file that opens but holds no names gives an empty list instead, so the two cases stay
        // distinct.
        if (read == PieceRead::NotOpened)
            return std::nullopt;
        return list;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace torvane
