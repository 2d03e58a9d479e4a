// The walk of the shipment tree under faults and with files of any size: what it
// cannot read is counted and named, a file of gigabytes costs one bounded buffer,
// and nothing that is not a regular file is read or waited on. Faults come from
// the file layer's hook, which the walk's system calls go through, so they hold
// when the tests run as root too.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "file_fault_guard.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"
#include "sparse_file.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// Fails the n-th calls of one kind (counting from 1) with the error.
FileCallHook FailNth(FileCall kind, std::vector<int> nth, int error, int* seen) {
    return [=](FileCall call, bool) {
        if (call != kind)
            return 0;
        ++*seen;
        return std::find(nth.begin(), nth.end(), *seen) != nth.end() ? error : 0;
    };
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    }
    return -1;
}

// Starts a new peak of the resident set; false where the system does not allow it.
bool ResetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

// A folder and a file that cannot be opened: both counted, the first named, and
// the build goes on. With one destination, one method and one file per
// year-month folder, the opens come in a known order: the work folder, ROMA, Air,
// the first year-month, the second, and the file in the second.
TEST(WalkFaultTest, FoldersAndFilesThatCannotBeOpenedAreCounted) {
    TempFolder work;
    work.Write("ROMA/Air/2403/a.spd", "AAAAA00001\r\n");
    work.Write("ROMA/Air/2404/b.spd", "BBBBB00001\r\n");
    int opens = 0;
    BuildReport report;
    SerialIndex index(10);
    {
        FileFaultGuard hook(FailNth(FileCall::Open, {4, 6}, EIO, &opens));
        report = BuildSerialIndex(index, WorkFolder(work.Path()));
    }
    EXPECT_EQ(opens, 7);  // and the warehouse, which is not there
    EXPECT_EQ(report.files, 0u);
    EXPECT_EQ(report.unreadable, 2u);
    EXPECT_FALSE(report.workFolderMissing);
    EXPECT_TRUE(report.firstUnreadable == work.Path() / "ROMA/Air/2403" ||
                report.firstUnreadable == work.Path() / "ROMA/Air/2404")
        << report.firstUnreadable;
    EXPECT_EQ(index.Count(), 0u);

    // Without faults both are read.
    index.Clear();
    report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.unreadable, 0u);
    EXPECT_EQ(report.files, 2u);
}

// A read that fails: the file (and a warehouse that fails the same way) counted.
// A failure part-way through a file larger than the buffer keeps what came before.
TEST(WalkFaultTest, ReadErrorsAreCounted) {
    TempFolder work;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "CCCCC000" + std::to_string(10 + i) + "\r\n";
    const fs::path big = work.Write("ROMA/Air/2403/big.spd", twenty);
    work.Write("Magazzino.spd", "WHSE000001\r\n");

    int reads = 0;
    SerialIndex index(100);
    BuildReport report;
    {
        FileFaultGuard hook(FailNth(FileCall::Read, {1, 2}, EIO, &reads));
        report = BuildSerialIndex(index, WorkFolder(work.Path()));
    }
    EXPECT_EQ(report.unreadable, 2u);
    EXPECT_EQ(report.firstUnreadable, big);
    EXPECT_FALSE(report.warehouse);
    EXPECT_EQ(index.Count(), 0u);

    // 240 bytes through a 100-byte buffer: the second read fails.
    reads = 0;
    index.Clear();
    {
        FileFaultGuard hook(FailNth(FileCall::Read, {2}, EIO, &reads));
        report = BuildSerialIndex(index, WorkFolder(work.Path()), {}, 100);
    }
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(report.firstUnreadable, big);
    EXPECT_EQ(index.Count(IndexTable::FirstColumn), 8u);  // the whole lines of the first 100 bytes
    EXPECT_TRUE(report.warehouse);
}

// Links whose status cannot be had, and a warehouse that is not a file.
TEST(WalkFaultTest, LinksAndAWarehouseThatCannotBeReadAreCounted) {
    TempFolder work;
    const fs::path a = work.Write("ROMA/Air/2403/a.spd", "AAAAA00001\r\n");
    SerialIndex index(10);
    BuildReport report;
#ifdef _WIN32
    // The C++ library cannot make a link on Windows: there only the warehouse
    // that is a folder.
    const std::size_t files = 1;
#else
    const std::size_t files = 2;  // the file and the link to it
    const fs::path link = work.Path() / "ROMA/Air/2403/link.spd";
    fs::create_symlink(a, link);
    int stats = 0;
    {
        // The walk asks the status of the work folder and of the three folders
        // below it, then of the link.
        FileFaultGuard hook(
            [&](FileCall call, bool) { return call == FileCall::Stat && ++stats == 5 ? EIO : 0; });
        report = BuildSerialIndex(index, WorkFolder(work.Path()));
    }
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(report.firstUnreadable, link);
    EXPECT_EQ(report.files, 1u);
#endif

    fs::create_directory(work.Path() / "Magazzino.spd");
    index.Clear();
    report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(report.firstUnreadable, work.Path() / "Magazzino.spd");
    EXPECT_EQ(report.files, files);
    EXPECT_TRUE(index.Contains("AAAAA00001"));
}

