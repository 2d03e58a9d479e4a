#include "refdata/product_archive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"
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

// Hands on to the exact piece rule only the lines that could match: the first
// line (it may be the header), and every line that holds the code's bytes. A
// matching piece holds the code whole, and a piece never spans two lines, so a
// line without the code matches nowhere. Within a line the pieces fall every
// kArchivePiece bytes from its start (the CR dropped before a LF is its last
// byte), so a line's pieces that hold no copy of the code can be dropped in
// whole pieces, and the rule started afresh at a piece's start cuts the rest
// as it would have: the bytes held while a long line is judged stay below a
// piece and a code.
class CandidateLines {
public:
    CandidateLines(std::string_view code, PieceCutter& exact)
        : code_(code), search_(code_.begin(), code_.end()), exact_(exact) {}

    // False once the rule has asked to stop.
    bool Feed(std::string_view block) {
        std::size_t pos = 0;
        while (pos < block.size()) {
            if (passing_) {
                const char* lf = static_cast<const char*>(
                    std::memchr(block.data() + pos, '\n', block.size() - pos));
                const std::size_t end = lf ? static_cast<std::size_t>(lf - block.data()) + 1 : block.size();
                if (!exact_.Feed(block.data() + pos, end - pos))
                    return false;
                pos = end;
                if (lf)
                    StartLine(false);
                continue;
            }
            const std::string_view rest = block.substr(pos);
            if (Straddles(rest)) {
                // A copy of the code begins in the held bytes: this line is a candidate.
                if (!PassHeld())
                    return false;
                continue;
            }
            const std::size_t at = Find(rest);
            if (at != std::string_view::npos) {
                const std::size_t lf = rest.rfind('\n', at);
                if (lf != std::string_view::npos) {
                    pos += lf + 1;  // the lines before it are passed over
                    StartLine(true);
                } else if (!PassHeld()) {
                    return false;
                }
                continue;
            }
            const std::size_t lf = rest.rfind('\n');
            if (lf != std::string_view::npos)
                StartLine(false);
            Hold(lf == std::string_view::npos ? rest : rest.substr(lf + 1));
            return true;
        }
        return true;
    }

    void Finish() {
        if (passing_)
            exact_.Finish();
    }

private:
    // Where the code's bytes first stand in the text, or npos. The C library's
    // memmem, where there is one, is the fastest search of a short needle.
    std::size_t Find(std::string_view text) const {
#ifdef __GLIBC__
        const void* at = ::memmem(text.data(), text.size(), code_.data(), code_.size());
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
                  : std::string_view::npos;
#else
        const auto copy = search_(text.begin(), text.end()).first;
        return copy == text.end() ? std::string_view::npos : static_cast<std::size_t>(copy - text.begin());
#endif
    }

    // A new line begins; with `pass` it is a candidate from its first byte.
    void StartLine(bool pass) {
        held_.clear();
        heldFrom_ = 0;
        passing_ = pass;
    }

    // Whether a copy of the code runs from the held bytes into the next ones.
    bool Straddles(std::string_view next) const {
        if (held_.empty() || code_.size() < 2)
            return false;
        const std::size_t keep = std::min(held_.size(), code_.size() - 1);
        std::string seam = held_.substr(held_.size() - keep);
        seam.append(next.substr(0, std::min(next.size(), code_.size() - 1)));
        const std::size_t at = seam.find(code_);
        return at != std::string::npos && at < keep;
    }

    // The held part of the current line goes to the rule, from a piece's start,
    // and the rest of the line follows it.
    bool PassHeld() {
        passing_ = true;
        return exact_.Feed(held_.data(), held_.size());
    }

    // Keeps the line's unjudged tail: whole pieces that no copy of the code can
    // reach any more are dropped.
    void Hold(std::string_view bytes) {
        held_.append(bytes);
        const std::size_t lineLength = heldFrom_ + held_.size();
        const std::size_t reach = code_.size() - 1;
        if (lineLength <= reach)
            return;
        const std::size_t from = (lineLength - reach) / kArchivePiece * kArchivePiece;
        if (from > heldFrom_) {
            held_.erase(0, from - heldFrom_);
            heldFrom_ = from;
        }
    }

    std::string_view code_;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> search_;
    PieceCutter& exact_;
    bool passing_ = true;      // the line goes to the rule whole (the file's first line, a candidate)
    std::string held_;         // the current line's bytes not yet judged ...
    std::size_t heldFrom_ = 0;  // ... from this offset in the line, a piece's start
};

}  // namespace

std::optional<std::string> LookupProduct(const SettingsStore& store, std::string_view code) {
    return LookupProduct(ReadSettings(store), code);
}

std::optional<std::string> LookupProduct(const Settings& settings, std::string_view code) {
    return FindProduct(settings, code).description;
}

ProductLookup FindProduct(const Settings& settings, std::string_view code) {
    ProductLookup result;
    // A code the code page cannot hold is in no file; a field is never empty, and
    // never longer than a piece.
    if (code.empty() || !FitsCp1252(code) || settings.codeColumn < 1)
        return result;
    if (settings.productArchive.empty())
        return result;
    const std::filesystem::path archive = PathFromUtf8(settings.productArchive);
    if (const auto size = RegularFileSize(archive); size && *size > kMaxProductArchiveBytes) {
        result.archiveTooLarge = true;
        return result;
    }
    try {
        const std::string codeBytes = Utf8ToCp1252(code);
        if (codeBytes.size() > kArchivePiece)
            return result;
        const std::string delimiters = DelimiterBytes(settings.separator);
        bool headerPending = settings.header == 1;
        // The first matching line wins: the read stops there, and nothing is kept
        // of any other line.
        PieceCutter exact(kArchivePiece, [&](std::string_view piece) {
            if (headerPending) {
                headerPending = false;
                return true;
            }
            std::string description;
            if (!MatchPiece(piece, delimiters, codeBytes, settings.codeColumn,
                            settings.descriptionColumn, description)) {
                return true;
            }
            result.description = std::move(description);
            return false;
        });
        CandidateLines lines(codeBytes, exact);
        bool stopped = false;
        const PieceRead read = ReadFileBlocks(archive, [&](std::string_view block) {
            stopped = !lines.Feed(block);
            return !stopped;
        });
        if (read == PieceRead::Done && !stopped)
            lines.Finish();
        return result;
    } catch (const std::bad_alloc&) {
        // No memory for a description: the code is reported as not found.
        result.description.reset();
        return result;
    }
}

}  // namespace torvane
