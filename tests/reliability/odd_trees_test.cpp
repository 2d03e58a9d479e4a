// Odd work folders: the index build and the searches over trees holding link
// loops, folders and devices named like shipment files, unreadable parts, names
// that are not UTF-8 and a very full folder. They never crash or hang, read
// every shipment file that can be read and nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "serials/serial_index.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

const fs::path kShipments = fs::path("ROMA") / "Air" / "2403";

std::vector<std::string> EntriesOf(const SerialIndex& index) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < index.Count(IndexTable::FirstColumn); ++i)
        out.emplace_back(index.Entry(IndexTable::FirstColumn, i));
    return out;
}

// A tree with one shipment file, the warehouse and, at the levels that are never
// read, two strays named like shipment files.
struct BaseTree {
    static constexpr const char* kShipped = "A000000001";
    static constexpr const char* kInWarehouse = "M000000001";
    static constexpr const char* kNeverRead[] = {"R000000001", "Q000000001"};

    explicit BaseTree(const TempFolder& work) {
        work.Write(kShipments / "a.spd", std::string(kShipped) + "\r\n");
        work.Write("Magazzino.spd", "M000000001\r\n");
        work.Write("ROMA/r.spd", "R000000001\r\n");
        work.Write("ROMA/Air/q.spd", "Q000000001\r\n");
    }
};

// Checks that the walk over the tree reads the one shipment file, once, and the
// warehouse only as the warehouse.
void ExpectOnlyTheShipment(const fs::path& work) {
    SerialIndex index(1000);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work));
    EXPECT_EQ(report.files, 1u);
    // A loop holds nothing that could be missed: the index is whole, and a
    // serial in no table is new without a search.
    EXPECT_EQ(report.unreadable, 0u);
    EXPECT_FALSE(index.Unread());
    EXPECT_EQ(EntriesOf(index), std::vector<std::string>{BaseTree::kShipped});
    EXPECT_EQ(index.Count(IndexTable::Warehouse), 1u);
    EXPECT_EQ(index.Count(), 2u);
    EXPECT_FALSE(FindSerialInTree(WorkFolder(work), BaseTree::kInWarehouse));
    const CheckOutcome inWarehouse = CheckSerial(index, BaseTree::kInWarehouse, WorkFolder(work));
    EXPECT_EQ(inWarehouse.result, CheckResult::FoundInFile);
    EXPECT_EQ(inWarehouse.hit.file, work / "Magazzino.spd");
    const auto hit = FindSerialInTree(WorkFolder(work), BaseTree::kShipped);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, work / kShipments / "a.spd");
    EXPECT_EQ(CheckSerial(index, BaseTree::kShipped, WorkFolder(work)).result,
              CheckResult::FoundInFile);
    for (const char* serial : BaseTree::kNeverRead) {
        const auto stray = FindSerialInTree(WorkFolder(work), serial);
        EXPECT_FALSE(stray) << serial << " found in " << stray->file;
        EXPECT_EQ(CheckSerial(index, serial, WorkFolder(work)).result, CheckResult::Accepted)
            << serial;
    }
}

}  // namespace

// Links that lead back to the folder holding them or to one above: the walk
// ends, and the files they bring to the third level under another path (the
// warehouse, files in the first two levels) are still not read as shipments.
TEST(OddTreeTest, LinkLoopsAtEachLevelEndAndReadNothingTwice) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: the C++ library cannot make them on Windows";
#endif
    const struct {
        const char* what;
        fs::path link;    // below the work folder
        fs::path target;  // as stored in the link
    } cases[] = {
        {"destination linking to itself", "SELF", "SELF"},
        {"destination linking to the work folder", "BACK", "."},
        {"method linking to itself", "ROMA/SELF", "SELF"},
        {"method linking to its destination", "ROMA/UP", "."},
        {"method linking to the work folder", "ROMA/TOP", ".."},
        {"year-month linking to itself", "ROMA/Air/SELF", "SELF"},
        {"year-month linking to its method", "ROMA/Air/UP", "."},
        {"year-month linking to the work folder", "ROMA/Air/TOP", "../.."},
        {"shipment name linking to the work folder", kShipments / "TOP.spd", "../../.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work;
        BaseTree tree(work);
        fs::create_symlink(c.target, work.Path() / c.link);
        ExpectOnlyTheShipment(work.Path());
    }

    // All of them at once, and an absolute link to the work folder.
    TempFolder work;
    BaseTree tree(work);
    for (const auto& c : cases) fs::create_symlink(c.target, work.Path() / c.link);
    fs::create_directory_symlink(work.Path(), work.Path() / "ROMA" / "Air" / "ABS");
    ExpectOnlyTheShipment(work.Path());
}

