#include "warehouse/warehouse_file.h"

#include <gtest/gtest.h>

#include "small_disk.h"
#include "sparse_file.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

WorkFolder Work(const TempFolder& t) {
    return WorkFolder(t.Path());
}

// The warehouse as a plain read sees it: a missing or unreadable file holds none.
Entries LoadWarehouse(const TempFolder& t) {
    return LoadEntries(Work(t).Warehouse());
}

// Nothing for a file that is there but cannot be read or is refused.
std::optional<Entries> ReadWarehouse(const TempFolder& t) {
    return ReadEntries(Work(t).Warehouse());
}

}  // namespace

TEST(WorkFolder, HoldsTheWarehouseAndItsBackup) {
    const WorkFolder work(fs::path("/srv/sped"));
    EXPECT_EQ(work.Warehouse(), fs::path("/srv/sped/Magazzino.spd"));
    EXPECT_EQ(work.WarehouseBackup(), fs::path("/srv/sped/Magazzino.bak"));
}

TEST(LoadWarehouse, ReadsTheFileLinesAsEntries) {
    TempFolder t;
    EXPECT_TRUE(LoadWarehouse(t).empty());  // no file yet
    const std::string longLine(150, 'L');
    t.Write("Magazzino.spd", "B200000002\r\n\r\nA100000001\tC300000003\r\n" + longLine + "\r\nZ");
    EXPECT_EQ(LoadWarehouse(t), (Entries{"B200000002", "", "A100000001\tC300000003",
                                         longLine.substr(0, 99), longLine.substr(99), "Z"}));
}

TEST(SplitWarehouse, TakesSelectedRowsAndWritesNothing) {
    TempFolder t;
    const std::string original = "E5\r\nA1\r\nB2\tX2\r\nD4\r\nC3\r\n";
    t.Write("Magazzino.spd", original);
    const Entries rows = {"A1", "B2\tX2", "C3", "D4", "E5"};  // as displayed

    const WarehouseTake take = SplitWarehouse(rows, {3, 1});
    EXPECT_EQ(take.taken, (Entries{"B2\tX2", "D4"}));
    EXPECT_EQ(take.remaining, (Entries{"A1", "C3", "E5"}));
    // The shipment receives the rows before the warehouse is rewritten.
    EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"), original);

    Entries missing;
    const WarehouseTake wanted = SplitWantedRows({"A1", "C3", "C3"}, {"C3", "Q9", "C3", "C3"},
                                                 missing);
    EXPECT_EQ(wanted.taken, (Entries{"C3", "C3"}));
    EXPECT_EQ(wanted.remaining, (Entries{"A1"}));
    EXPECT_EQ(missing, (Entries{"Q9", "C3"}));
}

TEST(RewriteWarehouse, WritesTheRowsAndKeepsTheFirstBackup) {
    TempFolder t;
    const fs::path spd = t.Path() / "Magazzino.spd", bak = t.Path() / "Magazzino.bak";
    const std::string original = "E5\r\nA1\r\nB2\tX2\r\nD4\r\nC3\r\n";
    t.Write("Magazzino.spd", original);
    ASSERT_TRUE(RewriteWarehouse(Work(t), {"A1", "C3", "E5"}));
    EXPECT_EQ(ReadAll(spd), "A1\r\nC3\r\nE5\r\n");
    EXPECT_EQ(ReadAll(bak), original);
    // A later rewrite keeps the first backup.
    ASSERT_TRUE(RewriteWarehouse(Work(t), {"A1", "E5"}));
    EXPECT_EQ(ReadAll(spd), "A1\r\nE5\r\n");
    EXPECT_EQ(ReadAll(bak), original);
}

TEST(RewriteWarehouse, MissingFileIsWrittenEmpty) {
    TempFolder t;
    EXPECT_TRUE(RewriteWarehouse(Work(t), {}));
    EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"), "");
    EXPECT_FALSE(fs::exists(t.Path() / "Magazzino.bak"));
}

// A rewrite that fails leaves the file as it was, and nothing beside it.
TEST(RewriteWarehouse, FailedRewriteLeavesTheFile) {
    const Entries rows = {"A1", "B2", "C3"};
    {
        TempFolder t;
        fs::create_directory(t.Path() / "Magazzino.spd");
        EXPECT_FALSE(RewriteWarehouse(Work(t), rows));
        EXPECT_TRUE(fs::is_directory(t.Path() / "Magazzino.spd"));
    }
    {
        TempFolder t;
        SmallDisk disk(t.Path() / "disk", 64 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        const std::string content = "C3\r\nA1\r\nB2\r\n";
        t.Write("disk/Magazzino.spd", content);
        disk.Fill();
        Entries many = rows;
        for (int i = 0; i < 600; ++i) many.push_back("S" + std::to_string(100000000 + i));
        EXPECT_FALSE(RewriteWarehouse(WorkFolder(disk.Path()), many));
        EXPECT_EQ(ReadAll(disk.Path() / "Magazzino.spd"), content);
        for (const auto& e : fs::directory_iterator(disk.Path())) {
            const auto name = e.path().filename().string();
            EXPECT_TRUE(name == "Magazzino.spd" || name == "Magazzino.bak" || name == "filler")
                << name;
        }
    }
}

// The warehouse is read under the same bound as a shipment: a file too large to be
// a list is refused without being read, anything but a regular file is
// unreadable, a missing one is empty.
TEST(ReadWarehouseEntries, RefusesWhatNoWindowCouldHold) {
    TempFolder t;
    EXPECT_EQ(ReadWarehouseEntries(Work(t)).status, ReadStatus::Read);
    const fs::path spd = t.Write("Magazzino.spd", "");
    ResizeSparse(spd, std::uintmax_t{4} << 30);
    EXPECT_EQ(ReadWarehouseEntries(Work(t)).status, ReadStatus::TooLarge);
    EXPECT_FALSE(ReadWarehouse(t).has_value());
    EXPECT_TRUE(LoadWarehouse(t).empty());
    fs::remove(spd);
#ifndef _WIN32  // no /dev/zero and no link the C++ library can make on Windows
    fs::create_symlink("/dev/zero", spd);
    EXPECT_EQ(ReadWarehouseEntries(Work(t)).status, ReadStatus::Unreadable);
    fs::remove(spd);
#endif
    fs::create_directory(spd);
    EXPECT_EQ(ReadWarehouseEntries(Work(t)).status, ReadStatus::Unreadable);
}
