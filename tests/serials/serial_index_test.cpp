#include "serials/serial_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "common/file_io.h"
#include "serials/shipment_scan.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

const fs::path kShipments = fs::path("ROMA") / "Air" / "2403";

// The entries a text-mode line read gives, each piece's first ten bytes (LF and
// zeros after a short piece), plus the ten bytes after a piece's first TAB when
// the piece holds them: the rule the index follows, written the slow way.
std::vector<std::string> ReferenceEntries(std::string bytes) {
    DropCrBeforeLf(bytes);
    std::vector<std::string> out;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        std::string entry(piece.substr(0, 10));
        entry.resize(10, '\0');
        out.push_back(entry);
        const std::string_view text =
            piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
        const auto tab = text.find('\t');
        if (tab != text.npos && text.size() - tab - 1 >= 10) {
            out.emplace_back(text.substr(tab + 1, 10));
        }
    });
    return out;
}

std::optional<std::string> ReferencePiece(std::string bytes, std::string_view needle) {
    DropCrBeforeLf(bytes);
    std::optional<std::string> found;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        if (!found && piece.find(needle) != piece.npos)
            found = std::string(piece);
    });
    return found;
}

std::vector<std::string> EntriesOf(const SerialIndex& index) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < index.Count(); ++i) out.emplace_back(index.Entry(i));
    return out;
}

}  // namespace

