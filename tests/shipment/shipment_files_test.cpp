#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "warehouse/warehouse_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/file_io.h"
#include "sparse_file.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {
ShipmentIdentity Roma() {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.description1 = "Bullone";
    id.code2 = "B200";
    id.description2 = "Dado";
    id.total = 50;
    return id;
}
}  // namespace

TEST(FormatTimestamp, TwelveDigitsOfLocalTime) {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
    EXPECT_EQ(FormatTimestamp(1710667805), "240317093005");  // 2024-03-17 09:30:05 UTC
}

TEST(BuildShipmentPath, CreatesThreeFoldersButNeverTheWorkFolder) {
    TempFolder t;
    const std::string work = t.Utf8() + "/Sped";
    fs::create_directory(t.Path() / "Sped");
    const fs::path base = BuildShipmentPath(work, Roma());
    EXPECT_EQ(base, t.Path() / "Sped/ROMA/Air/2403/240317093005_A100_B200_50");
    EXPECT_TRUE(fs::is_directory(t.Path() / "Sped/ROMA/Air/2403"));

    // A missing work folder is not created, and so neither is anything below it.
    const fs::path missing = BuildShipmentPath(t.Utf8() + "/Nope", Roma());
    EXPECT_FALSE(fs::exists(t.Path() / "Nope"));
    EXPECT_EQ(missing.filename(), "240317093005_A100_B200_50");
}

TEST(BuildShipmentPath, YearMonthFolderIsTheFirstFourCharacters) {
    const struct {
        const char* timestamp;
        const char* folder;
    } cases[] = {
        {"240317093005", "2403"},
        {"24", "24"},
        {"abc\xC3\xA9_x", "abc\xC3\xA9"},  // abcé, not a cut character
        {"\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2"
         "1",
         "\xC3\xA0\xC3\xA8\xC3\xAC\xC3\xB2"},  // àèìò
    };
    for (const auto& c : cases) {
        TempFolder t;
        const fs::path base =
            BuildShipmentPath(t.Utf8(), c.timestamp, "A100", "", "ROMA", "Air", 5);
        EXPECT_EQ(base.parent_path(), t.Path() / "ROMA" / "Air" / PathFromUtf8(c.folder))
            << c.timestamp;
        EXPECT_TRUE(fs::is_directory(base.parent_path())) << c.timestamp;
    }
}

TEST(BuildShipmentPath, NamesAreBuiltFromTheComponentsAsTheyStand) {
    EXPECT_EQ(ShipmentFileStem("240317093005", "A100", "", 50), "240317093005_A100_ _50");
    EXPECT_EQ(ShipmentFileStem("240317093005", "", "B200", -3), "240317093005__B200_-3");
    EXPECT_EQ(ShipmentFileStem("240317093005", "A_1", "B200", 7), "240317093005_A_1_B200_7");
}

TEST(SaveShipmentFile, WritesEveryEntryWithCrLf) {
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Roma());
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678", "CD12345678\tEF12345678"}));
    EXPECT_EQ(ReadAll(WithExtension(base, ".spd")), "AB12345678\r\nCD12345678\tEF12345678\r\n");
}

TEST(SaveShipmentFile, BackupIsMadeBySecondSaveAndThenKept) {
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Roma());
    const fs::path spd = WithExtension(base, ".spd"), bak = WithExtension(base, ".bak");
    ASSERT_TRUE(SaveShipmentFile(base, {}));
    EXPECT_EQ(ReadAll(spd), "");
    EXPECT_FALSE(fs::exists(bak));
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678"}));
    EXPECT_EQ(ReadAll(bak), "");
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678", "CD12345678"}));
    EXPECT_EQ(ReadAll(bak), "");
    EXPECT_EQ(ReadAll(spd), "AB12345678\r\nCD12345678\r\n");
}

TEST(SaveShipmentFile, FailedSaveLeavesTheOldFile) {
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Roma());
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678"}));
    // The folder disappears under the program: nothing can be written there.
    const fs::path other = t.Path() / "gone";
    EXPECT_FALSE(SaveShipmentFile(other / "x", {"AB12345678"}));
    EXPECT_EQ(ReadAll(WithExtension(base, ".spd")), "AB12345678\r\n");
}

