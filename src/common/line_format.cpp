/*
 * Cuts text into pieces of bounded length, either from a whole string in memory or from bytes that
 * arrive in parts. The second way keeps an unfinished piece, a held CR and a stop flag between
 * calls, so Feed must get the parts in order and Finish comes after the last. The views it hands
 * out point into a reused buffer and hold only during the callback.
 */
#include "common/line_format.h"

#include <algorithm>
#include <cstring>

namespace torvane {

void DropCrBeforeLf(std::string& text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')
            continue;
        text[w++] = text[r];
    }
    text.resize(w);
}

void ForEachPiece(std::string_view text, std::size_t maxPiece,
                  const std::function<void(std::string_view)>& piece) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t limit = std::min(text.size(), pos + maxPiece);
        // A line that fills the piece exactly leaves its LF for the next one: with maxPiece 3,
        // "abc\n" gives "abc" and then "\n".
        size_t end = limit;
        for (size_t i = pos; i < limit; ++i) {
            if (text[i] == '\n') {
                end = i + 1;
                break;
            }
        }
        piece(text.substr(pos, end - pos));
        pos = end;
    }
}

PieceCutter::PieceCutter(std::size_t maxPiece, const PieceFn& piece)
    : line_(std::max<std::size_t>(maxPiece, 1), '\0'),
      maxPiece_(std::max<std::size_t>(maxPiece, 1)),
      piece_(piece) {}

// Adds one byte of the text-mode stream; a full piece or a LF hands it over.
void PieceCutter::Put(char c) {
    line_[len_++] = c;
    if (c == '\n' || len_ == maxPiece_) {
        more_ = piece_(std::string_view(line_.data(), len_));
        len_ = 0;
    }
}

bool PieceCutter::Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && more_) {
        const char c = data[i];
        // The byte after a held CR is not consumed here: after a lone CR the loop looks at it
        // again, and first checks whether that Put stopped the cutter.
        if (crHeld_) {
            crHeld_ = false;
            if (c != '\n') {
                Put('\r');  // a lone CR is an ordinary byte
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            crHeld_ = c == '\r';
            if (c == '\n')
                Put(c);
            ++i;
            continue;
        }
        // A run of ordinary bytes, as far as the piece has room.
        const std::size_t room = std::min(maxPiece_ - len_, size - i);
        // The byte at i is already known to be ordinary and len_ is below maxPiece_ here, so a run
        // of 1 fits.
        std::size_t run = 1;
        while (run < room && data[i + run] != '\n' && data[i + run] != '\r') ++run;
        std::memcpy(line_.data() + len_, data + i, run);
        len_ += run;
        i += run;
        if (len_ == maxPiece_) {
            more_ = piece_(std::string_view(line_.data(), len_));
            len_ = 0;
        }
    }
    return more_;
}

void PieceCutter::Finish() {
    if (!more_)
        return;
    if (crHeld_) {
        crHeld_ = false;
        Put('\r');
    }
    if (more_ && len_ > 0)
        piece_(std::string_view(line_.data(), len_));
    len_ = 0;
}

}  // namespace torvane