// Things named like shipment files that are not regular files are passed over,
// both by the walk and when the index remembers a file that has since become one
// of them: the check then falls back to the walk and accepts the serial.
TEST(OddTreeTest, WhatIsNoFileIsPassedOverWithoutWaiting) {
    const struct {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& work);
    } kinds[] = {
#ifndef _WIN32  // no FIFO, no device and no link the C++ library can make on Windows
        {"link to /dev/zero",
         [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }},
        {"link to a FIFO",
         [](const fs::path& at, const fs::path& work) {
             ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
             fs::create_symlink(work / "fifo", at);
         }},
        {"link into a loop of links",  // whatever the link's own name becomes
         [](const fs::path& at, const fs::path&) {
             fs::create_symlink("loop-a", at.parent_path() / "loop-b");
             fs::create_symlink("loop-b", at.parent_path() / "loop-a");
             fs::create_symlink("loop-a", at);
         }},
        {"link to a folder",
         [](const fs::path& at, const fs::path& work) {
             fs::create_directory_symlink(work / "ROMA", at);
         }},
#endif
        {"folder holding a shipment file",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             std::ofstream(at / "inner.spd") << "Z000000001\r\n";
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        TempFolder work;
        const fs::path folder = work.Path() / kShipments;
        work.Write(kShipments / "good.spd", "G000000001\r\n");
        work.Write(kShipments / "moved.spd", "X000000001\r\n");
        k.make(folder / "odd.spd", work.Path());
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        SerialIndex index(1000);
        EXPECT_EQ(BuildSerialIndex(index, WorkFolder(work.Path())).files, 2u);
        EXPECT_EQ(index.Count(), 2u);
        EXPECT_FALSE(FindSerialInFile(folder / "odd.spd", "Z000000001"));
        EXPECT_FALSE(FindSerialInTree(WorkFolder(work.Path()), "Z000000001"));

        // The file the index remembers for X000000001 becomes the odd thing.
        fs::remove(folder / "moved.spd");
        fs::rename(folder / "odd.spd", folder / "moved.spd");
        EXPECT_FALSE(FindSerialInTree(WorkFolder(work.Path()), "X000000001"));
        EXPECT_EQ(CheckSerial(index, "X000000001", WorkFolder(work.Path())).result,
                  CheckResult::Accepted);
        EXPECT_EQ(CheckSerial(index, "G000000001", WorkFolder(work.Path())).result,
                  CheckResult::FoundInFile);
    }

#ifndef _WIN32
    // A destination or a method that is a device is not entered.
    TempFolder work;
    work.Write(kShipments / "good.spd", "G000000001\r\n");
    fs::create_symlink("/dev/zero", work.Path() / "ZERO");
    fs::create_symlink("/dev/zero", work.Path() / "ROMA" / "ZERO");
    SerialIndex index(1000);
    EXPECT_EQ(BuildSerialIndex(index, WorkFolder(work.Path())).files, 1u);
    EXPECT_TRUE(FindSerialInTree(WorkFolder(work.Path()), "G000000001"));
#endif
}

