#include "serials/serial_index.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "common/file_io.h"
#include "common/line_format.h"
#include "common/texts.h"
#include "file_fault_guard.h"
#include "serials/piece_search.h"
#include "serials/shipment_walk.h"
#include "shipment/open_shipment.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

const fs::path kShipments = fs::path("ROMA") / "Air" / "2403";

bool CanBeSerial(std::string_view ten) {
    return ten.size() == 10 && std::all_of(ten.begin(), ten.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// The entries a text-mode line read gives, the slow way: each piece's first ten
// bytes, and the ten bytes after a piece's first TAB when the piece holds them,
// each kept only when a serial could be it.
struct RefEntries {
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::size_t pieces = 0;
};

RefEntries ReferenceEntries(std::string bytes) {
    DropCrBeforeLf(bytes);
    RefEntries out;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        ++out.pieces;
        const std::string_view text =
            piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
        if (CanBeSerial(text.substr(0, 10)))
            out.first.emplace_back(text.substr(0, 10));
        const auto tab = text.find('\t');
        if (tab != text.npos && CanBeSerial(text.substr(tab + 1, 10)))
            out.second.emplace_back(text.substr(tab + 1, 10));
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

std::vector<std::string> EntriesOf(const SerialIndex& index,
                                   IndexTable table = IndexTable::FirstColumn) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < index.Count(table); ++i) out.emplace_back(index.Entry(table, i));
    return out;
}

// The read-buffer sizes the tests go through: the smallest, sizes around two and
// three pieces, and the default.
constexpr std::size_t kBufferSizes[] = {100, 101, 150, 198, 199, 257, ReadBuffer::kDefaultSize};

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
        {"ROMA/a.spd", "BBBBB00002", false},
        {"ROMA/Air/a.spd", "BBBBB00003", false},
        {kShipments / "deeper" / "a.spd", "BBBBB00004", false},
        {kShipments / "a.bak", "BBBBB00005", false},
        {kShipments / "a.sp", "BBBBB00006", false},
        {".git/Air/2403/a.spd", "BBBBB00007", false},
        {"ROMA/.old/2403/a.spd", "BBBBB00008", false},
        {"ROMA/Air/.trash/a.spd", "BBBBB00009", false},
        {"Magazzino.bak", "BBBBB00010", false},
    };
    for (const auto& c : cases) work.Write(c.file, std::string(c.serial) + "\r\n");

    SerialIndex index(100);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.lines, 4u);
    EXPECT_EQ(report.indexed, 4u);
    EXPECT_FALSE(report.warehouse);  // there is none
    EXPECT_EQ(report.unreadable, 0u);
    EXPECT_EQ(index.Count(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(index.Contains(c.serial), c.read);
        const auto hit = FindSerialInTree(WorkFolder(work.Path()), c.serial);
        ASSERT_EQ(hit.has_value(), c.read);
        if (hit) {
            EXPECT_EQ(hit->file, work.Path() / c.file);
            EXPECT_EQ(hit->line, std::string(c.serial) + "\n");
        }
    }
}

// The warehouse is read too, both columns, into a table of its own; the tree
// search does not read it, the warehouse search does.
TEST(SerialTreeTest, ReadsTheWarehouseIntoItsOwnTable) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "AAAAA00001\r\n");
    const fs::path warehouse =
        work.Write("Magazzino.spd", "WHSE000001\r\nWHSE000002\tWHSE000003\r\n\r\nshort\r\n");
    SerialIndex index(100);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_TRUE(report.warehouse);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.lines, 5u);
    EXPECT_EQ(report.indexed, 4u);
    EXPECT_EQ(EntriesOf(index, IndexTable::Warehouse),
              (std::vector<std::string>{"WHSE000001", "WHSE000002", "WHSE000003"}));
    EXPECT_EQ(EntriesOf(index, IndexTable::FirstColumn), std::vector<std::string>{"AAAAA00001"});
    EXPECT_EQ(index.Count(IndexTable::SecondColumn), 0u);
    EXPECT_EQ(index.FileOf(IndexTable::Warehouse, 2), warehouse);
    EXPECT_FALSE(FindSerialInTree(WorkFolder(work.Path()), "WHSE000003"));
    const auto hit = FindSerialInWarehouse(WorkFolder(work.Path()), "WHSE000003");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, warehouse);
    EXPECT_EQ(hit->line, "WHSE000002\tWHSE000003\n");
}

TEST(SerialTreeTest, PassesOverWhatCannotBeReadAsAFile) {
    TempFolder work;
    work.Write(kShipments / "good.spd", "ABCDE12345\r\n");
    fs::create_directories(work.Path() / kShipments / "folder.spd");
#ifndef _WIN32  // no FIFO and no link the C++ library can make on Windows
    ASSERT_EQ(::mkfifo((work.Path() / kShipments / "pipe.spd").c_str(), 0600), 0);
#endif
    work.Write("NAPOLI", "a file where a destination folder would be");

    SerialIndex index(100);
    BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_EQ(report.unreadable, 0u);  // none of them is a shipment file
    EXPECT_FALSE(FindSerialInTree(WorkFolder(work.Path()), "ZZZZZ99999"));
    EXPECT_FALSE(FindSerialInFile(work.Path() / kShipments / "pipe.spd", "ABCDE12345"));

#ifndef _WIN32
    // A link that leads nowhere may be a shipment on a share not mounted yet.
    const fs::path dangling = work.Path() / kShipments / "dangling.spd";
    fs::create_symlink(work.Path() / "nowhere", dangling);
    index.Clear();
    report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(report.firstUnreadable, dangling);
#endif
}

// A move to the archive cut between its link and its unlink leaves one file
// under both names: the build keeps the archive, removes the open name and reads
// the file once. Two files under those names, or one name in another folder, are
// left alone and both read.
TEST(SerialTreeTest, OneFileUnderBothNamesKeepsTheArchive) {
    TempFolder work;
    const fs::path other = fs::path("ROMA") / "Air" / "2404";
    const char* const kLines = "AAAAA00001\r\nAAAAA00002\r\n";
    // Several linked pairs, so that both orders of a folder's listing are met.
    const char* const linked[] = {"a", "b", "c", "d"};
    for (const char* stem : linked) {
        const fs::path spx = work.Write(kShipments / (std::string(stem) + ".spx"), kLines);
        fs::create_hard_link(spx, work.Path() / kShipments / (std::string(stem) + ".spd"));
    }
    work.Write(kShipments / "two.spd", "BBBBB00001\r\n");
    work.Write(kShipments / "two.spx", "BBBBB00001\r\n");
    work.Write(other / "a.spd", "CCCCC00001\r\n");

    SerialIndex index(100);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.files, 4u + 2u + 1u);
    EXPECT_EQ(index.Count(), 4u * 2u + 2u + 1u);
    for (const char* stem : linked) {
        SCOPED_TRACE(stem);
        EXPECT_FALSE(fs::exists(work.Path() / kShipments / (std::string(stem) + ".spd")));
        EXPECT_EQ(ReadAll(work.Path() / kShipments / (std::string(stem) + ".spx")), kLines);
    }
    EXPECT_TRUE(fs::exists(work.Path() / kShipments / "two.spd"));
    EXPECT_TRUE(fs::exists(work.Path() / kShipments / "two.spx"));
    EXPECT_TRUE(fs::exists(work.Path() / other / "a.spd"));
    // A serial of a linked pair is found in its archive, whichever name was read.
    const CheckOutcome check = CheckSerial(index, "AAAAA00002", WorkFolder(work.Path()));
    ASSERT_EQ(check.result, CheckResult::FoundInFile);
    EXPECT_EQ(check.hit.file.extension(), ".spx");
    EXPECT_EQ(check.hit.line, "AAAAA00002\n");
}