TEST(LoadEntries, LinesBecomeEntries) {
    TempFolder t;
    const std::string longLine(150, 'L');
    const fs::path f = t.Write("s.spd", "AB12345678\r\nCD12345678\tEF12345678\n\r\n" + longLine +
                                            "\r\nForl\xEC \x80\r\nLAST");
    const Entries e = LoadEntries(f);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0], "AB12345678");
    EXPECT_EQ(e[1], "CD12345678\tEF12345678");
    EXPECT_EQ(e[2], "");
    EXPECT_EQ(e[3], std::string(99, 'L'));
    EXPECT_EQ(e[4], std::string(51, 'L'));
    EXPECT_EQ(e[5], "Forlì €");
    EXPECT_EQ(e[6], "LAST");
    EXPECT_TRUE(LoadEntries(t.Path() / "missing.spd").empty());
    EXPECT_TRUE(LoadEntries(t.Path()).empty());  // a folder
}

// A missing file is an empty shipment; one that is there but cannot be read as a
// file (a folder, a pipe that would wait for a writer forever, a device that never
// ends) is not, so that nobody writes an empty list over it.
TEST(ReadEntries, OnlyAMissingFileIsEmpty) {
    TempFolder t;
    fs::create_directory(t.Path() / "folder.spd");
    EXPECT_FALSE(ReadEntries(t.Path() / "folder.spd").has_value());
#ifndef _WIN32  // no FIFO, no /dev/zero and no link the C++ library can make on Windows
    ASSERT_EQ(::mkfifo((t.Path() / "pipe.spd").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", t.Path() / "zero.spd");
    for (const char* name : {"pipe.spd", "zero.spd"}) {
        EXPECT_FALSE(ReadEntries(t.Path() / name).has_value()) << name;
    }
    fs::create_symlink(t.Path() / "nowhere", t.Path() / "dangling.spd");
    EXPECT_EQ(ReadEntries(t.Path() / "dangling.spd"), Entries{});
#endif
    EXPECT_EQ(ReadEntries(t.Path() / "missing.spd"), Entries{});
    EXPECT_EQ(ReadEntries(t.Write("s.spd", "A000000001\r\n")), Entries{"A000000001"});
}

TEST(SaveShipmentFile, NonAsciiTextRoundTripsAsWindows1252) {
    TempFolder t;
    const fs::path base = t.Path() / "s";
    ASSERT_TRUE(SaveShipmentFile(base, {"Forlì €"}));
    EXPECT_EQ(ReadAll(WithExtension(base, ".spd")), "Forl\xEC \x80\r\n");
    EXPECT_EQ(LoadEntries(WithExtension(base, ".spd")), Entries{"Forlì €"});
}

TEST(AppendAndCreate, AppendAddsCreateReplaces) {
    TempFolder t;
    const fs::path f = t.Path() / "w.spd";
    ASSERT_TRUE(AppendEntries(f, {"A"}));
    ASSERT_TRUE(AppendEntries(f, {"B\tC", "D"}));
    EXPECT_EQ(ReadAll(f), "A\r\nB\tC\r\nD\r\n");
    ASSERT_TRUE(CreateShipmentFile(f, {"E"}));
    EXPECT_EQ(ReadAll(f), "E\r\n");
}

TEST(ArchiveShipment, RenamesButNeverOverAnExistingArchive) {
    TempFolder t;
    const fs::path base = t.Path() / "s";
    t.Write("s.spd", "A\r\n");
    ASSERT_TRUE(ArchiveShipment(base));
    EXPECT_EQ(ReadAll(t.Path() / "s.spx"), "A\r\n");
    EXPECT_FALSE(fs::exists(t.Path() / "s.spd"));
    t.Write("s.spd", "B\r\n");
    EXPECT_FALSE(ArchiveShipment(base));
    EXPECT_EQ(ReadAll(t.Path() / "s.spd"), "B\r\n");
    EXPECT_EQ(ReadAll(t.Path() / "s.spx"), "A\r\n");
}

TEST(Counter, CountSlashTotal) {
    EXPECT_EQ(FormatCounter(12, 50), "12/50");
    EXPECT_EQ(FormatCounter(0, -3), "0/-3");
}

// A folder beginning with "." is one the registry's walk never looks into.
TEST(PathComponents, OnlySafeNamesStayInTheirPlace) {
    struct Case {
        const char* text;
        bool folder;
        bool name;
    };
    const Case cases[] = {
        {"ROMA", true, true},     {"Forlì", true, true},  {"A 100", true, true},
        {"", false, true},        {".", false, false},    {"..", false, false},
        {"a/b", false, false},    {"a\\b", false, false}, {"../x", false, false},
        {"a\tb", false, false},   {"a\nb", false, false}, {"\x7f", false, false},
        {".hidden", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidFolderComponent(c.text), c.folder) << '"' << c.text << '"';
        EXPECT_EQ(IsValidNameComponent(c.text), c.name) << '"' << c.text << '"';
    }
}

// A work folder shared with Windows desks: no name there may be one that Windows
// cannot hold or would take for another.
TEST(PathComponents, OnlyNamesEveryDeskCanHold) {
    for (const char* bad : {"A<1", "A>1", "A:1", "A\"1", "A|1", "A?1", "A*1", "ROMA.", "ROMA ",
                            "con", "Nul.txt", "COM1.tar.gz", "LPT9", "aux .x", "COM\xC2\xB9"}) {
        EXPECT_FALSE(IsValidFolderComponent(bad)) << '"' << bad << '"';
        EXPECT_FALSE(IsValidNameComponent(bad)) << '"' << bad << '"';
    }
    // Names that merely look like them.
    for (const char* good : {"CONSEGNA", "COM10", "LPT0", "A.CON", "ROMA.1", " ROMA"}) {
        EXPECT_TRUE(IsValidFolderComponent(good)) << '"' << good << '"';
        EXPECT_TRUE(IsValidNameComponent(good)) << '"' << good << '"';
    }
}

namespace {

// Counts the file calls of each kind while alive.
struct CountCalls {
    std::map<FileCall, int> calls;
    CountCalls() {
        SetFileCallHook([this](FileCall c, bool) {
            ++calls[c];
            return 0;
        });
    }
    ~CountCalls() { SetFileCallHook({}); }
    int operator[](FileCall c) const {
        auto it = calls.find(c);
        return it == calls.end() ? 0 : it->second;
    }
};

fs::path SparseFile(const TempFolder& t, const std::string& name, std::uintmax_t size) {
    const fs::path f = t.Write(name, "");
    ResizeSparse(f, size);
    return f;
}

// The most resident memory the process has held since the last reset, in bytes;
// 0 where the system does not tell.
std::size_t PeakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}
bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

}  // namespace

// Whatever is chosen as a shipment, reading it never crashes, never waits and
// holds a bounded amount: a sparse file of many gigabytes is refused as too large
// without a byte read; a pipe, an endless device and a folder are refused without
// a read; only a missing file is an empty shipment. Windows has no FIFO in a
// folder, no /dev/zero and no link the C++ library can make: there the other cases.
TEST(ReadEntriesBounded, AnyFileAnySize) {
    TempFolder t;
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((t.Path() / "pipe.spd").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", t.Path() / "zero.spd");
#endif
    fs::create_directory(t.Path() / "folder.spd");
    SparseFile(t, "huge.spd", std::uintmax_t{5} << 30);
    SparseFile(t, "big.spd", std::uintmax_t{100'000'001});  // more than 100 bytes a row
    struct Case {
        const char* name;
        ReadStatus status;
    };
    const Case cases[] = {
        {"huge.spd", ReadStatus::TooLarge},   {"big.spd", ReadStatus::TooLarge},
#ifndef _WIN32
        {"pipe.spd", ReadStatus::Unreadable}, {"zero.spd", ReadStatus::Unreadable},
#endif
        {"folder.spd", ReadStatus::Unreadable}, {"missing.spd", ReadStatus::Read},
    };
    for (const Case& c : cases) {
        ResetPeakResident();
        const std::size_t peakBefore = PeakResident();
        CountCalls count;
        const EntriesRead read = ReadEntriesBounded(t.Path() / c.name);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_TRUE(read.entries.empty()) << c.name;
        EXPECT_EQ(count[FileCall::Read], 0) << c.name;
        EXPECT_LT(PeakResident(), peakBefore + (std::size_t{16} << 20)) << c.name;
        if (c.status != ReadStatus::Read) {
            EXPECT_FALSE(ReadEntries(t.Path() / c.name).has_value()) << c.name;
        }
    }
}

// The bound is on rows: a million rows is a shipment, one more is not. A file of
// more rows is given up as soon as the row beyond the bound is read, holding no
// more than the bound (here a sparse file of 100,000,000 zero bytes: small enough
// to pass the size test, and 1,010,102 rows of 99 bytes).
TEST(ReadEntriesBounded, AMillionRowsAndNoMore) {
    TempFolder t;
    std::string million;
    for (int i = 0; i < 1'000'000; ++i) million += "\r\n";
    const fs::path exact = t.Write("exact.spd", million);
    const fs::path over = t.Write("over.spd", million + "A000000001");
    const EntriesRead read = ReadEntriesBounded(exact);
    EXPECT_EQ(read.status, ReadStatus::Read);
    EXPECT_EQ(read.entries.size(), 1'000'000u);
    EXPECT_EQ(ReadEntriesBounded(over).status, ReadStatus::TooLarge);

    const fs::path zeros = SparseFile(t, "zeros.spd", 100'000'000);
    CountCalls count;
    const EntriesRead big = ReadEntriesBounded(zeros);
    EXPECT_EQ(big.status, ReadStatus::TooLarge);
    // 1,000,001 pieces of 99 bytes, read 64 KiB at a time: 1,511 reads.
    EXPECT_EQ(count[FileCall::Read], (1'000'001 * 99 + 65535) / 65536);
    // A smaller bound stops as soon as the row beyond it is read.
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += "A000000001\r\n";
    const fs::path few = t.Write("eleven.spd", eleven);
    CountCalls fewCalls;
    EXPECT_EQ(ReadEntriesBounded(few, 10).status, ReadStatus::TooLarge);
    EXPECT_EQ(fewCalls[FileCall::Read], 1);
    EXPECT_EQ(ReadEntriesBounded(few, 11).entries.size(), 11u);
}

// Entries that do not fit in memory are a status, never a std::bad_alloc: with
// the address space cut down, a file of a million rows of 99 bytes (within both
// bounds) is given up as out of memory.
TEST(ReadEntriesBounded, NoMemoryIsAStatus) {
#ifdef _WIN32
    GTEST_SKIP() << "no limit on one process's address space (setrlimit) on Windows";
#else
    TempFolder t;
    const fs::path zeros = SparseFile(t, "zeros.spd", 99'000'000);
    auto readWithLittleMemory = [&zeros] {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (rlim_t{48} << 20);
        const rlimit cut{limit, limit};
        ::setrlimit(RLIMIT_AS, &cut);
        const EntriesRead read = ReadEntriesBounded(zeros);
        std::_Exit(read.status == ReadStatus::OutOfMemory && read.entries.empty() ? 0 : 1);
    };
    // A fresh process: memory freed by earlier tests would otherwise be reused.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithLittleMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

// "P00000" left without its line end by a cut append, then "P000000000" appended:
// two entries, not "P00000P000000000".
TEST(AppendEntries, NeverGluesOntoAnUnterminatedLine) {
    TempFolder t;
    const fs::path f = t.Write("s.spd", "A000000001\r\nP00000");
    ASSERT_TRUE(AppendEntries(f, {"P000000000", "Q000000000"}));
    EXPECT_EQ(LoadEntries(f), (Entries{"A000000001", "P00000", "P000000000", "Q000000000"}));
    EXPECT_EQ(ReadAll(f), "A000000001\r\nP00000\r\nP000000000\r\nQ000000000\r\n");
}

// A new shipment's three folders are each synced in their parent (the work
// folder, the destination, the method) as they are made.
TEST(BuildShipmentPath, NewFoldersAreSyncedInTheirParents) {
    TempFolder t;
    std::vector<FileCall> calls;
    SetFileCallHook([&](FileCall c, bool) {
        if (c == FileCall::MakeFolder || c == FileCall::SyncFolder)
            calls.push_back(c);
        return 0;
    });
    BuildShipmentPath(t.Utf8(), Roma());
    const std::vector<FileCall> made = calls;
    calls.clear();
    BuildShipmentPath(t.Utf8(), Roma());  // all there: nothing to sync
    SetFileCallHook({});
    using F = FileCall;
    EXPECT_EQ(made, (std::vector<F>{F::MakeFolder, F::SyncFolder, F::MakeFolder, F::SyncFolder,
                                    F::MakeFolder, F::SyncFolder}));
    EXPECT_EQ(calls, (std::vector<F>{F::MakeFolder, F::MakeFolder, F::MakeFolder}));
}

// A shipment another user may append to keeps its mode when it is rewritten.
TEST(SaveShipmentFile, KeepsTheFileMode) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no POSIX permission bits: a new file takes the folder's ACL";
#else
    const mode_t oldMask = ::umask(022);
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Roma());
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678"}));
    const fs::path spd = WithExtension(base, ".spd");
    ASSERT_EQ(::chmod(spd.c_str(), 0664), 0);
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678", "CD12345678"}));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(spd.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0664});
#endif
}