TEST(ShipmentFileNameTest, MatchesStarDotSpAndOneCharacter) {
    const struct {
        const char* name;
        bool shipment;
    } cases[] = {
        {"240317093005_A100_B200_50.spd", true},
        {"x.spx", true},
        {"x.spz", true},
        {".spd", true},
        {"a.b.spd", true},
        {"x.sp\xC3\xA0", true},  // one character, two bytes
        {"x.sp", false},
        {"x.spdx", false},
        {"x.sp\xC3\xA0\xC3\xA0", false},
        {"x.bak", false},
        {"x.spd.1234.tmp", false},
        {"spd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsShipmentFileName(c.name), c.shipment) << c.name;
    }
}

TEST(SerialTreeTest, ReadsOnlyShipmentFilesThreeLevelsDown) {
    TempFolder work;
    const struct {
        fs::path file;
        const char* serial;
        bool read;
    } cases[] = {
        {kShipments / "a.spd", "AAAAA00001", true},
        {kShipments / "b.spx", "AAAAA00002", true},
        {kShipments / "x.spz", "AAAAA00003", true},
        {kShipments / ".hidden.spd", "AAAAA00004", true},  // only folders are skipped by name
        {"Magazzino.spd", "BBBBB00001", false},
        {"ROMA/a.spd", "BBBBB00002", false},
        {"ROMA/Air/a.spd", "BBBBB00003", false},
        {kShipments / "deeper" / "a.spd", "BBBBB00004", false},
        {kShipments / "a.bak", "BBBBB00005", false},
        {kShipments / "a.sp", "BBBBB00006", false},
        {".git/Air/2403/a.spd", "BBBBB00007", false},
        {"ROMA/.old/2403/a.spd", "BBBBB00008", false},
        {"ROMA/Air/.trash/a.spd", "BBBBB00009", false},
    };
    for (const auto& c : cases) work.Write(c.file, std::string(c.serial) + "\r\n");

    SerialIndex index(100);
    const BuildReport report = BuildSerialIndex(index, work.Path());
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.lines, 4u);
    EXPECT_EQ(report.indexed, 4u);
    EXPECT_EQ(index.Count(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(index.Find(c.serial) >= 0, c.read);
        const auto hit = FindSerialInTree(work.Path(), c.serial);
        ASSERT_EQ(hit.has_value(), c.read);
        if (hit) {
            EXPECT_EQ(hit->file, work.Path() / c.file);
            EXPECT_EQ(hit->line, std::string(c.serial) + "\n");
        }
    }
}

TEST(SerialTreeTest, PassesOverWhatCannotBeReadAsAFile) {
    TempFolder work;
    work.Write(kShipments / "good.spd", "ABCDE12345\r\n");
    fs::create_directories(work.Path() / kShipments / "folder.spd");
#ifndef _WIN32  // no FIFO and no link the C++ library can make on Windows
    fs::create_symlink(work.Path() / "nowhere", work.Path() / kShipments / "dangling.spd");
    ASSERT_EQ(::mkfifo((work.Path() / kShipments / "pipe.spd").c_str(), 0600), 0);
#endif
    work.Write("NAPOLI", "a file where a destination folder would be");

    SerialIndex index(100);
    const BuildReport report = BuildSerialIndex(index, work.Path());
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_FALSE(FindSerialInTree(work.Path(), "ZZZZZ99999"));
    EXPECT_FALSE(FindSerialInFile(work.Path() / kShipments / "pipe.spd", "ABCDE12345"));
}

TEST(SerialTreeTest, FollowsLinkedFoldersAndFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: the C++ library cannot make them on Windows";
#endif
    TempFolder work;
    TempFolder elsewhere;
    elsewhere.Write("2403/a.spd", "ABCDE12345\r\n");
    elsewhere.Write("b.spd", "FGHIJ67890\r\n");
    fs::create_directories(work.Path() / "ROMA" / "Air");
    fs::create_directory_symlink(elsewhere.Path() / "2403", work.Path() / "ROMA" / "Air" / "2403");
    fs::create_directories(work.Path() / "ROMA" / "Boat" / "2403");
    fs::create_symlink(elsewhere.Path() / "b.spd",
                       work.Path() / "ROMA" / "Boat" / "2403" / "b.spd");

    SerialIndex index(100);
    BuildSerialIndex(index, work.Path());
    EXPECT_EQ(index.Count(), 2u);
    const auto hit = FindSerialInTree(work.Path(), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, work.Path() / "ROMA" / "Air" / "2403" / "a.spd");
}

TEST(SerialTreeTest, MissingOrEmptyWorkFolderGivesNothing) {
    TempFolder work;
    for (const fs::path& folder : {work.Path() / "missing", work.Path(), fs::path()}) {
        SerialIndex index(10);
        const BuildReport report = BuildSerialIndex(index, folder);
        EXPECT_EQ(report.files, 0u);
        EXPECT_EQ(index.Count(), 0u);
        EXPECT_FALSE(FindSerialInTree(folder, "ABCDE12345"));
    }
}

TEST(SerialSearchTest, FindsTheFirstPieceHoldingTheSerial) {
    const std::string x95(95, 'x');
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> line;
    } cases[] = {
        {"line holding more", "ABCDE12345XYZ\r\n", "ABCDE12345XYZ\n"},
        {"other case", "abcde12345\r\n", std::nullopt},
        {"second column", "AAAAA11111\tABCDE12345\r\n", "AAAAA11111\tABCDE12345\n"},
        {"last line without line end", "AAAAA11111\r\nABCDE12345", "ABCDE12345"},
        {"LF alone", "AAAAA11111\nABCDE12345\n", "ABCDE12345\n"},
        {"CR not before LF is kept", "ABCDE12345\r", "ABCDE12345\r"},
        {"only the CR just before LF goes", "ABCDE12345\r\r\n", "ABCDE12345\r\n"},
        {"short line", "ABCDE\r\n", std::nullopt},
        {"across a piece boundary", x95 + "ABCDE12345\r\n", std::nullopt},
        {"ends the first piece", std::string(89, 'x') + "ABCDE12345\r\n",
         std::string(89, 'x') + "ABCDE12345"},
        {"starts the second piece", std::string(99, 'x') + "ABCDE12345\r\n", "ABCDE12345\n"},
        {"after a cut match, in the same line",
         x95 + "ABCDE12345" + std::string(20, 'y') + "ABCDE12345\r\n",
         "E12345" + std::string(20, 'y') + "ABCDE12345\n"},
        {"after a cut match, in the next line", x95 + "ABCDE12345\r\nABCDE12345\r\n",
         "ABCDE12345\n"},
        {"line after a long line", std::string(150, 'x') + "\r\nABCDE12345\r\n", "ABCDE12345\n"},
        {"empty file", "", std::nullopt},
    };
    TempFolder work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = work.Write(kShipments / "a.spd", c.bytes);
        const auto hit = FindSerialInFile(file, "ABCDE12345");
        ASSERT_EQ(hit.has_value(), c.line.has_value());
        if (hit) {
            EXPECT_EQ(hit->line, *c.line);
            EXPECT_EQ(hit->file, file);
        }
        const auto inTree = FindSerialInTree(work.Path(), "ABCDE12345");
        EXPECT_EQ(inTree.has_value(), c.line.has_value());
    }
}

