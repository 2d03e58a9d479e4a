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

TEST(TakeFromWarehouse, TakesSelectedRowsAndRewritesTheRest) {
    TempFolder t;
    const fs::path spd = t.Path() / "Magazzino.spd", bak = t.Path() / "Magazzino.bak";
    const std::string original = "E5\r\nA1\r\nB2\tX2\r\nD4\r\nC3\r\n";
    t.Write("Magazzino.spd", original);
    const Entries rows = {"A1", "B2\tX2", "C3", "D4", "E5"};  // as displayed

    const WarehouseTake take = TakeFromWarehouse(Work(t), rows, {1, 3});
    ASSERT_TRUE(take.written);
    EXPECT_EQ(take.taken, (Entries{"B2\tX2", "D4"}));
    EXPECT_EQ(take.remaining, (Entries{"A1", "C3", "E5"}));
    EXPECT_EQ(ReadAll(spd), "A1\r\nC3\r\nE5\r\n");
    EXPECT_EQ(ReadAll(bak), original);

    // A later rewrite keeps the first backup; nothing selected still rewrites.
    const WarehouseTake second = TakeFromWarehouse(Work(t), {"A1", "E5"}, {});
    ASSERT_TRUE(second.written);
    EXPECT_TRUE(second.taken.empty());
    EXPECT_EQ(ReadAll(spd), "A1\r\nE5\r\n");
    EXPECT_EQ(ReadAll(bak), original);
}

TEST(TakeFromWarehouse, MissingFileIsWrittenEmpty) {
    TempFolder t;
    const WarehouseTake take = TakeFromWarehouse(Work(t), {}, {});
    EXPECT_TRUE(take.written);
    EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"), "");
    EXPECT_FALSE(fs::exists(t.Path() / "Magazzino.bak"));
}

// When the rewrite fails nothing is taken: every row is still in the warehouse
// file and in the list, and the taken list is empty.
TEST(TakeFromWarehouse, FailedRewriteTakesNothing) {
    const Entries rows = {"A1", "B2", "C3"};
    {
        TempFolder t;
        fs::create_directory(t.Path() / "Magazzino.spd");
        const WarehouseTake take = TakeFromWarehouse(Work(t), rows, {0, 2});
        EXPECT_FALSE(take.written);
        EXPECT_TRUE(take.taken.empty());
        EXPECT_EQ(take.remaining, rows);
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
        const WarehouseTake take = TakeFromWarehouse(WorkFolder(disk.Path()), many, {0});
        EXPECT_FALSE(take.written);
        EXPECT_TRUE(take.taken.empty());
        EXPECT_EQ(take.remaining, many);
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
