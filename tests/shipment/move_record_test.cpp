#include "shipment/move_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "shipment/list_transfer.h"
#include "move_records.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

TEST(MovePlan, BytesAndBackOnlyWhole) {
    const MovePlan plan{"w:ROMA/Air/2403/a.spd", "a:/srv/b.spd", {"A000000001", "B1\tB2", ""}};
    const std::string bytes = MovePlanBytes(plan);
    const std::optional<MovePlan> back = ParseMovePlan(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, plan.source);
    EXPECT_EQ(back->destination, plan.destination);
    EXPECT_EQ(back->entries, plan.entries);
    // A record cut anywhere is no record.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(ParseMovePlan(bytes.substr(0, n))) << n;
    EXPECT_FALSE(ParseMovePlan("torvane move 1\nw:a\nw:b\n2\nA\nend\n"));
}

// A record is made before the first write and goes after the last; a move of no
// entries needs none.
TEST(MoveRecord, IsThereOnlyWhileTheMoveIsUnderWay) {
    TempFolder t;
    const WorkFolder work(t.Path());
    MoveRecord record;
    ASSERT_TRUE(record.Begin(work, t.Path() / "x.spd", work.Warehouse(), {}));
    EXPECT_TRUE(MoveRecordsIn(t.Path()).empty());
    ASSERT_TRUE(record.Begin(work, t.Path() / "ROMA/x.spd", work.Warehouse(), {"A000000001"}));
    const std::vector<std::string> made = MoveRecordsIn(t.Path());
    ASSERT_EQ(made.size(), 1u);
    const std::optional<MovePlan> plan = ParseMovePlan(ReadAll(t.Path() / made[0]));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->source, "w:ROMA/x.spd");
    EXPECT_EQ(plan->destination, "w:Magazzino.spd");
    record.End();
    EXPECT_TRUE(MoveRecordsIn(t.Path()).empty());
}

// The next start takes out of the source what the destination holds too, and
// only that: an entry the destination lacks stays, one the destination holds
// twice leaves the source once per copy recorded.
TEST(FinishMoves, TakesOutOfTheSourceOnlyWhatTheDestinationHolds) {
    TempFolder t;
    const WorkFolder work(t.Path());
    const fs::path own = t.Write("ROMA/Air/2403/240317093005_A100_ _5.spd",
                                 "A000000001\r\nB000000002\r\nC000000003\r\nD000000004\r\n");
    t.Write("Magazzino.spd", "A000000001\r\nC000000003\r\n");
    // The warehouse received A and C (B never got there), the shipment was not
    // saved: the cut of "Esporta a magazzino ..." between its two writes.
    MoveRecord cut;
    ASSERT_TRUE(cut.Begin(work, own, work.Warehouse(), {"A000000001", "B000000002", "C000000003"}));
    cut.Keep();
    // A record whose move never began (written whole, nothing else done).
    MoveRecord early;
    ASSERT_TRUE(early.Begin(work, own, t.Path() / "ROMA/Air/2403/other.spd", {"D000000004"}));
    early.Keep();
    // A record cut while it was written.
    t.Write(".torvane.move.0123456789abcdef", "torvane move 1\nw:ROMA");

    const FinishReport report = FinishMoves(work, nullptr);
    EXPECT_EQ(report.records, 3u);
    EXPECT_EQ(report.finished, 3u);
    EXPECT_EQ(report.removed, 2u);
    EXPECT_EQ(ReadAll(own), "B000000002\r\nD000000004\r\n");
    EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"), "A000000001\r\nC000000003\r\n");
    EXPECT_TRUE(MoveRecordsIn(t.Path()).empty());
    // Finishing again finds nothing.
    EXPECT_EQ(FinishMoves(work, nullptr).records, 0u);
}

// "Importa" cut between the shipment's save and the warehouse's rewrite: the rows
// leave the warehouse at the next start, and the walk after it finds each once.
TEST(FinishMoves, ImportCutBetweenItsWritesEndsWithTheRowsInTheShipment) {
    TempFolder t;
    const WorkFolder work(t.Path());
    const fs::path own = t.Write("ROMA/Air/2403/240317093005_A100_ _5.spd", "S000000001\r\n");
    t.Write("Magazzino.spd", "W000000001\r\nW000000002\r\nW000000003\r\n");
    fs::path base = own;
    base.replace_extension();
    // The shipment holds the rows; the warehouse rewrite is cut off (here: the
    // file the rewrite would replace is a folder for a moment).
    const fs::path warehouse = work.Warehouse();
    fs::rename(warehouse, t.Path() / "saved");
    fs::create_directory(warehouse);
    const TransferOutcome out = ImportFromWarehouse(
        {"S000000001"}, {"W000000002"}, {"W000000001", "W000000003"},
        {work, own, [&](const Entries& list) {
             // The undo's save fails as well: the rows stay in both files.
             return list.size() == 2 && SaveShipmentFile(base, list);
         }});
    EXPECT_FALSE(out.written);
    EXPECT_EQ(out.remaining, (Entries{"S000000001", "W000000002"}));
    fs::remove(warehouse);
    fs::rename(t.Path() / "saved", warehouse);
    EXPECT_EQ(ReadAll(own), "S000000001\r\nW000000002\r\n");
    EXPECT_EQ(ReadAll(warehouse), "W000000001\r\nW000000002\r\nW000000003\r\n");
    ASSERT_EQ(MoveRecordsIn(t.Path()).size(), 1u);

    const FinishReport report = FinishMoves(work, nullptr);
    EXPECT_EQ(report.removed, 1u);
    EXPECT_EQ(ReadAll(own), "S000000001\r\nW000000002\r\n");
    EXPECT_EQ(ReadAll(warehouse), "W000000001\r\nW000000003\r\n");
    EXPECT_TRUE(MoveRecordsIn(t.Path()).empty());
}
