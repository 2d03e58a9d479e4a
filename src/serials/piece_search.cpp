#include "serials/piece_search.h"

#include <algorithm>
#include <cstring>

#include "common/line_format.h"

namespace torvane {

namespace {

const char* Search(const char* from, const char* end, std::string_view needle) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    return static_cast<const char*>(
        ::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size()));
#else
    const std::string_view hay(from, static_cast<std::size_t>(end - from));
    const auto at = hay.find(needle);
    return at == hay.npos ? nullptr : from + at;
#endif
}

// The general form, for needles the fast path cannot take (empty, longer than a
// piece, holding CR or LF).
std::optional<std::string> FindPieceSlow(std::string_view bytes, std::string_view needle) {
    std::string text(bytes);
    DropCrBeforeLf(text);
    std::optional<std::string> found;
    ForEachPiece(text, kPieceLength, [&](std::string_view piece) {
        if (!found && piece.find(needle) != piece.npos)
            found = std::string(piece);
    });
    return found;
}

// The pieces that hold the needle, first to last, each once (see
// ForEachPieceContaining): found(piece, lineEnd) gets each one's text without
// its LF, and whether a LF ends the line right after it; returning true ends
// the search, and the result tells whether it was ended so. The needle is 1 to
// kPieceLength bytes without CR or LF, so a match lies inside one line's text,
// where the dropped CR cannot be: offsets within the line are the same before
// and after dropping it. A match that straddles two pieces does not count.
template <class Found>
bool EachPiece(std::string_view bytes, std::string_view needle, const Found& found) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* lineStart = begin;
    const char* scanned = begin;
    for (const char* from = begin; from < end;) {
        const char* hit = Search(from, end, needle);
        if (!hit)
            return false;
        for (const char* q = hit; q > scanned;) {
            if (*--q == '\n') {
                lineStart = q + 1;
                break;
            }
        }
        scanned = hit;
        const auto offset = static_cast<std::size_t>(hit - lineStart);
        const std::size_t piece = offset / kPieceLength;
        if (piece != (offset + needle.size() - 1) / kPieceLength) {
            from = hit + 1;
            continue;
        }
        const auto* lf =
            static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
        const char* textEnd = lf ? lf : end;
        if (lf && lf > lineStart && lf[-1] == '\r')
            --textEnd;
        const auto textLength = static_cast<std::size_t>(textEnd - lineStart);
        const std::size_t first = piece * kPieceLength;
        const std::size_t last = std::min(first + kPieceLength, textLength);
        // The line's LF belongs to its last piece when that piece has room for it.
        const bool lineEnd = lf && first + kPieceLength > textLength;
        if (found(std::string_view(lineStart + first, last - first), lineEnd))
            return true;
        // The next piece: the rest of this line, or the next line.
        from = last < textLength ? lineStart + last : (lf ? lf + 1 : end);
    }
    return false;
}

bool FastPathTakes(std::string_view needle) {
    return !needle.empty() && needle.size() <= kPieceLength &&
           needle.find_first_of("\r\n") == needle.npos;
}

}  // namespace

std::optional<std::string> FindPieceContaining(std::string_view bytes, std::string_view needle) {
    if (!FastPathTakes(needle))
        return FindPieceSlow(bytes, needle);
    std::optional<std::string> text;
    EachPiece(bytes, needle, [&text](std::string_view piece, bool lineEnd) {
        text.emplace(piece);
        if (lineEnd)
            *text += '\n';
        return true;
    });
    return text;
}

bool ForEachPieceContaining(std::string_view bytes, std::string_view needle,
                            const std::function<bool(std::string_view piece)>& found) {
    if (!FastPathTakes(needle))
        return false;
    return EachPiece(bytes, needle,
                     [&found](std::string_view piece, bool) { return found(piece); });
}

}  // namespace torvane
