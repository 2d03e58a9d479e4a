#include "refdata/product_archive.h"

#include <new>

#include "common/codepage.h"
#include "common/file_io.h"
#include "refdata/field_rule.h"

namespace torvane {
namespace {

constexpr std::size_t kArchivePiece = 199;

// The separator's characters as Windows-1252 bytes. A character the code page
// cannot hold can never occur in the file, so it delimits nothing.
std::string DelimiterBytes(std::string_view separator) {
    std::string out;
    std::size_t i = 0;
    while (i < separator.size()) {
        std::size_t next = i + 1;
        while (next < separator.size() &&
               (static_cast<unsigned char>(separator[next]) & 0xC0) == 0x80) {
            ++next;
        }
        const std::string_view ch = separator.substr(i, next - i);
        if (FitsCp1252(ch))
            out += Utf8ToCp1252(ch);
        i = next;
    }
    return out;
}

// Looks for the code in one piece; true with the description when it matches.
bool MatchPiece(std::string_view piece, std::string_view delimiters, std::string_view code,
                int codeColumn, int descriptionColumn, std::string& description) {
    FieldCutter cutter(piece);
    bool codeSeen = false;
    bool matched = false;
    bool descriptionSeen = false;
    std::string_view kept;
    for (int number = 1; !(codeSeen && descriptionSeen); ++number) {
        const std::string_view field = cutter.Next(delimiters);
        if (cutter.Exhausted())
            break;
        if (number == codeColumn) {
            codeSeen = true;
            // The code is compared without the line end that the last field keeps,
            // so that a code column at the end of the line can match.
            std::string_view bare = field;
            if (!bare.empty() && bare.back() == '\n')
                bare.remove_suffix(1);
            matched = bare == code;
            if (!matched)
                return false;
        } else if (number == descriptionColumn) {
            descriptionSeen = true;
            kept = field;
        }
        // With no delimiter the piece is its only field: nothing follows it.
        if (delimiters.empty())
            break;
    }
    if (!matched)
        return false;
    description = Cp1252ToUtf8(kept);
    return true;
}

}  // namespace

std::optional<std::string> LookupProduct(const SettingsStore& store, std::string_view code) {
    return LookupProduct(ReadSettings(store), code);
}

std::optional<std::string> LookupProduct(const Settings& settings, std::string_view code) {
    // A code the code page cannot hold is in no file; a field is never empty.
    if (code.empty() || !FitsCp1252(code) || settings.codeColumn < 1)
        return std::nullopt;
    if (settings.productArchive.empty())
        return std::nullopt;
    try {
        const std::string codeBytes = Utf8ToCp1252(code);
        const std::string delimiters = DelimiterBytes(settings.separator);
        bool headerPending = settings.header == 1;
        std::optional<std::string> found;
        // The first matching line wins: the read stops there, and nothing is kept
        // of any other line.
        ReadFilePieces(PathFromUtf8(settings.productArchive), kArchivePiece,
                       [&](std::string_view piece) {
                           if (headerPending) {
                               headerPending = false;
                               return true;
                           }
                           std::string description;
                           if (!MatchPiece(piece, delimiters, codeBytes, settings.codeColumn,
                                           settings.descriptionColumn, description)) {
                               return true;
                           }
                           found = std::move(description);
                           return false;
                       });
        return found;
    } catch (const std::bad_alloc&) {
        // No memory for a description: the code is reported as not found.
        return std::nullopt;
    }
}

}  // namespace torvane
