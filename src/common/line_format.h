#pragma once
// The line format of the files the program reads and writes, beside their code
// page: lines end with CR LF; a reader drops the CR that stands just before a LF,
// as a text-mode read does, and takes lines in pieces of a fixed size, as a read
// into a fixed line buffer does (a longer line arrives as several pieces, each
// standing as a line of its own). The sizes are the readers' own: 99 bytes for
// shipment files and the warehouse, 199 for the product archive, 98 for the
// destinations.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace torvane {

// The line end every written line takes.
inline constexpr std::string_view kLineEnd = "\r\n";

// The longest piece a line read of a shipment file or the warehouse returns.
inline constexpr std::size_t kPieceLength = 99;

// Drops every CR that stands just before a LF, as a text-mode read does.
void DropCrBeforeLf(std::string& text);

// Calls piece() for each piece of the text the way fgets() with a buffer of
// maxPiece + 1 bytes returns them: up to and including the next LF, never more
// than maxPiece bytes. A last line without LF is one more piece.
void ForEachPiece(std::string_view text, std::size_t maxPiece,
                  const std::function<void(std::string_view)>& piece);

// The same cut made on bytes that arrive in parts of any size (the reads of a
// file), with every CR just before a LF dropped on the way, holding no more than
// one piece: the pieces are those ForEachPiece() gives for the whole text after
// DropCrBeforeLf(), whatever the parts. A CR at the end of one part waits for the
// next to know whether a LF follows.
class PieceCutter {
public:
    // piece() returns false to stop: no piece follows it.
    using PieceFn = std::function<bool(std::string_view)>;

    PieceCutter(std::size_t maxPiece, const PieceFn& piece);

    // Takes the next bytes; false once piece() has asked to stop.
    bool Feed(const char* data, std::size_t size);
    // The end of the bytes: what is held is the last piece (a last line needs no
    // line end).
    void Finish();

private:
    void Put(char c);

    std::string line_;
    std::size_t maxPiece_;
    std::size_t len_ = 0;
    bool more_ = true;     // piece() has not asked to stop
    bool crHeld_ = false;  // a CR whose next byte has not come yet
    PieceFn piece_;
};

}  // namespace torvane