// The same left by the file layer's own move, cut between its steps.
TEST(SerialTreeTest, MoveCutBetweenLinkAndUnlinkIsResolvedAtTheNextBuild) {
    TempFolder work;
    const fs::path spd = work.Write(kShipments / "a.spd", "AAAAA00001\r\n");
    const fs::path spx = work.Path() / kShipments / "a.spx";
    {
        FileFaultGuard cut([](FileCall c, bool) {
            return c == FileCall::Rename ? EINVAL : c == FileCall::Unlink ? EIO : 0;
        });
        ASSERT_FALSE(RenameNoReplace(spd, spx));
    }
    ASSERT_TRUE(fs::exists(spd));
    ASSERT_TRUE(fs::exists(spx));
    SerialIndex index(100);
    EXPECT_EQ(BuildSerialIndex(index, WorkFolder(work.Path())).files, 1u);
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_FALSE(fs::exists(spd));
    EXPECT_EQ(ReadAll(spx), "AAAAA00001\r\n");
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
    BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(index.Count(), 2u);
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, work.Path() / "ROMA" / "Air" / "2403" / "a.spd");
}

TEST(SerialTreeTest, MissingOrEmptyWorkFolderGivesNothing) {
    TempFolder work;
    const fs::path notAFolder = work.Write("file", "ABCDE12345\r\n");
    const struct {
        fs::path folder;
        bool missing;
    } cases[] = {
        {work.Path() / "missing", true},
        {notAFolder, true},
        {fs::path(), true},
        {work.Path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        SerialIndex index(10);
        const BuildReport report = BuildSerialIndex(index, WorkFolder(c.folder));
        EXPECT_EQ(report.files, 0u);
        EXPECT_EQ(report.workFolderMissing, c.missing);
        EXPECT_EQ(report.unreadable, 0u);
        EXPECT_EQ(index.Count(), 0u);
        EXPECT_FALSE(FindSerialInTree(WorkFolder(c.folder), "ABCDE12345"));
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
        for (const std::size_t size : kBufferSizes) {
            SCOPED_TRACE(::testing::Message() << c.what << ", buffer " << size);
            const fs::path file = work.Write(kShipments / "a.spd", c.bytes);
            const auto hit = FindSerialInFile(file, "ABCDE12345", size);
            ASSERT_EQ(hit.has_value(), c.line.has_value());
            if (hit) {
                EXPECT_EQ(hit->line, *c.line);
                EXPECT_EQ(hit->file, file);
            }
            const auto inTree = FindSerialInTree(WorkFolder(work.Path()), "ABCDE12345", size);
            EXPECT_EQ(inTree.has_value(), c.line.has_value());
        }
    }
}

// Files larger than the buffer arrive in chunks that begin where a line or a
// piece begins: the search finds what a line-by-line read of the whole file
// finds, whatever the buffer size.
TEST(SerialSearchTest, ChunksOfAnySizeFindWhatTheWholeFileHolds) {
    std::mt19937 rng(99);
    const std::string alphabet = "AB\r\n\t";
    TempFolder work;
    const fs::path file = work.Path() / kShipments / "a.spd";
    for (int round = 0; round < 400; ++round) {
        std::string bytes(rng() % 900, ' ');
        for (char& c : bytes) c = alphabet[rng() % (rng() % 12 == 0 ? 5 : 2)];
        work.Write(kShipments / "a.spd", bytes);
        std::string needle(1 + rng() % 8, ' ');
        for (char& c : needle) c = alphabet[rng() % 2];
        if (round % 10 == 0)
            needle += "\r\n";
        const std::size_t size = 100 + rng() % 200;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", buffer " << size);
        const auto hit = FindSerialInFile(file, needle, size);
        const auto expected = ReferencePiece(bytes, needle);
        ASSERT_EQ(hit.has_value(), expected.has_value());
        if (hit) {
            ASSERT_EQ(hit->line, *expected);
        }

        // The chunks themselves: the file's bytes in order, each but the last
        // ending with a LF or at whole pieces of a line longer than the buffer.
        std::string joined;
        std::size_t chunks = 0;
        bool sawLast = false;
        ReadBuffer buffer(size);
        ASSERT_EQ(ReadFileChunks(file, buffer,
                                 [&](const FileChunk& chunk) {
                                     EXPECT_EQ(chunk.first, chunks == 0);
                                     EXPECT_FALSE(sawLast);
                                     EXPECT_LE(chunk.bytes.size(), size);
                                     sawLast = chunk.last;
                                     if (!chunk.last && !chunk.bytes.empty() &&
                                         chunk.bytes.back() != '\n') {
                                         EXPECT_EQ(chunk.bytes.find('\n'), chunk.bytes.npos);
                                         EXPECT_EQ(chunk.bytes.size() % 99, 0u);
                                     }
                                     joined += chunk.bytes;
                                     ++chunks;
                                     return false;
                                 }),
                  ReadResult::Read);
        ASSERT_TRUE(sawLast);
        ASSERT_EQ(joined, bytes);
        ASSERT_EQ(chunks == 1, bytes.size() < size);
    }
}

// The boundaries that matter, each placed on the end of a 100-byte buffer.
TEST(SerialSearchTest, BufferBoundariesKeepThePieces) {
    const std::string x99(99, 'X');
    const struct {
        const char* what;
        std::string bytes;
        std::string needle;
        std::optional<std::string> line;
    } cases[] = {
        // The CR ends the first buffer, its LF begins the next: still dropped.
        {"CR at the end of a buffer", x99 + "\r\nABCDE12345\r\n", "\r", std::nullopt},
        {"CR at the end of a buffer, piece after", x99 + "\r\nABCDE12345\r\n", "\n",
         std::string("\n")},
        // A serial across the 99-byte boundary of a long line stays unfound,
        // also when that boundary is the buffer's.
        {"serial across a piece and buffer boundary", std::string(95, 'X') + "ABCDE12345\r\n",
         "ABCDE12345", std::nullopt},
        {"serial starting the next buffer", x99 + "ABCDE12345\r\n", "ABCDE12345",
         std::string("ABCDE12345\n")},
        {"serial at the start of the third piece", x99 + x99 + "ABCDE12345", "ABCDE12345",
         std::string("ABCDE12345")},
        {"a lone CR before the cut is kept", std::string(98, 'X') + "\rABCDE12345\n", "X\r",
         std::string(98, 'X') + "\r"},
    };
    TempFolder work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ReferencePiece(c.bytes, c.needle), c.line);  // the rule itself
        const fs::path file = work.Write(kShipments / "a.spd", c.bytes);
        const auto hit = FindSerialInFile(file, c.needle, 100);
        ASSERT_EQ(hit.has_value(), c.line.has_value());
        if (hit) {
            EXPECT_EQ(hit->line, *c.line);
        }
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
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(FoundMessage(*hit), "Numero di serie AAAAA11111\tABCDE12345\n\ntrovato in\n" +
                                      PathToUtf8(work.Path() / kShipments / "a.spx"));
    const auto last = FindSerialInTree(WorkFolder(work.Path()), "FGHIJ67890");
    ASSERT_TRUE(last);
    EXPECT_EQ(FoundMessage(*last),
              "Numero di serie FGHIJ67890\ntrovato in\n" +
                  PathToUtf8(work.Path() / "ROMA" / "Boat" / "2404" / "b.spd"));
}

