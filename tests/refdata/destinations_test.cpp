/*
 * Checks how LoadDestinations turns a text file into a list of names, with nullopt for a file it
 * cannot read and a cut flag for one that holds more names than are kept. Some tests hand it a
 * settings store that holds the path, others the path itself. The tests that count reads or make
 * one fail do it through the file layer's call hook, which has to be cleared before the objects it
 * captures go away.
 */
#include "refdata/destinations.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "bounded_read.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "memory_settings_store.h"
#include "temp_folder.h"

using namespace torvane;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(LoadDestinations, FirstFieldOfEachLineInFileOrder) {
    // Names break at a semicolon or a comma, and a piece holds at most 98 bytes, so a line of 150
    // gives names of 98 and 52. In the Windows-1252 case the byte EC comes out as the UTF-8 pair
    // C3 AC.
    const struct {
        const char* label;
        std::string file;
        Names expected;
    } cases[] = {
        {"file order", "Roma;RM\r\nMilano,MI\r\nTorino\r\n", {"Roma", "Milano", "Torino"}},
        {"empty line ends the list", "Roma\r\n\r\nMilano\r\n", {"Roma"}},
        {"line of delimiters ends the list", "Roma\r\n;;\r\nMilano\r\n", {"Roma"}},
        {"leading delimiter skipped", ";Napoli\r\n", {"Napoli"}},
        {"spaces belong to the name", " Bari\r\n", {" Bari"}},
        {"last line without line end", "Roma\r\nBari", {"Roma", "Bari"}},
        {"duplicates kept", "Roma\r\nRoma\r\n", {"Roma", "Roma"}},
        {"150-byte line gives two pieces",
         std::string(150, 'n') + "\r\nBari\r\n",
         {std::string(98, 'n'), std::string(52, 'n'), "Bari"}},
        {"Windows-1252 text", "Forl\xEC;FC\r\n", {"Forl\xC3\xAC"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        MemorySettingsStore store;
        store.SeedText(setting::kDestinationsFile, PathToUtf8(dir.Write("dest.txt", c.file)));
        const auto names = LoadDestinations(store);
        // An empty file still gives a list, with no names in it; nullopt is left for a file that
        // could not be read.
        ASSERT_TRUE(names.has_value()) << c.label;
        EXPECT_EQ(names->names, c.expected) << c.label;
        EXPECT_FALSE(names->cut) << c.label;
    }
}

TEST(LoadDestinations, UnreadableFileIsAnError) {
    TempFolder dir;
    MemorySettingsStore store;
    EXPECT_EQ(LoadDestinations(store), std::nullopt);  // not set
    store.SeedText(setting::kDestinationsFile, "");
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    store.SeedText(setting::kDestinationsFile, PathToUtf8(dir.Path() / "manca.txt"));
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    // The path of a folder exists, yet it must give the same answer as a missing file.
    store.SeedText(setting::kDestinationsFile, dir.Utf8());
    EXPECT_EQ(LoadDestinations(store), std::nullopt);
    EXPECT_EQ(text::kDestinationsOpenError, "Errore apertura file destinazioni");
}

// A read that fails part-way ends the list like the end of the file.
TEST(LoadDestinations, ReadErrorEndsTheList) {
    TempFolder dir;
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "Citta" + std::to_string(i) + "\r\n";
    const fs::path file = dir.Write("dest.txt", text);  // more than one read's worth
    int reads = 0;
    // The second read gets EIO. The text is 108890 bytes long and one read asks for at most 65536,
    // so the first cannot bring it all.
    SetFileCallHook(
        [&](FileCall call, bool) { return call == FileCall::Read && ++reads == 2 ? EIO : 0; });
    const auto list = LoadDestinations(PathToUtf8(file));
    // Cleared before the assertions, since a failed ASSERT leaves the test at once and the hook
    // refers to the local reads.
    SetFileCallHook({});
    ASSERT_TRUE(list.has_value());
    EXPECT_FALSE(list->cut);
    ASSERT_GT(list->names.size(), 1000u);
    EXPECT_LT(list->names.size(), 10000u);
    // The names count from 0, so the last must carry size minus 1. A name broken off where the
    // reading stopped, such as Citta605 out of Citta6058, would not match.
    EXPECT_EQ(list->names.back(), "Citta" + std::to_string(list->names.size() - 1));
}

TEST(LoadDestinations, KeepsTheFirstTenThousand) {
    auto lines = [](int n) {
        std::string text;
        for (int i = 1; i <= n; ++i) text += "Dest" + std::to_string(i) + ";X\r\n";
        return text;
    };
    // The flag is set when a further name follows the 10000th. In the second case the blank line
    // ends the list before Dest10001 is reached, so nothing counts as cut.
    const struct {
        const char* label;
        std::string file;
        std::size_t count;
        bool cut;
    } cases[] = {
        {"exactly 10000", lines(10000), 10000, false},
        {"10000 and a line without a name", lines(10000) + "\r\nDest10001\r\n", 10000, false},
        {"10001", lines(10001), 10000, true},
        {"20000", lines(20000), 10000, true},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const auto list = LoadDestinations(PathToUtf8(dir.Write("dest.txt", c.file)));
        ASSERT_TRUE(list.has_value()) << c.label;
        EXPECT_EQ(list->names.size(), c.count) << c.label;
        EXPECT_EQ(list->cut, c.cut) << c.label;
        EXPECT_EQ(list->names.front(), "Dest1") << c.label;
        EXPECT_EQ(list->names.back(), "Dest" + std::to_string(c.count)) << c.label;
    }
    EXPECT_EQ(kMaxDestinations, 10000u);
    EXPECT_EQ(text::kDestinationsCut,
              "File destinazioni troppo lungo: lette le prime 10000 destinazioni");
}

// A destinations file of any size or kind: no more than 10000 names are read from
// it, nothing more than a piece of it is held, and a pipe or a device is refused
// without waiting (Windows has neither: there the large file alone).
TEST(LoadDestinations, AnyFileStaysBounded) {
    using namespace bounded;
    TempFolder dir;
    // 5 GiB of zeros: every 98-byte piece is a name of its own.
    const fs::path huge = SparseFile(dir.Path() / "huge.txt", "Roma\r\n", 5 * kGiB);
    {
        AddressCeiling ceiling(256 * kMiB);
        // The limit checked below comes to 15 reads: 980006 / 65536 is 14 in whole numbers, plus
        // one for the remainder.
        ReadCounter counter;
        const auto list = LoadDestinations(PathToUtf8(huge));
        ASSERT_TRUE(list.has_value());
        EXPECT_TRUE(list->cut);
        ASSERT_EQ(list->names.size(), kMaxDestinations);
        EXPECT_EQ(list->names[0], "Roma");
        EXPECT_EQ(list->names[1], std::string(98, '\0'));
        // 10000 pieces and the one that shows there is more: about 1 MB.
        EXPECT_LE(counter.Reads(), int((6 + kMaxDestinations * 98) / kReadChunk) + 1);
    }
#ifndef _WIN32
    for (const fs::path& file : {fs::path("/dev/zero"), Fifo(dir.Path() / "pipe.txt")}) {
        ReadCounter counter;
        EXPECT_EQ(LoadDestinations(PathToUtf8(file)), std::nullopt) << file;
        // One open and no read: the file is refused after it is opened, before any data is asked
        // for.
        EXPECT_EQ(counter.Opens(), 1) << file;
        EXPECT_EQ(counter.Reads(), 0) << file;
    }
#endif
}
