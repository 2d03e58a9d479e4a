// Reading a file in line pieces with one fixed buffer: the pieces are those of the
// whole content read as a text stream, across every boundary of the buffer.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/line_format.h"
#include "file_fault_guard.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

using Pieces = std::vector<std::string>;

Pieces Reference(std::string text, std::size_t maxPiece) {
    DropCrBeforeLf(text);
    Pieces out;
    ForEachPiece(text, maxPiece, [&](std::string_view p) { out.emplace_back(p); });
    return out;
}

Pieces Read(const fs::path& file, std::size_t maxPiece, PieceRead* result = nullptr) {
    Pieces out;
    const PieceRead r = ReadFilePieces(file, maxPiece, [&](std::string_view p) {
        out.emplace_back(p);
        return true;
    });
    if (result)
        *result = r;
    return out;
}

// Lines of any length made of letters, CR and LF, with a CR LF (or a lone CR) put
// just across each 64 KiB boundary, where one read of the file ends.
std::string Content(std::mt19937& rng, std::size_t size) {
    std::string text;
    const char alphabet[] = "ab;,\r\n\n\r\nxyz";
    while (text.size() < size) {
        if (std::uniform_int_distribution<int>(0, 6)(rng) == 0)
            text += std::string(std::uniform_int_distribution<int>(0, 300)(rng), 'L');
        text += alphabet[std::uniform_int_distribution<int>(0, sizeof alphabet - 2)(rng)];
    }
    for (std::size_t at = 1u << 16; at + 1 < text.size(); at += 1u << 16) {
        text[at - 1] = '\r';
        text[at] = std::uniform_int_distribution<int>(0, 2)(rng) ? '\n' : 'q';
    }
    return text;
}

}  // namespace

TEST(ReadFilePieces, GivesThePiecesOfTheWholeTextStream) {
    TempFolder t;
    std::mt19937 rng(20240517);
    for (std::size_t maxPiece : {1u, 98u, 99u, 199u}) {
        for (int round = 0; round < 4; ++round) {
            const std::string text = Content(rng, 200'000 + round * 777);
            const fs::path file = t.Write("f.txt", text);
            PieceRead result{};
            EXPECT_EQ(Read(file, maxPiece, &result), Reference(text, maxPiece))
                << "pieces of " << maxPiece << ", round " << round;
            EXPECT_EQ(result, PieceRead::Done);
        }
    }
    // A CR at the very end, a CR LF at the very end, an empty file.
    for (const std::string& text :
         Pieces{"ab\r", "ab\r\n", "", "\r", std::string(65535, 'x') + "\r\n"}) {
        EXPECT_EQ(Read(t.Write("g.txt", text), 199), Reference(text, 199));
    }
}

TEST(ReadFilePieces, StopsWhereTheCallerSays) {
    TempFolder t;
    const fs::path file = t.Write("f.txt", "uno\r\ndue\r\ntre\r\n");
    Pieces seen;
    EXPECT_EQ(ReadFilePieces(file, 99,
                             [&](std::string_view p) {
                                 seen.emplace_back(p);
                                 return seen.size() < 2;
                             }),
              PieceRead::Done);
    EXPECT_EQ(seen, (Pieces{"uno\n", "due\n"}));
}

TEST(ReadFilePieces, OnlyRegularFilesAreOpened) {
    TempFolder t;
    PieceRead result{};
    EXPECT_TRUE(Read(t.Path() / "missing.txt", 99, &result).empty());
    EXPECT_EQ(result, PieceRead::NotOpened);
    EXPECT_TRUE(Read(t.Path(), 99, &result).empty());  // a folder
    EXPECT_EQ(result, PieceRead::NotOpened);
}

TEST(ReadFilePieces, AFailedReadEndsTheReadAndDropsTheUnfinishedPiece) {
    TempFolder t;
    // The first read takes 64 KiB: whole lines, then the start of a long one.
    const std::string text = std::string(65000, 'a') + "\n" + std::string(1000, 'b') + "\n";
    const fs::path file = t.Write("f.txt", text);
    int reads = 0;
    PieceRead result{};
    Pieces pieces;
    {
        FileFaultGuard secondReadFails(
            [&](FileCall call, bool) { return call == FileCall::Read && ++reads == 2 ? EIO : 0; });
        pieces = Read(file, 65535, &result);
    }
    EXPECT_EQ(result, PieceRead::Failed);
    EXPECT_EQ(pieces, Pieces{std::string(65000, 'a') + "\n"});
}