TEST(SerialSearchTest, LineIsShownInUtf8) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345 \xE8\r\n");  // è in Windows-1252
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, "ABCDE12345 \xC3\xA8\n");
}

TEST(SerialSearchTest, SerialInTwoFilesIsReportedOnce) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    work.Write(fs::path("MILANO") / "Truck" / "2312" / "b.spx", "ABCDE12345\r\n");
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), "ABCDE12345");
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->file == work.Path() / kShipments / "a.spd" ||
                hit->file == work.Path() / "MILANO" / "Truck" / "2312" / "b.spx");
}

TEST(SerialIndexTest, EntriesFollowThePieces) {
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        std::string bytes;
        V first;
        V second;
    } cases[] = {
        {"one serial", "ABCDE12345\r\n", {"ABCDE12345"}, {}},
        {"longer line", "ABCDE12345XYZ\r\n", {"ABCDE12345"}, {}},
        {"two columns", "ABCDE12345\tFGHIJ67890\r\n", {"ABCDE12345"}, {"FGHIJ67890"}},
        {"LF alone", "ABCDE12345\tFGHIJ67890\n", {"ABCDE12345"}, {"FGHIJ67890"}},
        {"empty first column", "\tKLMNO13579\r\n", {}, {"KLMNO13579"}},
        {"second column too short", "ABCDE12345\tFGHIJ\r\n", {"ABCDE12345"}, {}},
        {"two TABs: the first counts", "ABCDE12345\t\tFGHIJ67890\r\n", {"ABCDE12345"}, {}},
        {"last line without line end",
         "ABCDE12345\r\nFGHIJ67890",
         {"ABCDE12345", "FGHIJ67890"},
         {}},
        {"99 bytes and LF", std::string(99, 'X') + "\r\n", {std::string(10, 'X')}, {}},
        {"long line",
         std::string(90, 'X') + "\tABCDE12345" + std::string(50, 'Y') + "\r\n",
         {std::string(10, 'X'), "45" + std::string(8, 'Y')},  // the TAB's column is cut
         {}},
        {"TAB in the second piece",
         std::string(100, 'X') + "\tABCDE12345\r\n",
         {std::string(10, 'X')},
         {"ABCDE12345"}},
        // Ten bytes no serial can be: no entry.
        {"short line", "ABC\r\n", {}, {}},
        {"empty line", "\r\n", {}, {}},
        {"short last line", "ABC", {}, {}},
        {"nine and LF", "ABCDE1234\r\n", {}, {}},
        {"lower case", "abcde12345\r\nABCDe12345\r\n", {}, {}},
        {"NUL",
         std::string("ABCDE\0"
                     "2345\r\n",
                     12),
         {},
         {}},
        {"space", "ABCDE 2345\r\n", {}, {}},
        {"Windows-1252 letter",
         "ABCDE\xC8"
         "2345\r\n",
         {},
         {}},
        {"punctuation next to the ranges", "/:@[`{ABCD\r\n", {}, {}},
        {"junk second column", "ABCDE12345\tfghij67890\r\n", {"ABCDE12345"}, {}},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : kBufferSizes) {
            SCOPED_TRACE(::testing::Message() << c.what << ", buffer " << size);
            TempFolder work;
            work.Write(kShipments / "a.spd", c.bytes);
            SerialIndex index(100);
            const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()), {}, size);
            EXPECT_EQ(EntriesOf(index, IndexTable::FirstColumn), c.first);
            EXPECT_EQ(EntriesOf(index, IndexTable::SecondColumn), c.second);
            const RefEntries ref = ReferenceEntries(c.bytes);
            EXPECT_EQ(ref.first, c.first);
            EXPECT_EQ(ref.second, c.second);
            EXPECT_EQ(report.indexed, c.first.size() + c.second.size());
            EXPECT_EQ(report.lines, ref.pieces);
            EXPECT_EQ(report.dropped, 0u);
        }
    }
}

TEST(SerialIndexTest, AgreesWithALineByLineReadOnRandomText) {
    std::mt19937 rng(7);
    const std::string alphabet = "AB\r\n\t";
    TempFolder work;
    for (int round = 0; round < 600; ++round) {
        std::string bytes(rng() % 900, ' ');
        for (char& c : bytes) c = alphabet[rng() % (rng() % 8 == 0 ? 5 : 2)];
        work.Write(kShipments / "a.spd", bytes);
        const std::size_t size = round % 2 ? 100 + rng() % 200 : ReadBuffer::kDefaultSize;
        SerialIndex index(1000);
        const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()), {}, size);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", buffer " << size);
        const RefEntries ref = ReferenceEntries(bytes);
        ASSERT_EQ(EntriesOf(index, IndexTable::FirstColumn), ref.first);
        ASSERT_EQ(EntriesOf(index, IndexTable::SecondColumn), ref.second);
        ASSERT_EQ(report.lines, ref.pieces);
    }
}

TEST(SerialIndexTest, AgreesWithALineByLineReadOnNearlyRegularLines) {
    // Lines as the program writes them (one serial or two and a TAB, CR LF), with
    // now and then a byte changed into LF, TAB, CR or one no serial holds, or a CR
    // missing.
    std::mt19937 rng(11);
    const std::string odd = std::string("\n\t\ra\0 ", 6);
    TempFolder work;
    for (int round = 0; round < 600; ++round) {
        std::string bytes;
        for (int line = rng() % 30; line > 0; --line) {
            std::string text(10, 'A');
            for (char& c : text) c = static_cast<char>('A' + rng() % 3);
            if (rng() % 3 == 0) {
                text += '\t';
                for (int i = 0; i < 10; ++i) text += static_cast<char>('0' + rng() % 3);
            }
            text += rng() % 8 == 0 ? "\n" : "\r\n";
            if (rng() % 6 == 0)
                text[rng() % text.size()] = odd[rng() % odd.size()];
            bytes += text;
        }
        if (rng() % 4 == 0 && !bytes.empty())
            bytes.pop_back();
        work.Write(kShipments / "a.spd", bytes);
        const std::size_t size = round % 2 ? 100 + rng() % 60 : ReadBuffer::kDefaultSize;
        SerialIndex index(1000);
        BuildSerialIndex(index, WorkFolder(work.Path()), {}, size);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", buffer " << size);
        const RefEntries ref = ReferenceEntries(bytes);
        ASSERT_EQ(EntriesOf(index, IndexTable::FirstColumn), ref.first);
        ASSERT_EQ(EntriesOf(index, IndexTable::SecondColumn), ref.second);
    }
}

TEST(SerialIndexTest, TextNoSerialCanBeTakesNoRoom) {
    SerialIndex index(1);
    for (const char* junk :
         {"ABCDE1234\n", "ABC", "", "abcde12345", "ABCDE\t2345", "ABCDE123456"}) {
        EXPECT_TRUE(index.Add(junk)) << junk;
    }
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_FALSE(index.Contains("ABCDE1234"));
    EXPECT_TRUE(index.Add("ABCDE12345"));
    EXPECT_TRUE(index.Contains("ABCDE12345"));
    EXPECT_FALSE(index.Add("FGHIJ67890"));  // now full
}