TEST(SerialSearchTest, AgreesWithALineByLineReadOnRandomText) {
    // Small alphabet, many line ends and long lines, so matches fall on every kind
    // of boundary.
    std::mt19937 rng(20240317);
    const std::string alphabet = "AB\r\n\t";
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(rng() % 400, ' ');
        for (char& c : bytes) c = alphabet[rng() % (rng() % 4 == 0 ? 5 : 2)];
        std::string needle(1 + rng() % 6, ' ');
        for (char& c : needle) c = alphabet[rng() % 2];
        if (round % 10 == 0)
            needle += "\r\n";  // the general path
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(FindPieceContaining(bytes, needle), ReferencePiece(bytes, needle));
    }
}

TEST(SerialSearchTest, MessageShowsTheLineAsReadAndThePath) {
    TempFolder work;
    work.Write(kShipments / "a.spx", "AAAAA11111\tABCDE12345\r\n");
    work.Write(fs::path("ROMA") / "Boat" / "2404" / "b.spd", "XXXXX00000\r\nFGHIJ67890");
    const auto hit = FindSerialInTree(work.Path(), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(FoundMessage(*hit), "Numero di serie AAAAA11111\tABCDE12345\n\ntrovato in\n" +
                                      PathToUtf8(work.Path() / kShipments / "a.spx"));
    const auto last = FindSerialInTree(work.Path(), "FGHIJ67890");
    ASSERT_TRUE(last);
    EXPECT_EQ(FoundMessage(*last),
              "Numero di serie FGHIJ67890\ntrovato in\n" +
                  PathToUtf8(work.Path() / "ROMA" / "Boat" / "2404" / "b.spd"));
}

TEST(SerialSearchTest, LineIsShownInUtf8) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345 \xE8\r\n");  // è in Windows-1252
    const auto hit = FindSerialInTree(work.Path(), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, "ABCDE12345 \xC3\xA8\n");
}

TEST(SerialSearchTest, SerialInTwoFilesIsReportedOnce) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    work.Write(fs::path("MILANO") / "Truck" / "2312" / "b.spx", "ABCDE12345\r\n");
    const auto hit = FindSerialInTree(work.Path(), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->file == work.Path() / kShipments / "a.spd" ||
                hit->file == work.Path() / "MILANO" / "Truck" / "2312" / "b.spx");
}

TEST(SerialIndexTest, EntriesFollowThePieces) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> entries;
    } cases[] = {
        {"one serial", "ABCDE12345\r\n", {"ABCDE12345"}},
        {"longer line", "ABCDE12345XYZ\r\n", {"ABCDE12345"}},
        {"two columns", "ABCDE12345\tFGHIJ67890\r\n", {"ABCDE12345", "FGHIJ67890"}},
        {"empty first column", "\tKLMNO13579\r\n", {std::string("\tKLMNO1357"), "KLMNO13579"}},
        {"second column too short", "ABCDE12345\tFGHIJ\r\n", {"ABCDE12345"}},
        {"short line", "ABC\r\n", {std::string("ABC\n\0\0\0\0\0\0", 10)}},
        {"empty line", "\r\n", {std::string("\n\0\0\0\0\0\0\0\0\0", 10)}},
        {"short last line", "ABC", {std::string("ABC\0\0\0\0\0\0\0", 10)}},
        {"nine and LF", "ABCDE1234\r\n", {"ABCDE1234\n"}},
        {"99 bytes and LF",
         std::string(99, 'x') + "\r\n",
         {std::string(10, 'x'), std::string("\n\0\0\0\0\0\0\0\0\0", 10)}},
        {"long line",
         std::string(90, 'x') + "\tABCDE12345" + std::string(50, 'y') + "\r\n",
         {std::string(10, 'x'), "45" + std::string(8, 'y')}},  // TAB's column cut: not indexed
        {"TAB in the second piece",
         std::string(100, 'x') + "\tABCDE12345\r\n",
         {std::string(10, 'x'), "x\tABCDE123", "ABCDE12345"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work;
        work.Write(kShipments / "a.spd", c.bytes);
        SerialIndex index(100);
        const BuildReport report = BuildSerialIndex(index, work.Path());
        EXPECT_EQ(EntriesOf(index), c.entries);
        EXPECT_EQ(EntriesOf(index), ReferenceEntries(c.bytes));
        EXPECT_EQ(report.indexed, c.entries.size());
        EXPECT_EQ(report.dropped, 0u);
    }
}

TEST(SerialIndexTest, AgreesWithALineByLineReadOnRandomText) {
    std::mt19937 rng(7);
    const std::string alphabet = "AB\r\n\t";
    TempFolder work;
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 600, ' ');
        for (char& c : bytes) c = alphabet[rng() % (rng() % 8 == 0 ? 5 : 2)];
        work.Write(kShipments / "a.spd", bytes);
        SerialIndex index(1000);
        const BuildReport report = BuildSerialIndex(index, work.Path());
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(EntriesOf(index), ReferenceEntries(bytes));
        std::string text = bytes;
        DropCrBeforeLf(text);
        std::size_t pieces = 0;
        ForEachPiece(text, 99, [&](std::string_view) { ++pieces; });
        ASSERT_EQ(report.lines, pieces);
    }
}

