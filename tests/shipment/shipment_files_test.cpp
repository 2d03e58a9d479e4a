#include "shipment/shipment_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

#include "common/file_io.h"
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

TEST(WarehousePath, LiesInTheWorkFolder) {
    EXPECT_EQ(WarehousePath("/srv/sped"), fs::path("/srv/sped/Magazzino.spd"));
    EXPECT_EQ(WarehouseBackupPath("/srv/sped"), fs::path("/srv/sped/Magazzino.bak"));
}

TEST(PathComponents, OnlySafeNamesStayInTheirPlace) {
    struct Case {
        const char* text;
        bool folder;
        bool name;
    };
    const Case cases[] = {
        {"ROMA", true, true},    {"Forlì", true, true},  {"A 100", true, true},
        {"", false, true},       {".", false, true},     {"..", false, true},
        {"a/b", false, false},   {"a\\b", false, false}, {"../x", false, false},
        {"a\tb", false, false},  {"a\nb", false, false}, {"\x7f", false, false},
        {".hidden", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidFolderComponent(c.text), c.folder) << '"' << c.text << '"';
        EXPECT_EQ(IsValidNameComponent(c.text), c.name) << '"' << c.text << '"';
    }
}