// A tree of junk lines (empty, short, or whose first ten bytes hold a byte no
// serial holds) a thousand times the room: every real serial still finds room,
// and a new one still goes in.
TEST(SerialIndexTest, JunkLinesLeaveRoomForEveryRealSerial) {
    TempFolder work;
    std::string junk;
    const std::string lines[] = {"",
                                 "\t",
                                 "short",
                                 "ABCDE\t2345",
                                 "abcde12345",
                                 "ABCDE1234",
                                 std::string("ABCDE\0"
                                             "2345",
                                             10)};
    for (int i = 0; i < 1000; ++i) junk += lines[i % std::size(lines)] + "\r\n";
    work.Write(fs::path("ROMA/Air/2403/junk.spd"), junk);
    work.Write(fs::path("ROMA/Air/2403/deep/junk.spd"), junk);
    work.Write(fs::path("MILANO/Boat/2401/real.spd"),
               junk + "REAL000001\r\nREAL000002\tREAL000003\r\n" + junk);
    work.Write("Magazzino.spd", junk + "REAL000004\r\n");

    SerialIndex index(SerialIndex::Capacities{3, 1, 1});
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.dropped, 0u);
    EXPECT_EQ(report.indexed, 4u);
    EXPECT_EQ(report.lines, 4u * 1000 + 3);  // the deep file is not read
    EXPECT_EQ(EntriesOf(index, IndexTable::FirstColumn),
              (std::vector<std::string>{"REAL000001", "REAL000002"}));
    for (const char* serial : {"REAL000001", "REAL000002", "REAL000003", "REAL000004"}) {
        EXPECT_EQ(CheckSerial(index, serial, WorkFolder(work.Path())).result,
                  CheckResult::FoundInFile)
            << serial;
    }
    EXPECT_EQ(CheckSerial(index, "NEW0000001", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    EXPECT_EQ(CheckSerial(index, "NEW0000002", WorkFolder(work.Path())).result,
              CheckResult::IndexFull);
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
    constexpr auto kFirst = IndexTable::FirstColumn;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        EXPECT_EQ(index.Find(kFirst, serials[i]), static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(index.Find(kFirst, "SER0000037"), -1);
    EXPECT_EQ(index.Find(kFirst, "SER000003"), -1);
    EXPECT_EQ(index.Find(kFirst, "SER00000360"), -1);
    EXPECT_EQ(index.Find(kFirst, "SER0000099"), -1);  // the first eight bytes of SER0000005
    index.Add("SER0000005");
    index.Add("SER0000005");
    EXPECT_EQ(index.Find(kFirst, "SER0000005", 6), 37);
    EXPECT_EQ(index.Find(kFirst, "SER0000005", 38), 38);
    EXPECT_EQ(index.Find(kFirst, "SER0000005", 39), -1);
}

// Each table is searched: a serial is known wherever it was put.
TEST(SerialIndexTest, EveryTableIsSearched) {
    SerialIndex index(100);
    const struct {
        IndexTable table;
        const char* serial;
    } cases[] = {{IndexTable::FirstColumn, "FIRST00001"},
                 {IndexTable::SecondColumn, "SECOND0001"},
                 {IndexTable::Warehouse, "WHSE000001"}};
    for (int n = 0; n < 20; ++n) {
        for (const auto& c : cases) index.Add("OTHER" + std::to_string(10000 + n), c.table);
    }
    for (const auto& c : cases) index.Add(c.serial, c.table);
    for (const auto& c : cases) {
        EXPECT_TRUE(index.Contains(c.serial)) << c.serial;
        EXPECT_EQ(index.Find(c.table, c.serial), 20) << c.serial;
        for (const auto& other : cases) {
            if (other.table != c.table) {
                EXPECT_EQ(index.Find(other.table, c.serial), -1) << c.serial;
            }
        }
    }
    EXPECT_EQ(index.Count(), 63u);
}

TEST(SerialIndexTest, SameSerialInThreeFilesGivesThreeEntriesEachWithItsFile) {
    TempFolder work;
    const fs::path files[] = {kShipments / "a.spd", fs::path("ROMA/Boat/2401/b.spx"),
                              fs::path("TORINO/Truck/2212/c.spd")};
    for (const auto& f : files) work.Write(f, "XXXXX00000\r\nABCDE12345\r\n");
    SerialIndex index(100);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(index.Count(), 6u);
    constexpr auto kFirst = IndexTable::FirstColumn;
    std::vector<fs::path> seen;
    for (auto e = index.Find(kFirst, "ABCDE12345"); e >= 0;
         e = index.Find(kFirst, "ABCDE12345", e + 1)) {
        seen.push_back(index.FileOf(kFirst, static_cast<std::size_t>(e)));
    }
    std::sort(seen.begin(), seen.end());
    std::vector<fs::path> expected;
    for (const auto& f : files) expected.push_back(work.Path() / f);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST(SerialIndexTest, FileOfTellsEachEntrysFile) {
    SerialIndex index(10);
    constexpr auto kFirst = IndexTable::FirstColumn;
    constexpr auto kSecond = IndexTable::SecondColumn;
    const auto a = index.RegisterFile("/w/a.spd");
    const auto b = index.RegisterFile("/w/b.spd");
    index.Add("AAAAA00001", kFirst, a);
    index.Add("AAAAA00002", kFirst, a);
    index.Add("BBBBB00001", kFirst, b);
    index.Add("NEW0000001");
    index.Add("AAAAA00003", kFirst, a);
    index.Add("BBBBB00002", kSecond, b);
    index.Add("NEW0000002", kSecond);
    EXPECT_EQ(index.FileOf(kFirst, 0), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(kFirst, 1), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(kFirst, 2), fs::path("/w/b.spd"));
    EXPECT_EQ(index.FileOf(kFirst, 3), fs::path());
    EXPECT_EQ(index.FileOf(kFirst, 4), fs::path("/w/a.spd"));
    EXPECT_EQ(index.FileOf(kFirst, 5), fs::path());
    EXPECT_EQ(index.FileOf(kSecond, 0), fs::path("/w/b.spd"));
    EXPECT_EQ(index.FileOf(kSecond, 1), fs::path());
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    index.Add("CCCCC00001");
    EXPECT_EQ(index.FileOf(kFirst, 0), fs::path());
}

// Second-column entries arrive file by file too, interleaved with the first
// column's: each remembers its own file.
TEST(SerialIndexTest, BothColumnsRememberTheirFiles) {
    TempFolder work;
    const fs::path a = work.Write(kShipments / "a.spd", "AAAAA00001\tAAAAA00002\r\n");
    const fs::path b =
        work.Write(fs::path("ROMA/Boat/2401/b.spd"), "BBBBB00001\r\nBBBBB00002\tBBBBB00003\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    constexpr auto kSecond = IndexTable::SecondColumn;
    ASSERT_EQ(index.Count(kSecond), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string serial(index.Entry(kSecond, i));
        EXPECT_EQ(index.FileOf(kSecond, i), serial[0] == 'A' ? a : b) << serial;
    }
}

TEST(SerialIndexTest, RemembersTheFilesOfManyEntries) {
    // Enough files and long enough names to fill several storage chunks and go
    // past the reserved block into the heap.
    SerialIndex index(400'000);
    const std::string folder = "/w/" + std::string(60, 'f') + "/";
    auto path = [&](int i) { return folder + std::to_string(i) + std::string(40, 'n') + ".spd"; };
    for (int i = 0; i < 400'000; ++i) {
        index.Add("AAAAA00001", IndexTable::FirstColumn, index.RegisterFile(path(i)));
    }
    for (int i : {0, 1, 4095, 4096, 8191, 150'000, 399'999}) {
        EXPECT_EQ(index.FileOf(IndexTable::FirstColumn, static_cast<std::size_t>(i)),
                  fs::path(path(i)));
    }
}

TEST(SerialIndexTest, EveryTableHasRoomForFarMoreThanTenMillionEntries) {
    SerialIndex index;  // reserved, not touched: cheap to make
    for (const auto table :
         {IndexTable::FirstColumn, IndexTable::SecondColumn, IndexTable::Warehouse}) {
        EXPECT_GE(index.Capacity(table), 100'000'000u);
        EXPECT_LE(index.Capacity(table), SerialIndex::kMostEntries);
        EXPECT_EQ(index.Count(table), 0u);
    }
    const SerialIndex small(SerialIndex::Capacities{3, 4, 5});
    EXPECT_EQ(small.Capacity(IndexTable::FirstColumn), 3u);
    EXPECT_EQ(small.Capacity(IndexTable::SecondColumn), 4u);
    EXPECT_EQ(small.Capacity(IndexTable::Warehouse), 5u);
}

TEST(SerialIndexTest, FullIndexDropsWhatFindsNoRoomAndGoesOn) {
    TempFolder work;
    // Three first-column and two second-column entries; room for two and one.
    work.Write(kShipments / "a.spd",
               "AAAAA00001\tAAAAA00002\r\nAAAAA00003\tAAAAA00004\r\nAAAAA00005\r\n");
    SerialIndex index(SerialIndex::Capacities{2, 1, 10});
    std::vector<BuildProgress> progress;
    const BuildReport report = BuildSerialIndex(
        index, WorkFolder(work.Path()), [&](const BuildProgress& p) { progress.push_back(p); });
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.lines, 3u);
    EXPECT_EQ(report.indexed, 3u);
    EXPECT_EQ(report.dropped, 2u);
    EXPECT_EQ(EntriesOf(index, IndexTable::FirstColumn),
              (std::vector<std::string>{"AAAAA00001", "AAAAA00003"}));
    EXPECT_EQ(EntriesOf(index, IndexTable::SecondColumn), std::vector<std::string>{"AAAAA00002"});
    EXPECT_TRUE(index.Full(IndexTable::FirstColumn));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].lines, 3u);

    // A new serial is refused; one that matches an entry still goes to the files.
    CheckOutcome out = CheckSerial(index, "NEW0000001", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::IndexFull);
    EXPECT_EQ(kIndexFullMessage, "Superato numero massimo numeri di serie");
    EXPECT_EQ(
        CheckSerial(index, "NEW0000001", WorkFolder(work.Path()), IndexTable::SecondColumn).result,
        CheckResult::IndexFull);
    EXPECT_EQ(index.Count(), 3u);
    out = CheckSerial(index, "AAAAA00002", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.line, "AAAAA00001\tAAAAA00002\n");
    // In a file but dropped at the build: in no table, but the files are
    // searched since something was dropped.
    EXPECT_TRUE(index.Dropped());
    EXPECT_EQ(CheckSerial(index, "AAAAA00004", WorkFolder(work.Path())).result,
              CheckResult::FoundInFile);
}

// A table that dropped an entry lets no duplicate through: a dropped serial,
// scanned into either column (the second has room), is refused naming its file;
// a serial no file holds is still accepted where there is room.
TEST(SerialIndexTest, DroppedSerialIsRefusedInEitherColumn) {
    TempFolder work;
    const fs::path file =
        work.Write(kShipments / "a.spd", "AAAAA00001\r\nAAAAA00002\r\nAAAAA00003\r\n");
    SerialIndex index(SerialIndex::Capacities{2, 10, 10});
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.dropped, 1u);
    EXPECT_EQ(index.Find(IndexTable::FirstColumn, "AAAAA00003"), -1);
    for (const auto column : {IndexTable::FirstColumn, IndexTable::SecondColumn}) {
        const CheckOutcome out = CheckSerial(index, "AAAAA00003", WorkFolder(work.Path()), column);
        EXPECT_EQ(out.result, CheckResult::FoundInFile);
        EXPECT_EQ(out.hit.file, file);
        EXPECT_EQ(out.hit.line, "AAAAA00003\n");
        EXPECT_NE(FoundMessage(out.hit).find(PathToUtf8(file)), std::string::npos);
    }
    EXPECT_EQ(index.Count(IndexTable::SecondColumn), 0u);
    EXPECT_EQ(CheckSerial(index, "NEW0000001", WorkFolder(work.Path()), IndexTable::SecondColumn)
                  .result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Find(IndexTable::SecondColumn, "NEW0000001"), 0);
    EXPECT_EQ(CheckSerial(index, "NEW0000001", WorkFolder(work.Path())).result,
              CheckResult::Accepted);  // indexed, but in no file yet
    EXPECT_EQ(index.Count(IndexTable::SecondColumn), 1u);
}

// Without a limit a table grows past its first usable part as entries come,
// keeping every entry where it was.
TEST(SerialIndexTest, TablesGrowAsEntriesCome) {
    SerialIndex index;
    constexpr std::size_t kMany = 10'500'000;  // past the first ten million made usable
    char serial[11];
    for (std::size_t i = 0; i < kMany; ++i) {
        std::snprintf(serial, sizeof serial, "G%09zu", i);
        ASSERT_TRUE(index.Add(serial, IndexTable::SecondColumn)) << i;
    }
    EXPECT_EQ(index.Count(IndexTable::SecondColumn), kMany);
    EXPECT_FALSE(index.Dropped());
    for (const std::size_t i : {std::size_t{0}, std::size_t{9'999'999}, kMany - 1}) {
        std::snprintf(serial, sizeof serial, "G%09zu", i);
        EXPECT_EQ(index.Find(IndexTable::SecondColumn, serial), static_cast<std::ptrdiff_t>(i));
    }
}

// Second columns and the warehouse do not eat the first column's room: a full
// work folder of first-column lines still leaves them theirs, and the reverse.
TEST(SerialIndexTest, EachTableHasRoomOfItsOwn) {
    TempFolder work;
    work.Write(kShipments / "a.spd",
               "AAAAA00001\tBBBBB00001\r\nAAAAA00002\tBBBBB00002\r\nAAAAA00003\tBBBBB00003\r\n");
    work.Write("Magazzino.spd", "WHSE000001\tWHSE000002\r\nWHSE000003\r\n");
    SerialIndex index(SerialIndex::Capacities{3, 4, 3});
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.dropped, 0u);
    EXPECT_EQ(report.indexed, 9u);
    EXPECT_TRUE(index.Full(IndexTable::FirstColumn));
    EXPECT_TRUE(index.Full(IndexTable::Warehouse));
    for (const char* serial : {"AAAAA00003", "BBBBB00003", "WHSE000003"}) {
        EXPECT_EQ(CheckSerial(index, serial, WorkFolder(work.Path())).result,
                  CheckResult::FoundInFile)
            << serial;
    }
    // The first column is full, the second is not.
    EXPECT_EQ(CheckSerial(index, "NEW0000001", WorkFolder(work.Path())).result,
              CheckResult::IndexFull);
    EXPECT_EQ(
        CheckSerial(index, "NEW0000001", WorkFolder(work.Path()), IndexTable::SecondColumn).result,
        CheckResult::Accepted);
    EXPECT_EQ(index.Count(IndexTable::SecondColumn), 4u);
    EXPECT_EQ(
        CheckSerial(index, "NEW0000002", WorkFolder(work.Path()), IndexTable::SecondColumn).result,
        CheckResult::IndexFull);
}