// Folders and files without read permission. Where permissions hold, they are
// passed over and the rest is read; run as root (as in CI) they do not stop a
// read, and then all that is asserted is that nothing crashes and what can be
// read is read.
TEST(OddTreeTest, UnreadablePartsAreSkippedAndTheRestIsRead) {
    TempFolder work;
    const struct {
        fs::path file;
        const char* serial;
        fs::path locked;  // made unreadable, below the work folder
    } cases[] = {
        {kShipments / "open.spd", "A000000001", {}},
        {kShipments / "locked.spd", "A000000002", kShipments / "locked.spd"},
        {"ROMA/Air/2404/a.spd", "A000000003", "ROMA/Air/2404"},
        {"ROMA/Boat/2403/a.spd", "A000000004", "ROMA/Boat"},
        {"NAPOLI/Air/2403/a.spd", "A000000005", "NAPOLI"},
        {"TORINO/Air/2403/a.spd", "A000000006", {}},
    };
    for (const auto& c : cases) work.Write(c.file, std::string(c.serial) + "\r\n");
    for (const auto& c : cases) {
        if (!c.locked.empty())
            fs::permissions(work.Path() / c.locked, fs::perms::none);
    }

    SerialIndex index(1000);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    std::size_t readable = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool canRead = ReadAll(work.Path() / c.file) != "<missing>";
        readable += canRead;
        EXPECT_EQ(index.Contains(c.serial), canRead);
        const auto hit = FindSerialInTree(WorkFolder(work.Path()), c.serial);
        EXPECT_EQ(hit.has_value(), canRead);
        EXPECT_EQ(CheckSerial(index, c.serial, WorkFolder(work.Path())).result,
                  canRead ? CheckResult::FoundInFile : CheckResult::Accepted);
    }
    EXPECT_EQ(index.Count(), readable);
    EXPECT_GE(readable, 2u);  // the two open ones, whoever runs this
    // Each locked file or folder is counted once, for the message at start-up.
    EXPECT_EQ(report.unreadable, std::size(cases) - readable);
}

// Folder and file names that are not UTF-8 (Windows-1252 bytes and bytes that
// are nothing): their serials are indexed and found, and the message naming the
// file is built.
TEST(OddTreeTest, NamesThatAreNotUtf8AreReadAndReported) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16: no name is a byte string that is not UTF-8";
#endif
    TempFolder work;
    const struct {
        fs::path file;
        const char* serial;
    } cases[] = {
        {kShipments / "\xff\xfe.spd", "U000000001"},
        {fs::path("\xe8ROMA") / "Air\xff" / "24\x80\x81" / "a.spd", "U000000002"},
        {kShipments / "caf\xe9.spx", "U000000003"},
        {kShipments / "x.sp\xff", "U000000004"},  // one Windows-1252 character after ".sp"
        {fs::path("\xc3") / "\xa8" / "\xff\xff" / "\x80.spd", "U000000005"},
    };
    for (const auto& c : cases) work.Write(c.file, std::string(c.serial) + "\r\n");

    SerialIndex index(1000);
    EXPECT_EQ(BuildSerialIndex(index, WorkFolder(work.Path())).files, std::size(cases));
    EXPECT_EQ(index.Count(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const auto hit = FindSerialInTree(WorkFolder(work.Path()), c.serial);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->file, work.Path() / c.file);
        std::string message;
        ASSERT_NO_THROW(message = FoundMessage(*hit));
        EXPECT_EQ(message, "Numero di serie " + std::string(c.serial) + "\n\ntrovato in\n" +
                               PathToUtf8(work.Path() / c.file));
        const CheckOutcome check = CheckSerial(index, c.serial, WorkFolder(work.Path()));
        EXPECT_EQ(check.result, CheckResult::FoundInFile);
        EXPECT_EQ(check.hit.file, work.Path() / c.file);
    }
}

// One year-month folder holding 10,000 shipment files: every serial is indexed
// with its file, and the serial of the file the walk meets last is found there.
TEST(OddTreeTest, TenThousandFilesInOneFolder) {
    constexpr int kFiles = 10'000;
    TempFolder work;
    const fs::path folder = work.Path() / kShipments;
    fs::create_directories(folder);
    std::set<std::string> written;
    for (int i = 0; i < kFiles; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "N%09d", i);
        std::ofstream(folder / ("f" + std::to_string(i) + ".spd"), std::ios::binary)
            << serial << "\r\n";
        written.insert(serial);
    }

    SerialIndex index(2 * kFiles);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.files, std::size_t{kFiles});
    ASSERT_EQ(index.Count(), std::size_t{kFiles});
    const auto entries = EntriesOf(index);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), written);

    const std::string last = entries.back();
    const fs::path lastFile = index.FileOf(IndexTable::FirstColumn, index.Count() - 1);
    EXPECT_EQ(ReadAll(lastFile), last + "\r\n");
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), last);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, lastFile);
    const CheckOutcome check = CheckSerial(index, last, WorkFolder(work.Path()));
    EXPECT_EQ(check.result, CheckResult::FoundInFile);
    EXPECT_EQ(check.hit.file, lastFile);
    EXPECT_FALSE(FindSerialInTree(WorkFolder(work.Path()), "N999999999"));
}
