// The line format: a CR before LF dropped, lines cut into pieces the way a fixed
// line buffer returns them, from the whole text or from parts of any size.

#include "common/line_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace torvane;

namespace {
using V = std::vector<std::string>;

V Pieces(std::string text, size_t max) {
    DropCrBeforeLf(text);
    V out;
    ForEachPiece(text, max, [&](std::string_view p) { out.emplace_back(p); });
    return out;
}

// The text handed to a PieceCutter in parts of `part` bytes; stopAfter pieces
// (0: never) it asks to stop.
V Cut(std::string_view text, size_t max, size_t part, size_t stopAfter = 0) {
    V out;
    PieceCutter cutter(max, [&](std::string_view p) {
        out.emplace_back(p);
        return stopAfter == 0 || out.size() < stopAfter;
    });
    bool more = true;
    for (size_t at = 0; more && at < text.size(); at += part) {
        more = cutter.Feed(text.data() + at, std::min(part, text.size() - at));
    }
    if (more)
        cutter.Finish();
    return out;
}
}  // namespace

TEST(Pieces, CutLikeAFixedLineBuffer) {
    EXPECT_EQ(Pieces("ab\r\ncd\nef", 99), (V{"ab\n", "cd\n", "ef"}));
    EXPECT_EQ(Pieces("a\rb\r\n\n", 99), (V{"a\rb\n", "\n"}));  // a lone CR stays
    EXPECT_EQ(Pieces(std::string(150, 'x') + "\n", 99),
              (V{std::string(99, 'x'), std::string(51, 'x') + "\n"}));
    // A line of exactly 99 bytes fills the buffer; its LF comes alone.
    EXPECT_EQ(Pieces(std::string(99, 'y') + "\r\n", 99), (V{std::string(99, 'y'), "\n"}));
    EXPECT_EQ(Pieces("", 99), V{});
}

// Whatever the parts, and wherever a CR LF is split between two of them, the
// pieces are those of the whole text.
TEST(PieceCutter, AnyPartsGiveThePiecesOfTheWhole) {
    const std::string texts[] = {
        "ab\r\ncd\nef",
        "a\rb\r\n\n\r",
        "\r\r\n\r\r",
        std::string(150, 'x') + "\r\n" + std::string(7, 'z'),
        std::string(4, 'y') + "\r\n" + std::string(5, 'w') + "\r",
    };
    for (const std::string& text : texts) {
        for (size_t max : {1u, 4u, 5u, 99u}) {
            for (size_t part = 1; part <= text.size(); ++part) {
                EXPECT_EQ(Cut(text, max, part), Pieces(text, max))
                    << "text of " << text.size() << " bytes, pieces of " << max << ", parts of "
                    << part;
            }
        }
    }
}

TEST(PieceCutter, StopsWhenAsked) {
    EXPECT_EQ(Cut("a\nb\nc\n", 99, 1, 2), (V{"a\n", "b\n"}));
    EXPECT_EQ(Cut("a\nb\nc\n", 99, 6, 1), (V{"a\n"}));
    // A CR held at the end of a part is not handed over after a stop.
    EXPECT_EQ(Cut("ab\r", 2, 3, 1), (V{"ab"}));
}