TEST(CheckSerialTest, NewSerialIsAddedAndAcceptedOnce) {
    TempFolder work;
    SerialIndex index(10);
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path() / "missing")).result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 1u);
    // Matches its entry but no file holds it: accepted, nothing added.
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 1u);
}

TEST(CheckSerialTest, SecondColumnIsCaughtAfterARestart) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\tFGHIJ67890\r\n");
    SerialIndex index(10);  // a fresh start
    BuildSerialIndex(index, WorkFolder(work.Path()));
    const CheckOutcome out = CheckSerial(index, "FGHIJ67890", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.line, "ABCDE12345\tFGHIJ67890\n");
    EXPECT_EQ(out.hit.file, work.Path() / kShipments / "a.spd");
    EXPECT_EQ(index.Count(), 2u);
}

TEST(CheckSerialTest, SerialNoLongerInAnyFileIsAcceptedAgain) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\r\nXYZ0000001\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    work.Write(kShipments / "a.spd", "XYZ0000001\r\n");  // deleted from the list
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 2u);
}

// The warehouse is part of the registry: a serial that sits there is refused and
// the warehouse file named, however it got there, and found again wherever it
// goes from there.
TEST(CheckSerialTest, WarehouseSerialsAreRefusedWithTheWarehouseNamed) {
    TempFolder work;
    const fs::path a = work.Write(kShipments / "a.spd", "ABCDE12345\r\nXYZ0000001\r\n");
    const fs::path warehouse =
        work.Write("Magazzino.spd", "WHSE000001\r\nWHSE000002\tWHSE000003\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));

    // Held by the warehouse when the index was built: either column.
    for (const char* serial : {"WHSE000001", "WHSE000003"}) {
        const CheckOutcome out = CheckSerial(index, serial, WorkFolder(work.Path()));
        EXPECT_EQ(out.result, CheckResult::FoundInFile) << serial;
        EXPECT_EQ(out.hit.file, warehouse) << serial;
    }

    // Moved to the warehouse since: its entry names a shipment, which no longer
    // holds it.
    work.Write(kShipments / "a.spd", "XYZ0000001\r\n");
    work.Write("Magazzino.spd", "WHSE000001\r\nWHSE000002\tWHSE000003\r\nABCDE12345\r\n");
    CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, warehouse);
    EXPECT_EQ(FoundMessage(out.hit),
              "Numero di serie ABCDE12345\n\ntrovato in\n" + PathToUtf8(warehouse));

    // Taken from the warehouse into a shipment: found there, not accepted again.
    work.Write("Magazzino.spd", "WHSE000002\tWHSE000003\r\nABCDE12345\r\n");
    work.Write(kShipments / "a.spd", "XYZ0000001\r\nWHSE000001\r\n");
    out = CheckSerial(index, "WHSE000001", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, a);
    EXPECT_EQ(index.Count(), 5u);

    // Gone from both: accepted, and nothing added.
    work.Write("Magazzino.spd", "");
    EXPECT_EQ(CheckSerial(index, "WHSE000003", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), 5u);
}