TEST(SerialIndexTest, AgreesWithALineByLineReadOnNearlyRegularLines) {
    // Lines as the program writes them (one serial or two and a TAB, CR LF), with
    // now and then a byte changed into LF, TAB or CR, or a CR missing.
    std::mt19937 rng(11);
    const std::string odd = "\n\t\r";
    TempFolder work;
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (int line = rng() % 30; line > 0; --line) {
            std::string text(10, 'A');
            for (char& c : text) c = static_cast<char>('A' + rng() % 3);
            if (rng() % 3 == 0) {
                text += '\t';
                for (int i = 0; i < 10; ++i) text += static_cast<char>('A' + rng() % 3);
            }
            text += rng() % 8 == 0 ? "\n" : "\r\n";
            if (rng() % 6 == 0)
                text[rng() % text.size()] = odd[rng() % 3];
            bytes += text;
        }
        if (rng() % 4 == 0 && !bytes.empty())
            bytes.pop_back();
        work.Write(kShipments / "a.spd", bytes);
        SerialIndex index(1000);
        BuildSerialIndex(index, work.Path());
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(EntriesOf(index), ReferenceEntries(bytes));
    }
}

TEST(SerialIndexTest, ShortEntriesNeverMatch) {
    SerialIndex index(10);
    index.Add("ABCDE1234\n");
    index.Add("ABC");
    index.Add("");
    EXPECT_EQ(index.Count(), 3u);
    EXPECT_EQ(index.Find("ABCDE1234"), -1);
    EXPECT_EQ(index.Find("ABCDE12345"), -1);
}