// Where permissions hold (not as root), a folder and a file without read
// permission are counted the same way.
TEST(WalkFaultTest, PermissionsAreCountedWhereTheyHold) {
#ifdef _WIN32
    GTEST_SKIP() << "no permission bit makes a Windows file or folder unreadable";
#else
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads everything; the hook tests above cover this";
    TempFolder work;
    work.Write("ROMA/Air/2403/a.spd", "AAAAA00001\r\n");
    work.Write("MILANO/Air/2403/b.spd", "BBBBB00001\r\n");
    fs::permissions(work.Path() / "ROMA/Air/2403/a.spd", fs::perms::none);
    fs::permissions(work.Path() / "MILANO", fs::perms::none);
    SerialIndex index(10);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.unreadable, 2u);
    EXPECT_EQ(report.files, 0u);
#endif
}

// A 5 GB sparse shipment file (no disk used) beside ordinary ones: read to its
// end in bounded chunks, its last serial indexed and found, the rest of the tree
// read, at the cost of one buffer. A link to /dev/zero and a FIFO named like
// shipment files are not read at all (either would never end); Windows has
// neither, and there the rest of the test runs.
TEST(WalkSizeTest, AFiveGigabyteFileCostsOneBuffer) {
    TempFolder work;
    work.Write("ROMA/Air/2403/a.spd", "AAAAA00001\r\n");
    const fs::path huge = work.Path() / "ROMA/Air/2403/huge.spd";
    constexpr std::int64_t kHuge = std::int64_t{5} << 30;
    {
        std::ofstream out(huge, std::ios::binary);
        ASSERT_TRUE(out);
    }
    ResizeSparse(huge, static_cast<std::uintmax_t>(kHuge));
    {
        std::ofstream out(huge, std::ios::binary | std::ios::app);
        out << "\nHUGE000001\r\n";
        out.close();
        ASSERT_TRUE(out);
    }
    ASSERT_EQ(fs::file_size(huge), static_cast<std::uintmax_t>(kHuge) + 13);
#ifndef _WIN32
    fs::create_symlink("/dev/zero", work.Path() / "ROMA/Air/2403/zero.spd");
    ASSERT_EQ(::mkfifo((work.Path() / "ROMA/Air/2403/fifo.spd").c_str(), 0600), 0);
#endif

    const bool peakReset = ResetPeakMemory();
    const long before = StatusKb("VmHWM:");
    std::int64_t reads = 0;
    SerialIndex index(100);
    BuildReport report;
    {
        FileFaultGuard hook([&](FileCall call, bool) {
            reads += call == FileCall::Read;
            return 0;
        });
        report = BuildSerialIndex(index, WorkFolder(work.Path()));
    }
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.unreadable, 0u);
    EXPECT_TRUE(index.Contains("HUGE000001"));
    EXPECT_TRUE(index.Contains("AAAAA00001"));
    EXPECT_EQ(index.Count(), 2u);  // the zeros are no serials
    // Every byte read once, a buffer at a time, plus the last short read.
    EXPECT_GE(reads, kHuge / static_cast<std::int64_t>(ReadBuffer::kDefaultSize));
    EXPECT_LE(reads, kHuge / static_cast<std::int64_t>(ReadBuffer::kDefaultSize) + 8);
    if (peakReset && before > 0) {
        EXPECT_LT(StatusKb("VmHWM:") - before, 64 * 1024) << "kB of peak memory added";
    }

    // The search reads it the same way and names it.
    const auto hit = FindSerialInTree(WorkFolder(work.Path()), "HUGE000001");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->file, huge);
    EXPECT_EQ(hit->line, "HUGE000001\n");
    if (peakReset && before > 0) {
        EXPECT_LT(StatusKb("VmHWM:") - before, 64 * 1024) << "kB of peak memory added";
    }
}

// The same file as the warehouse and as a file the index remembers.
TEST(WalkSizeTest, SpecialFilesAsWarehouseOrRememberedFileAreNotRead) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFO, no /dev/zero and no link the C++ library can make on Windows";
#else
    TempFolder work;
    fs::create_symlink("/dev/zero", work.Path() / "Magazzino.spd");
    SerialIndex index(10);
    BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_FALSE(report.warehouse);
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(FindSerialInWarehouse(WorkFolder(work.Path()), "ABCDE12345"), std::nullopt);

    fs::remove(work.Path() / "Magazzino.spd");
    ASSERT_EQ(::mkfifo((work.Path() / "Magazzino.spd").c_str(), 0600), 0);
    index.Clear();
    report = BuildSerialIndex(index, WorkFolder(work.Path()));
    EXPECT_EQ(report.unreadable, 1u);
    index.Add("ABCDE12345", IndexTable::Warehouse);
    EXPECT_EQ(CheckSerial(index, "ABCDE12345", WorkFolder(work.Path())).result,
              CheckResult::Accepted);
#endif
}