// The warehouse of the work folder as it is stored now is the one searched.
TEST(CheckSerialTest, WarehouseOfTheWorkFolderAsPassed) {
    TempFolder old;
    TempFolder now;
    old.Write("Magazzino.spd", "WHSE000001\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(old.Path()));
    EXPECT_EQ(CheckSerial(index, "WHSE000001", WorkFolder(now.Path())).result,
              CheckResult::Accepted);
    const fs::path there = now.Write("Magazzino.spd", "WHSE000001\r\n");
    const CheckOutcome out = CheckSerial(index, "WHSE000001", WorkFolder(now.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, there);
}

TEST(CheckSerialTest, RememberedFileIsSearchedFirst) {
    // Ten files hold the serial, but only one did when the index was built: that
    // is the file named, whatever order the walk would meet them in.
    TempFolder work;
    work.Write(kShipments / "f5.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    for (int i = 0; i < 10; ++i) {
        work.Write(kShipments / ("f" + std::to_string(i) + ".spd"), "ABCDE12345\r\n");
    }
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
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
        BuildSerialIndex(index, WorkFolder(work.Path()));
        if (c.removeFile) {
            fs::remove(first);
        } else {
            work.Write(kShipments / "a.spd", "XYZ0000001\r\n");
        }
        work.Write(fs::path("MILANO/Boat/2401/b.spd"), "ABCDE12345\tXYZ0000002\r\n");
        const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
        EXPECT_EQ(out.result, CheckResult::FoundInFile);
        EXPECT_EQ(out.hit.file, work.Path() / "MILANO/Boat/2401/b.spd");
        EXPECT_EQ(out.hit.line, "ABCDE12345\tXYZ0000002\n");
    }
}

TEST(CheckSerialTest, ArchivedSinceTheBuildIsFoundUnderItsNewName) {
    TempFolder work;
    const fs::path open = work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    fs::path archived = open;
    archived.replace_extension(".spx");
    fs::rename(open, archived);
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, archived);
}

TEST(CheckSerialTest, SearchesTheWorkFolderAsPassedNotTheOneIndexed) {
    TempFolder old;
    TempFolder now;
    old.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(old.Path()));
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(now.Path())).result,
              CheckResult::Accepted);
    now.Write(fs::path("NAPOLI/Air/2405/b.spd"), "ABCDE12345\r\n");
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(now.Path()));
    EXPECT_EQ(out.result, CheckResult::FoundInFile);
    EXPECT_EQ(out.hit.file, now.Path() / "NAPOLI/Air/2405/b.spd");
}

TEST(CheckSerialTest, RememberedFileOutsideTheTreeIsNotTrusted) {
    TempFolder work;
    SerialIndex index(10);
    const fs::path outside = work.Write("ROMA/a.spd", "ABCDE12345\r\n");
    index.Add("ABCDE12345", IndexTable::FirstColumn, index.RegisterFile(outside));
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
}