TEST(SerialIndexTest, FindsEveryEntryWhereverItStands) {
    // Entries at every position of the unrolled scan, and the same serial thrice.
    SerialIndex index(100);
    std::vector<std::string> serials;
    for (int i = 0; i < 37; ++i) {
        char s[11];
        std::snprintf(s, sizeof s, "SER%07d", i);
        serials.emplace_back(s);
        index.Add(s);
    }
    for (std::size_t i = 0; i < serials.size(); ++i) {
        EXPECT_EQ(index.Find(serials[i]), static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(index.Find("SER0000037"), -1);
    EXPECT_EQ(index.Find("SER000003"), -1);
    EXPECT_EQ(index.Find("SER00000360"), -1);
    EXPECT_EQ(index.Find("SER0000099"), -1);  // the first eight bytes of SER0000005
    index.Add("SER0000005");
    index.Add("SER0000005");
    EXPECT_EQ(index.Find("SER0000005", 6), 37);
    EXPECT_EQ(index.Find("SER0000005", 38), 38);
    EXPECT_EQ(index.Find("SER0000005", 39), -1);
}

TEST(SerialIndexTest, SameSerialInThreeFilesGivesThreeEntriesEachWithItsFile) {
    TempFolder work;
    const fs::path files[] = {kShipments / "a.spd", fs::path("ROMA/Boat/2401/b.spx"),
                              fs::path("TORINO/Truck/2212/c.spd")};
    for (const auto& f : files) work.Write(f, "XXXXX00000\r\nABCDE12345\r\n");
    SerialIndex index(100);
    BuildSerialIndex(index, work.Path());
    EXPECT_EQ(index.Count(), 6u);
    std::vector<fs::path> seen;
    for (auto e = index.Find("ABCDE12345"); e >= 0; e = index.Find("ABCDE12345", e + 1)) {
        seen.push_back(index.FileOf(static_cast<std::size_t>(e)));
    }
    std::sort(seen.begin(), seen.end());
    std::vector<fs::path> expected;
    for (const auto& f : files) expected.push_back(work.Path() / f);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST(SerialIndexTest, FileOfTellsEachEntrysFile) {
    SerialIndex index(10);
    const auto a = index.RegisterFile("/w/a.spd");
    const auto b = index.RegisterFile("/w/b.spd");
    index.Add("AAAAA00001", a);
    index.Add("AAAAA00002", a);
    index.Add("BBBBB00001", b);
    index.Add("NEW0000001");
    index.Add("AAAAA00003", a);
    EXPECT_EQ(index.FileOf(0), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(1), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(2), fs::path("/w/b.spd"));
    EXPECT_EQ(index.FileOf(3), fs::path());
    EXPECT_EQ(index.FileOf(4), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(5), fs::path());
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    index.Add("CCCCC00001");
    EXPECT_EQ(index.FileOf(0), fs::path());
}

TEST(SerialIndexTest, RemembersTheFilesOfManyEntries) {
    // Enough files and long enough names to fill several storage chunks and go
    // past the reserved block into the heap.
    SerialIndex index(400'000);
    const std::string folder = "/w/" + std::string(60, 'f') + "/";
    auto path = [&](int i) { return folder + std::to_string(i) + std::string(40, 'n') + ".spd"; };
    for (int i = 0; i < 400'000; ++i) {
        index.Add("AAAAA00001", index.RegisterFile(path(i)));
    }
    for (int i : {0, 1, 4095, 4096, 8191, 150'000, 399'999}) {
        EXPECT_EQ(index.FileOf(static_cast<std::size_t>(i)), fs::path(path(i)));
    }
}

TEST(SerialIndexTest, TableIsTenMillionEntries) {
    SerialIndex index;  // reserved, not touched: cheap to make
    EXPECT_EQ(index.Capacity(), 10'000'000u);
    EXPECT_EQ(SerialIndex::kCapacity, 10'000'000u);
    EXPECT_EQ(index.Count(), 0u);
}

TEST(SerialIndexTest, FullIndexDropsWhatFindsNoRoomAndGoesOn) {
    TempFolder work;
    // Both columns count: 2 + 2 + 1 entries from 3 lines, capacity 3.
    work.Write(kShipments / "a.spd",
               "AAAAA00001\tAAAAA00002\r\nAAAAA00003\tAAAAA00004\r\nAAAAA00005\r\n");
    SerialIndex index(3);
    std::vector<BuildProgress> progress;
    const BuildReport report = BuildSerialIndex(
        index, work.Path(), [&](const BuildProgress& p) { progress.push_back(p); });
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.lines, 3u);
    EXPECT_EQ(report.indexed, 3u);
    EXPECT_EQ(report.dropped, 2u);
    EXPECT_EQ(index.Count(), 3u);
    EXPECT_TRUE(index.Full());
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lines, 3u);

    // A new serial is refused; one that matches an entry still goes to the files.
    CheckOutcome out = CheckSerial(index, "NEW0000001", work.Path());
    EXPECT_EQ(out.result, CheckResult::IndexFull);
    EXPECT_EQ(kIndexFullMessage, "Superato numero massimo numeri di serie");
    EXPECT_EQ(index.Count(), 3u);
    out = CheckSerial(index, "AAAAA00002", work.Path());
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.line, "AAAAA00001\tAAAAA00002\n");
    // In a file but dropped at the build: no entry, so it counts as new.
    EXPECT_EQ(CheckSerial(index, "AAAAA00004", work.Path()).result, CheckResult::IndexFull);
}

TEST(CheckSerialTest, NewSerialIsAddedAndAcceptedOnce) {
    TempFolder work;
    SerialIndex index(10);
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", work.Path() / "missing").result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 1u);
    // Matches its entry but no file holds it: accepted, nothing added.
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", work.Path() / "missing").result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 1u);
}

TEST(CheckSerialTest, SecondColumnIsCaughtAfterARestart) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\tFGHIJ67890\r\n");
    SerialIndex index(10);  // a fresh start
    BuildSerialIndex(index, work.Path());
    const CheckOutcome out = CheckSerial(index, "FGHIJ67890", work.Path());
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.line, "ABCDE12345\tFGHIJ67890\n");
    EXPECT_EQ(out.hit.file, work.Path() / kShipments / "a.spd");
    EXPECT_EQ(index.Count(), 2u);
}