// A file the search must read and cannot, read once more and still not, is no
// proof that the serial is not there: the serial is refused and the file named.
TEST(CheckSerialTest, AFileThatCannotBeReadRefusesTheSerial) {
    enum class Where { Shipment, Warehouse };
    const struct {
        const char* what;
        Where where;
        FileCall call;
        int error;
        int failures;  // how many of those calls fail (-1: every one)
        CheckResult result;
    } cases[] = {
        {"shipment, every open EIO", Where::Shipment, FileCall::Open, EIO, -1,
         CheckResult::Unreadable},
        {"shipment, every open EACCES", Where::Shipment, FileCall::Open, EACCES, -1,
         CheckResult::Unreadable},
        {"shipment, every read EIO", Where::Shipment, FileCall::Read, EIO, -1,
         CheckResult::Unreadable},
        {"shipment, its status EIO", Where::Shipment, FileCall::Stat, EIO, -1,
         CheckResult::Unreadable},
        {"warehouse, every open EIO", Where::Warehouse, FileCall::Open, EIO, -1,
         CheckResult::Unreadable},
        {"warehouse, every read EACCES", Where::Warehouse, FileCall::Read, EACCES, -1,
         CheckResult::Unreadable},
        // One failure is read past by the second try.
        {"shipment, one open EIO", Where::Shipment, FileCall::Open, EIO, 1,
         CheckResult::FoundInFile},
        {"warehouse, one read EIO", Where::Warehouse, FileCall::Read, EIO, 1,
         CheckResult::FoundInFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work;
        const fs::path file = c.where == Where::Shipment
                                  ? work.Write(kShipments / "a.spd", "ABCDE12345\r\n")
                                  : work.Write("Magazzino.spd", "ABCDE12345\r\n");
        SerialIndex index(10);
        BuildSerialIndex(index, WorkFolder(work.Path()));
        int left = c.failures;
        FileFaultGuard faults([&](FileCall call, bool) {
            if (call != c.call || left == 0)
                return 0;
            if (left > 0)
                --left;
            return c.error;
        });
        const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
        EXPECT_EQ(out.result, c.result);
        if (c.result == CheckResult::Unreadable) {
            EXPECT_EQ(out.unread, file);
        } else {
            EXPECT_EQ(out.hit.file, file);
        }
        EXPECT_EQ(index.Count(), 1u);  // nothing added
    }
}

// A file the build could not read may hold any serial: a serial in no table is
// then searched for in the files, not accepted on the word of an index that
// lacks that file's serials. (Before, the serials of a file that failed once at
// the start-up were accepted again all day.)
TEST(CheckSerialTest, AfterABuildThatLeftAFileUnreadANewSerialIsSearchedFor) {
    TempFolder work;
    const fs::path file = work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    work.Write(fs::path("MILANO/Boat/2401/b.spd"), "QQQ0000001\r\n");
    SerialIndex index(10);
    BuildReport report;
    {
        // Every read of a file fails while the index is built.
        FileFaultGuard faults(FileFaultGuard::Failing(FileCall::Read, EIO));
        report = BuildSerialIndex(index, WorkFolder(work.Path()));
    }
    ASSERT_GE(report.unreadable, 1u);
    EXPECT_EQ(index.Find(IndexTable::FirstColumn, "ABCDE12345"), -1);
    EXPECT_TRUE(index.Unread());
    EXPECT_FALSE(index.Dropped());
    // The file reads now: its serial is found there.
    const CheckOutcome found = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
    EXPECT_EQ(found.result, CheckResult::FoundInFile);
    EXPECT_EQ(found.hit.file, file);
    // Still unreadable: refused, that file named.
    {
        FileFaultGuard faults(FileFaultGuard::Failing(FileCall::Open, EIO));
        const CheckOutcome out = CheckSerial(index, "ZZZ0000009", WorkFolder(work.Path()));
        EXPECT_EQ(out.result, CheckResult::Unreadable);
    }
    // A serial no file holds, every file read: accepted, and added.
    const std::size_t before = index.Count();
    EXPECT_EQ(CheckSerial(index, "ZZZ0000009", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    EXPECT_EQ(index.Count(), before + 1);
    // A build that reads everything trusts its tables again.
    index.Clear();
    EXPECT_FALSE(index.Unread());
    const BuildReport whole = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(whole.unreadable, 0u);
    EXPECT_FALSE(index.Unread());
    // A work folder not there at the build: nothing is taken for new.
    SerialIndex empty(10);
    BuildSerialIndex(empty, WorkFolder(work.Path() / "x"));
    EXPECT_TRUE(empty.Unread());
    EXPECT_EQ(CheckSerial(empty, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::FoundInFile);
}

// The walk of the tree, where the serial went when its own file no longer holds
// it, must read every file too: a part of the tree it could not read, or a work
// folder not there, refuses a serial the index knows.
TEST(CheckSerialTest, ATreeNotReadWholeRefusesASerialTheIndexKnows) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\r\nXYZ0000001\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    work.Write(kShipments / "a.spd", "XYZ0000001\r\n");  // moved away, to where?
    const fs::path other = work.Write(fs::path("MILANO/Boat/2401/b.spd"), "QQQ0000001\r\n");
    {
        FileFaultGuard faults([&, opens = 0](FileCall call, bool) mutable {
            // The remembered file's two opens and its ".spx" pass; then every
            // open of the walk fails.
            return call == FileCall::Open && ++opens > 3 ? EIO : 0;
        });
        const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
        EXPECT_EQ(out.result, CheckResult::Unreadable);
        EXPECT_FALSE(out.unread.empty());
    }
    // Read whole: accepted, as a serial no file holds.
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
    // The work folder gone (a share not mounted): no file of it was seen.
    const CheckOutcome gone = CheckSerial(index, "XYZ0000001", WorkFolder(work.Path() / "x"));
    EXPECT_EQ(gone.result, CheckResult::Unreadable);
    EXPECT_EQ(gone.unread, work.Path() / "x");
    (void)other;
}

#ifndef _WIN32  // the C++ library cannot make symbolic links on Windows
TEST(CheckSerialTest, AShipmentLinkThatLeadsNowhereRefusesASerialTheIndexKnows) {
    TempFolder work;
    work.Write(kShipments / "a.spd", "ABCDE12345\r\nXYZ0000001\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    work.Write(kShipments / "a.spd", "XYZ0000001\r\n");
    // A shipment on a share not mounted now: the serial may be there.
    const fs::path link = work.Path() / kShipments / "b.spd";
    fs::create_symlink(work.Path() / "unmounted" / "b.spd", link);
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
    EXPECT_EQ(out.result, CheckResult::Unreadable);
    EXPECT_EQ(out.unread, link);
    // The scan is refused with that file named, and can be repeated.
    Entries entries;
    const SubmitOutcome submit = SubmitSerial(entries, index, "ABCDE12345", WorkFolder(work.Path()), 0);
    EXPECT_EQ(submit.result, SubmitResult::Unreadable);
    EXPECT_EQ(submit.message,
              "File non leggibile, numero di serie non inserito: " + PathToUtf8(link));
    EXPECT_TRUE(entries.empty());
}
#endif

#ifdef _WIN32
// Another program (an antivirus, a backup) holding a shipment open without
// sharing: Windows refuses every other open of it.
TEST(CheckSerialTest, AShipmentHeldWithoutSharingRefusesTheSerial) {
    TempFolder work;
    const fs::path file = work.Write(kShipments / "a.spd", "ABCDE12345\r\n");
    SerialIndex index(10);
    BuildSerialIndex(index, WorkFolder(work.Path()));
    const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const CheckOutcome out = CheckSerial(index, "ABCDE12345", WorkFolder(work.Path()));
    ::CloseHandle(held);
    EXPECT_EQ(out.result, CheckResult::Unreadable);
    EXPECT_EQ(out.unread, file);
    // Let go: found again.
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::FoundInFile);
}
#endif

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

namespace {

// The index a plain single-thread build gives, made the slow way through the
// public interface: the walk's files in the walk's order, each read whole, its
// pieces entered one by one (each piece's first column, then the ten bytes after
// its first TAB), then the warehouse; what finds no room is counted.
struct PlainBuild {
    BuildReport report;
    std::vector<BuildProgress> progress;
};

PlainBuild BuildPlainly(SerialIndex& index, const fs::path& work) {
    PlainBuild out;
    struct File {
        fs::path path;
        std::string bytes;
    };
    std::vector<File> files;
    ReadBuffer buffer;
    const WalkReport walk = WalkShipmentFiles(work, buffer, [&](const ShipmentChunk& c) {
        if (c.chunk.first)
            files.push_back({fs::path(NativeString(c.folder) += c.name), {}});
        files.back().bytes += c.chunk.bytes;
        return false;
    });
    auto enter = [&](std::string bytes, IndexTable first, IndexTable second, std::uint32_t id) {
        DropCrBeforeLf(bytes);
        ForEachPiece(bytes, kPieceLength, [&](std::string_view piece) {
            ++out.report.lines;
            const std::string_view text =
                piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
            const std::string_view columns[] = {
                text.substr(0, 10),
                text.find('\t') == text.npos ? std::string_view()
                                             : text.substr(text.find('\t') + 1, 10)};
            const IndexTable tables[] = {first, second};
            for (int c = 0; c < 2; ++c) {
                if (!CanBeSerial(columns[c]))
                    continue;
                if (index.Add(columns[c], tables[c], id)) {
                    ++out.report.indexed;
                } else {
                    ++out.report.dropped;
                }
            }
        });
    };
    for (const File& file : files) {
        enter(file.bytes, IndexTable::FirstColumn, IndexTable::SecondColumn,
              index.RegisterFile(file.path));
        ++out.report.files;
        out.progress.push_back({out.report.files, out.report.lines});
    }
    out.report.unreadable = walk.unreadable;
    out.report.firstUnreadable = fs::path(walk.firstUnreadable);
    const std::string warehouse = ReadAll(WorkFolder(work).Warehouse());
    out.report.warehouse = true;
    enter(warehouse, IndexTable::Warehouse, IndexTable::Warehouse, 0);
    return out;
}

std::string RandomSerial(std::mt19937& rng) {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(10, '0');
    for (char& c : s) c = kChars[rng() % 36];
    return s;
}

// A file of odd lines: both columns, CR LF and LF, lower case, short and long
// lines (past a piece, past the smallest buffers), TABs in odd places, a CR
// alone, no LF at the end.
std::string OddFile(std::mt19937& rng, std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string a = RandomSerial(rng);
        const std::string b = RandomSerial(rng);
        switch (rng() % 12) {
        case 0: out += a + "\t" + b + "\r\n"; break;
        case 1: out += a + "\n"; break;
        case 2: out += "abcdefghij\tKLMNOPQRST\r\n"; break;
        case 3: out += a.substr(0, 7) + "\r\n"; break;
        case 4: out += std::string(95 + rng() % 10, 'X') + "\t" + b + "\r\n"; break;
        case 5: out += a + std::string(250 + rng() % 200, 'Y') + b + "\r\n"; break;
        case 6: out += "\t" + a + "\t" + b + "\r\n"; break;
        case 7: out += a + "\r" + b + "\r\r\n"; break;
        case 8: out += "\r\n\n"; break;
        default: out += a + "\r\n"; break;
        }
    }
    if (rng() % 2)
        out += RandomSerial(rng);  // no line end
    return out;
}

// An odd work folder: files at every level, names that are no shipment's, a
// hidden folder, empty files, a link that leads nowhere, the warehouse.
void MakeOddTree(const TempFolder& work, std::size_t files, std::size_t lines, unsigned seed) {
    const fs::path& root = work.Path();
    std::mt19937 rng(seed);
    work.Write(fs::path() / "Magazzino.spd", OddFile(rng, lines));
    work.Write(fs::path() / "stray.spd", OddFile(rng, 5));
    work.Write(fs::path() / "ROMA" / "Air" / "x.spd", OddFile(rng, 5));
    work.Write(fs::path() / ".hidden" / "Air" / "2403" / "h.spd", OddFile(rng, 5));
    work.Write(fs::path() / "ROMA" / "Air" / "2403" / "empty.spd", "");
    work.Write(fs::path() / "ROMA" / "Air" / "2403" / "old.bak", OddFile(rng, 5));
    fs::create_directories(root / "MILANO" / "Boat" / "2404");
#ifndef _WIN32  // the C++ library cannot make symbolic links on Windows
    fs::create_symlink(root / "nowhere.spd", root / "MILANO" / "Boat" / "2404" / "gone.spd");
    // Links at the upper levels: leading nowhere, and back up the way.
    fs::create_directories(root / "TORINO");
    fs::create_symlink(root / "nowhere", root / "GONE");
    fs::create_symlink(root / "nowhere", root / "TORINO" / "Gone");
    fs::create_symlink(root, root / "ROMA" / "Up");
    fs::create_symlink(root / "ROMA", root / "ROMA" / "Air" / "Back");
#endif
    // Enough destinations and methods that their listings run side by side.
    const char* places[] = {"ROMA/Air/2403",  "ROMA/Truck/2405", "MILANO/Boat/2404",
                            "TORINO/Air/2312", "BARI/Air/2401",   "BARI/Boat/2402",
                            "GENOVA/Truck/2403", "NAPOLI/Air/2404", "NAPOLI/Rail/2405"};
    constexpr std::size_t kPlaces = sizeof places / sizeof places[0];
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path at = fs::path(places[rng() % kPlaces]) /
                            ("f" + std::to_string(i) + (rng() % 3 ? ".spx" : ".spd"));
        work.Write(at, OddFile(rng, lines / 2 + rng() % lines));
    }
}

}  // namespace

// The build, with its helper threads, gives exactly the index, report and
// progress of a plain single-thread build: the same entries in the same order,
// the same file for each, the same drops when the tables are too small, and the
// progress calls on the caller's thread.
TEST(BuildSerialIndexTest, EqualsAPlainBuildOnOddTrees) {
    const struct {
        std::size_t files;
        std::size_t lines;
        SerialIndex::Capacities capacities;
        std::size_t bufferSize;
    } cases[] = {
        {40, 60, {}, 100},
        {40, 60, {1000, 1000, 1000}, ReadBuffer::kDefaultSize},
        {40, 60, {700, 50, 30}, 257},  // a tree larger than the tables
        // Tables of several MB, so the pages are made ready ahead of the writes
        // many times over.
        {120, 4000, {SerialIndex::kMostEntries, SerialIndex::kMostEntries, 100},
         ReadBuffer::kDefaultSize},
        {120, 4000, {300'000, 20'000, 100}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, " << c.capacities.firstColumn
                                        << " room, buffer " << c.bufferSize);
        TempFolder work;
        MakeOddTree(work, c.files, c.lines, static_cast<unsigned>(c.files + c.bufferSize));

        SerialIndex plain(c.capacities);
        const PlainBuild expected = BuildPlainly(plain, work.Path());
#ifndef _WIN32
        ASSERT_GT(expected.report.unreadable, 0u);  // the link that leads nowhere
#endif

        SerialIndex index(c.capacities);
        std::vector<BuildProgress> progress;
        const auto caller = std::this_thread::get_id();
        bool elsewhere = false;
        const BuildReport report = BuildSerialIndex(
            index, WorkFolder(work.Path()),
            [&](const BuildProgress& p) {
                progress.push_back(p);
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
            },
            c.bufferSize);

        EXPECT_EQ(report.files, expected.report.files);
        EXPECT_EQ(report.warehouse, expected.report.warehouse);
        EXPECT_EQ(report.lines, expected.report.lines);
        EXPECT_EQ(report.indexed, expected.report.indexed);
        EXPECT_EQ(report.dropped, expected.report.dropped);
        EXPECT_EQ(report.workFolderMissing, false);
        EXPECT_EQ(report.unreadable, expected.report.unreadable);
        EXPECT_EQ(report.firstUnreadable, expected.report.firstUnreadable);
        EXPECT_FALSE(elsewhere);
        ASSERT_EQ(progress.size(), expected.progress.size());
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].files, expected.progress[i].files);
            EXPECT_EQ(progress[i].lines, expected.progress[i].lines);
        }
        for (const IndexTable table :
             {IndexTable::FirstColumn, IndexTable::SecondColumn, IndexTable::Warehouse}) {
            ASSERT_EQ(index.Count(table), plain.Count(table));
            std::size_t differ = 0;
            for (std::size_t i = 0; i < index.Count(table); ++i) {
                if (index.Entry(table, i) != plain.Entry(table, i) ||
                    (table != IndexTable::Warehouse &&
                     index.FileOf(table, i) != plain.FileOf(table, i))) {
                    ++differ;
                }
            }
            EXPECT_EQ(differ, 0u) << "table " << static_cast<int>(table);
        }
        ASSERT_GT(index.Count(IndexTable::Warehouse), 0u);
        EXPECT_EQ(index.FileOf(IndexTable::Warehouse, 0), WorkFolder(work.Path()).Warehouse());
        if (c.capacities.firstColumn < 1000) {
            EXPECT_GT(report.dropped, 0u);
        }
    }
}