TEST(CheckSerialTest, SerialNoLongerInAnyFileIsAcceptedAgain) {
    TempFolder work;
    const fs::path file = work.Write(kShipments / "a.spd", "ABCDE12345\r\nXYZ0000001\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, work.Path());
    work.Write(kShipments / "a.spd", "XYZ0000001\r\n");  // deleted from the list
    work.Write("Magazzino.spd", "ABCDE12345\r\n");       // moved to the warehouse
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", work.Path()).result, CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 2u);
}

TEST(CheckSerialTest, RememberedFileIsSearchedFirst) {
    // Ten files hold the serial, but only one did when the index was built: that
    // is the file named, whatever order the walk would meet them in.
    TempFolder work;
    work.Write(kShipments / "f5.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, work.Path());
    for (int i = 0; i < 10; ++i) {
        work.Write(kShipments / ("f" + std::to_string(i) + ".spd"), "ABCDE12345\r\n");
    }
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", work.Path());
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, work.Path() / kShipments / "f5.spd");
    EXPECT_EQ(out.hit.line, "ABCDE12345\n");
}

TEST(CheckSerialTest, FallsBackToTheWalkWhenTheRememberedFileNoLongerHoldsIt) {
    const struct {
        const char* what;
        bool removeFile;
    } cases[] = {{"serial moved away", false}, {"file gone", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work;
        const fs::path first = work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
        SerialIndex index(10);
        BuildSerialIndex(index, work.Path());
        if (c.removeFile) {
            fs::remove(first);
        } else {
            work.Write(kShipments / "a.spd", "XYZ0000001\r\n");
        }
        work.Write(fs::path("MILANO/Boat/2401/b.spd"), "ABCDE12345\tXYZ0000002\r\n");
        const CheckOutcome out = CheckSerial(index, "ABCDE12345", work.Path());
        EXPECT_EQ(out.result, CheckResult::FoundInFile);
        EXPECT_EQ(out.hit.file, work.Path() / "MILANO/Boat/2401/b.spd");
        EXPECT_EQ(out.hit.line, "ABCDE12345\tXYZ0000002\n");
    }
}

TEST(CheckSerialTest, ArchivedSinceTheBuildIsFoundUnderItsNewName) {
    TempFolder work;
    const fs::path open = work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, work.Path());
    fs::path archived = open;
    archived.replace_extension(".spx");
    fs::rename(open, archived);
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", work.Path());
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, archived);
}

TEST(CheckSerialTest, SearchesTheWorkFolderAsPassedNotTheOneIndexed) {
    TempFolder old;
    TempFolder now;
    old.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, old.Path());
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", now.Path()).result, CheckResult::Accepted);
    now.Write(fs::path("NAPOLI/Air/2405/b.spd"), "ABCDE12345\r\n");
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", now.Path());
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, now.Path() / "NAPOLI/Air/2405/b.spd");
}

TEST(CheckSerialTest, RememberedFileOutsideTheTreeIsNotTrusted) {
    TempFolder work;
    SerialIndex index(10);
    const fs::path outside = work.Write("Magazzino.spd", "ABCDE12345\r\n");
    index.Add("ABCDE12345", index.RegisterFile(outside));
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", work.Path()).result, CheckResult::Accepted);
}

TEST(ShipmentPathTest, KnowsThePathsTheWalkForms) {
    // The walk forms its paths with the platform's separator.
    const auto native = [](fs::path p) { return p.make_preferred(); };
    const fs::path work = native("/w/sped");
    const struct {
        fs::path file;
        bool inTree;
    } cases[] = {
        {"/w/sped/ROMA/Air/2403/a.spd", true},   {"/w/sped/ROMA/Air/2403/a.bak", false},
        {"/w/sped/ROMA/Air/a.spd", false},       {"/w/sped/ROMA/Air/2403/x/a.spd", false},
        {"/w/sped/.git/Air/2403/a.spd", false},  {"/w/sped/ROMA/Air/.old/a.spd", false},
        {"/w/spedx/ROMA/Air/2403/a.spd", false}, {"/w/sped//ROMA/Air/2403/a.spd", false},
        {"/w/other/ROMA/Air/2403/a.spd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsShipmentPathIn(native(c.file), work), c.inTree) << c.file;
    }
    EXPECT_TRUE(IsShipmentPathIn(native("/w/sped/ROMA/Air/2403/a.spd"), native("/w/sped/")));
    EXPECT_TRUE(IsShipmentPathIn(native("./ROMA/Air/2403/a.spd"), "."));
    EXPECT_FALSE(IsShipmentPathIn(native("ROMA/Air/2403/a.spd"), ""));
}
