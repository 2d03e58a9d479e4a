// Desks that share one work folder, each with its own lock file descriptor (the
// locks conflict between descriptors even in one process, as between machines):
// the shipment ranges, the journal that carries accepted serials from desk to
// desk, and a folder whose file system keeps no locks.

#include "desks/desk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/file_io.h"
#include "common/texts.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"
#include "shipment/open_shipment.h"
#include "temp_folder.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

ShipmentIdentity Shipment(const char* timestamp) {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = timestamp;
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.total = 50;
    return id;
}

// One running program: its desk on the shared folder and its index.
struct Station {
    Station(const TempFolder& work, std::string name) : desk(std::move(name)) {
        settings.texts[std::string(setting::kWorkFolder)] = work.Utf8();
    }
    JoinReport Start() {
        const WorkFolder folder = WorkFolder::FromSettings(settings);
        JoinReport report = desk.Join(folder);
        BuildSerialIndex(index, folder);
        desk.CatchUp(index);
        return report;
    }
    MemorySettingsStore settings;
    SerialIndex index{1000};
    Desk desk;
};

// Two programs started on one work folder.
struct TwoDesks {
    TwoDesks(std::string first, std::string second)
        : a(work, std::move(first)), b(work, std::move(second)) {
        a.Start();
        b.Start();
    }
    TempFolder work;
    Station a;
    Station b;
};

class NoLocks {
public:
    NoLocks() {
        SetFileCallHook([](FileCall call, bool) { return call == FileCall::Lock ? ENOLCK : 0; });
    }
    ~NoLocks() { SetFileCallHook(nullptr); }
};

}  // namespace

TEST(ShipmentKey, NamesTheShipmentWhateverSpellsItsFolderOrExtension) {
    const std::string key = ShipmentKey(fs::path("/srv/work/ROMA/Air/2024-03/S1_A100_ .spd"));
    EXPECT_EQ(key, "roma/air/2024-03/s1_a100_ ");
    EXPECT_EQ(ShipmentKey(fs::path("w/./ROMA/Air/2024-03/S1_A100_ .spx")), key);
    EXPECT_EQ(ShipmentKey(fs::path("ROMA/Air/2024-03/S1_A100_ ")), key);
    EXPECT_NE(ShipmentRangeOffset(key), ShipmentRangeOffset(ShipmentKey(fs::path("ROMA/Air/2024-03/S2"))));
}

TEST(Desk, OnlyTheFirstDeskToStartEmptiesTheJournal) {
    TempFolder work;
    work.Write(".torvane.lock", "");  // desks ran here before
    work.Write(".torvane.journal", "AB12345678\t1\tROMA/Air/2024-03/S.spd\n");
    Station a(work, "A"), b(work, "B");
    const JoinReport first = a.Start();
    EXPECT_TRUE(first.locking);
    EXPECT_TRUE(first.journalEmptied);
    // Emptied: only its first line, the generation of the new journal.
    const std::string emptied = ReadAll(work.Path() / ".torvane.journal");
    EXPECT_EQ(emptied.size(), 26u) << emptied;
    EXPECT_EQ(emptied.rfind("#journal ", 0), 0u) << emptied;
    work.Write(".torvane.journal", "CD12345678\t1\tROMA/Air/2024-03/S.spd\n");
    const JoinReport second = b.Start();
    EXPECT_TRUE(second.locking);
    EXPECT_FALSE(second.journalEmptied);  // A runs: what it recorded must stay
    EXPECT_EQ(ReadAll(work.Path() / ".torvane.journal"), "CD12345678\t1\tROMA/Air/2024-03/S.spd\n");
    // Both gone: the next start is a first one again.
    a.desk.Leave();
    b.desk.Leave();
    Station c(work, "C");
    EXPECT_TRUE(c.Start().journalEmptied);
}

TEST(Desk, AShipmentIsWritableOnOneDeskAtATime) {
    TwoDesks desks("CASSA-1", "CASSA-2");
    auto& [work, a, b] = desks;
    const fs::path base = ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005"));
    RangeHold held = a.desk.TakeShipment(base);
    ASSERT_TRUE(held);
    const RangeHold refused = b.desk.TakeShipment(WithExtension(base, kArchivedExtension), 0);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.Holder(), "CASSA-1");
    // Another shipment is free.
    EXPECT_TRUE(b.desk.TakeShipment(ShipmentBase(WorkFolder(work.Path()), Shipment("240317093006")), 0));
    held.Release();
    EXPECT_TRUE(b.desk.TakeShipment(base, 0));
}

TEST(Desk, ADeskThatLeavesLetsGoOfEverything) {
    TwoDesks desks("A", "B");
    auto& [work, a, b] = desks;
    const fs::path base = ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005"));
    RangeHold held = a.desk.TakeShipment(base);
    RangeHold registry = a.desk.TakeRegistry();
    ASSERT_TRUE(held && registry);
    EXPECT_FALSE(b.desk.TakeRegistry(0));
    a.desk.Leave();  // as a process that dies: the server drops its locks
    EXPECT_TRUE(b.desk.TakeRegistry(0));
    EXPECT_TRUE(b.desk.TakeShipment(base, 0));
}

TEST(Desk, ASerialAcceptedOnOneDeskIsRefusedOnTheOtherWithItsFile) {
    TwoDesks desks("A", "B");
    auto& [work, a, b] = desks;
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    OpenShipment onB(b.settings, Shipment("240317093006"), false, &b.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    ASSERT_TRUE(onB.Load().Loaded());

    ASSERT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());
    const SubmitOutcome second = onB.Submit(b.index, "AB12345678", 0);
    EXPECT_EQ(second.result, SubmitResult::FoundInFile);
    const fs::path fileOnA =
        WithExtension(ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005")), kOpenExtension);
    EXPECT_NE(second.message.find(PathToUtf8(fileOnA)), std::string::npos) << second.message;
    // And the other way round, in the second column.
    ASSERT_TRUE(onB.Submit(b.index, "CD12345678", 0).Accepted());
    EXPECT_TRUE(onB.Submit(b.index, "EF12345678", 1).Accepted());
    EXPECT_EQ(onA.Submit(a.index, "EF12345678", 0).result, SubmitResult::FoundInFile);
}

TEST(Desk, ADeskStartingLaterReadsWhatWasAcceptedDuringItsWalk) {
    TempFolder work;
    Station a(work, "A"), b(work, "B");
    a.Start();
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    // B joins, then A accepts while B walks: A goes on scanning (the walk waits
    // for no scan), and B reads the serial from the journal after its walk.
    const WorkFolder folder = WorkFolder::FromSettings(b.settings);
    b.desk.Join(folder);
    BuildSerialIndex(b.index, folder);
    ASSERT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());
    EXPECT_FALSE(b.index.Contains("AB12345678"));
    EXPECT_EQ(b.desk.CatchUp(b.index), 1u);
    EXPECT_TRUE(b.index.Contains("AB12345678"));
}

// From its join to its CatchUp a desk walks the folder: no other desk may then
// be between the two writes of a move (an "Importa" whose rows have left the
// warehouse among them), or the walk would find the entry in no file and the
// desk would take it for new. Scans go on: the journal carries them.
TEST(Desk, NoEntryMovesWhileADeskWalksTheFolder) {
    TempFolder work;
    Station a(work, "A"), b(work, "B");
    a.Start();
    const WorkFolder folder = WorkFolder::FromSettings(b.settings);
    b.desk.Join(folder);
    EXPECT_FALSE(a.desk.TakeWrites(0));
    EXPECT_FALSE(a.desk.TakeWarehouse(0));
    EXPECT_TRUE(a.desk.TakeScanSave(0));
    BuildSerialIndex(b.index, folder);
    b.desk.CatchUp(b.index);
    EXPECT_TRUE(a.desk.TakeWrites(0));
    EXPECT_TRUE(a.desk.TakeWarehouse(0));
}

// "Importa" on A, under the warehouse's range from the read of the rows to the
// warehouse's rewrite: a search on B meanwhile waits for that range, and refuses
// once its bound has passed; afterwards it finds the row in A's file.
TEST(Desk, ASerialBeingImportedOnAnotherDeskIsNotAccepted) {
    TempFolder work;
    work.Write("Magazzino.spd", "WH00000001\r\n");
    Station a(work, "A"), b(work, "B");
    a.Start();
    b.Start();
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    OpenShipment onB(b.settings, Shipment("240317093006"), false, &b.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    ASSERT_TRUE(onB.Load().Loaded());
    const WorkFolder folder = WorkFolder::FromSettings(a.settings);

    RangeHold warehouse = a.desk.TakeWarehouse();
    ASSERT_TRUE(warehouse);
    const Entries rows = ReadWarehouseEntries(folder).entries;
    Entries missing;
    const WarehouseTake take = SplitWantedRows(rows, {"WH00000001"}, missing);
    EXPECT_EQ(onB.Submit(b.index, "WH00000001", 0).result, SubmitResult::Busy);
    ASSERT_TRUE(onA.ImportFromWarehouse(take.taken, take.remaining).written);
    warehouse.Release();

    const SubmitOutcome again = onB.Submit(b.index, "WH00000001", 0);
    EXPECT_EQ(again.result, SubmitResult::FoundInFile);
    EXPECT_NE(again.message.find("240317093005"), std::string::npos) << again.message;
}

TEST(Desk, AJournalLineCutShortIsNeitherGluedToTheNextNorTakenForASerial) {
    TwoDesks desks("A", "B");
    auto& [work, a, b] = desks;
    // A desk cut off part-way through its line.
    {
        std::string bytes = ReadAll(work.Path() / ".torvane.journal");
        work.Write(".torvane.journal", bytes + "ZZ9999");
    }
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    ASSERT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());
    EXPECT_NE(ReadAll(work.Path() / ".torvane.journal").find("ZZ9999\nAB12345678\t1\t"),
              std::string::npos);
    b.desk.CatchUp(b.index);
    EXPECT_TRUE(b.index.Contains("AB12345678"));
    EXPECT_FALSE(b.index.Contains("ZZ9999AB12"));
}

TEST(Desk, TheSecondOpeningOfAShipmentIsReadOnlyAndSaysWhere) {
    TwoDesks desks("CASSA-1", "CASSA-2");
    auto& [work, a, b] = desks;
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    ASSERT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());

    OpenShipment onB(b.settings, Shipment("240317093005"), false, &b.desk);
    const LoadOutcome loaded = onB.Load();
    ASSERT_TRUE(loaded.Loaded());
    EXPECT_TRUE(onB.IsHeldElsewhere());
    EXPECT_EQ(loaded.notice, text::ReadOnlyElsewhere("CASSA-1"));
    EXPECT_EQ(onB.Content(), Entries{"AB12345678"});
    EXPECT_EQ(onB.Submit(b.index, "CD12345678", 0).result, SubmitResult::ReadOnly);
    EXPECT_TRUE(onB.Delete({0}).refused);
    EXPECT_TRUE(onB.Save().saved);  // nothing written
    EXPECT_FALSE(onB.Archive().archived);
    ASSERT_TRUE(onA.Submit(a.index, "EF12345678", 0).Accepted());
    const fs::path file =
        WithExtension(ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005")), kOpenExtension);
    EXPECT_EQ(ReadAll(file), "AB12345678\r\nEF12345678\r\n");
}

TEST(Desk, CommandsRefuseToWriteAShipmentOpenOnAnotherDesk) {
    TwoDesks desks("CASSA-1", "CASSA-2");
    auto& [work, a, b] = desks;
    OpenShipment target(a.settings, Shipment("240317093005"), false, &a.desk);
    ASSERT_TRUE(target.Load().Loaded());
    ASSERT_TRUE(target.Save().saved);
    OpenShipment onB(b.settings, Shipment("240317093006"), false, &b.desk);
    ASSERT_TRUE(onB.Load().Loaded());
    ASSERT_TRUE(onB.Submit(b.index, "AB12345678", 0).Accepted());
    const fs::path targetFile =
        WithExtension(ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005")), kOpenExtension);

    const TransferOutcome existing = onB.ExportToExisting({0}, targetFile);
    EXPECT_TRUE(existing.refused);
    EXPECT_EQ(existing.message, text::ShipmentOpenElsewhere(PathToUtf8(targetFile), "CASSA-1"));
    ShipmentIdentity sameName = Shipment("");
    const TransferOutcome fresh = onB.ExportToNew({0}, sameName, 1710667805);  // 2024-03-17 09:30:05
    EXPECT_TRUE(fresh.refused);
    EXPECT_EQ(onB.Content(), Entries{"AB12345678"});
    EXPECT_EQ(ReadAll(targetFile), "");
}

#ifndef _WIN32  // Windows refuses to remove a file a desk holds open
// The lock file removed while desks run (a cleanup tool, a person tidying
// dot-files): a desk starting then makes a new one, on which it excludes none of
// the desks still holding the old file. Those stop at their next step, and the
// new desk leaves their journal lines in place. A window of theirs writes its
// file no more, even for a command that takes no range.
TEST(Desk, ALockFileRemovedStopsTheDesksThatHoldTheOldOne) {
    for (const bool madeAgain : {false, true}) {
        SCOPED_TRACE(madeAgain ? "made again by a desk starting" : "removed");
        TwoDesks desks("A", "B");
        auto& [work, a, b] = desks;
        OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
        ASSERT_TRUE(onA.Load().Loaded());
        ASSERT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());
        fs::remove(work.Path() / ".torvane.lock");
        Station c(work, "C");
        if (madeAgain) {
            const JoinReport joined = c.Start();
            EXPECT_TRUE(joined.Joined());
            EXPECT_FALSE(joined.journalEmptied);  // A and B may still run
            EXPECT_NE(ReadAll(work.Path() / ".torvane.journal").find("AB12345678"),
                      std::string::npos);
        }
        // "Elimina" takes no range: its save finds the lock file gone and writes
        // nothing (C may hold this shipment on the new file).
        EXPECT_FALSE(onA.Delete({0}).written);
        EXPECT_EQ(a.desk.Stopped(), text::kLockFileRemoved);
        for (int again = 0; again < 2; ++again) {
            const SubmitOutcome out = onA.Submit(a.index, "CD12345678", 0);
            EXPECT_EQ(out.result, SubmitResult::Stopped);
            EXPECT_EQ(out.message, text::kLockFileRemoved);
        }
        EXPECT_EQ(a.desk.Stopped(), text::kLockFileRemoved);
        EXPECT_FALSE(b.desk.TakeWrites(0));
        EXPECT_FALSE(b.desk.TakeShipment(ShipmentBase(WorkFolder(work.Path()), Shipment("240317093009")), 0));
        EXPECT_EQ(b.desk.Stopped(), text::kLockFileRemoved);
        EXPECT_EQ(ReadAll(WithExtension(
                      ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005")),
                      kOpenExtension)),
                  "AB12345678\r\n");
        if (madeAgain) {
            EXPECT_TRUE(c.desk.TakeRegistry(0));  // the new file's desk works on
        }
    }
}
#endif

// The journal replaced, removed or cut under running desks: lines a desk never
// read may be gone with it, and read from where it stopped the new journal
// would not hold them. The desk refuses to scan until it is started again
// (which builds its index from the files).
TEST(Desk, AJournalReplacedUnderARunningDeskStopsIt) {
    enum class How { Replaced, Removed, Cut };
    for (const How how : {How::Replaced, How::Removed, How::Cut}) {
        SCOPED_TRACE(static_cast<int>(how));
        TwoDesks desks("A", "B");
        auto& [work, a, b] = desks;
        OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
        OpenShipment onB(b.settings, Shipment("240317093006"), false, &b.desk);
        ASSERT_TRUE(onA.Load().Loaded());
        ASSERT_TRUE(onB.Load().Loaded());
        const fs::path journal = work.Path() / ".torvane.journal";
        // Accepted on A, not yet read by B.
        ASSERT_TRUE(onA.Submit(a.index, "AB00000001", 0).Accepted());
        EXPECT_EQ(ReadAll(journal).rfind("#journal ", 0), 0u);  // its generation
        switch (how) {
            case How::Replaced: {
                // Another file, longer than what B read, without A's line.
                std::string other = "#journal 0123456789abcdef\n";
                for (int i = 0; i < 8; ++i)
                    other += "ZZ0000000" + std::to_string(i) + "\t1\tR/A/2403/z.spd\n";
                fs::remove(journal);
                work.Write(".torvane.journal", other);
                break;
            }
            case How::Removed:
                fs::remove(journal);
                break;
            case How::Cut:
                fs::resize_file(journal, 0);
                break;
        }
        const SubmitOutcome out = onB.Submit(b.index, "AB00000001", 0);
        EXPECT_EQ(out.result, SubmitResult::Stopped);
        EXPECT_EQ(out.message, text::kJournalReplaced);
        EXPECT_EQ(onA.Submit(a.index, "CD00000001", 0).result, SubmitResult::Stopped);
        // Started again, B builds its index from the files: the serial is refused.
        Station again(work, "B2");
        again.Start();
        OpenShipment onB2(again.settings, Shipment("240317093007"), false, &again.desk);
        ASSERT_TRUE(onB2.Load().Loaded());
        EXPECT_EQ(onB2.Submit(again.index, "AB00000001", 0).result, SubmitResult::FoundInFile);
    }
}

// What the other desks accepted cannot be read: the scan cannot be checked
// against it, and is refused with the journal named.
TEST(Desk, AJournalThatCannotBeReadRefusesTheScan) {
    TwoDesks desks("A", "B");
    auto& [work, a, b] = desks;
    OpenShipment onB(b.settings, Shipment("240317093006"), false, &b.desk);
    ASSERT_TRUE(onB.Load().Loaded());
    SetFileCallHook([](FileCall call, bool) { return call == FileCall::Read ? EIO : 0; });
    const SubmitOutcome out = onB.Submit(b.index, "AB00000001", 0);
    SetFileCallHook(nullptr);
    EXPECT_EQ(out.result, SubmitResult::Unreadable);
    EXPECT_EQ(out.message, text::SerialFileUnreadable(PathToUtf8(work.Path() / ".torvane.journal")));
    EXPECT_TRUE(onB.Submit(b.index, "AB00000001", 0).Accepted());
}

TEST(Desk, WithoutByteRangeLocksTheDeskWorksAlone) {
    TempFolder work;
    NoLocks none;
    Station a(work, "A"), b(work, "B");
    EXPECT_FALSE(a.Start().locking);
    EXPECT_FALSE(b.Start().locking);
    EXPECT_FALSE(a.desk.Locking());
    OpenShipment onA(a.settings, Shipment("240317093005"), false, &a.desk);
    ASSERT_TRUE(onA.Load().Loaded());
    EXPECT_FALSE(onA.IsHeldElsewhere());
    EXPECT_TRUE(onA.Submit(a.index, "AB12345678", 0).Accepted());
    EXPECT_FALSE(fs::exists(work.Path() / ".torvane.journal"));
}

// A desk whose locks fail works alone, but not unseen: a desk that locks
// refuses to scan beside it, naming it, until it leaves.
TEST(Desk, ADeskWithoutLocksStopsTheScansOfTheDesksThatLock) {
    TempFolder work;
    Station locked(work, "BANCO1"), unlocked(work, "BANCO2");
    ASSERT_TRUE(locked.Start().locking);
    {
        NoLocks none;
        EXPECT_FALSE(unlocked.Start().locking);
    }
    EXPECT_EQ(unlocked.desk.UnlockedDesks(), "");  // nothing to say to itself
    OpenShipment onLocked(locked.settings, Shipment("240317093005"), false, &locked.desk);
    ASSERT_TRUE(onLocked.Load().Loaded());
    const SubmitOutcome refused = onLocked.Submit(locked.index, "AB12345678", 0);
    EXPECT_FALSE(refused.Accepted());
    EXPECT_EQ(refused.message, text::UnlockedDeskBeside("BANCO2"));
    EXPECT_TRUE(onLocked.Content().empty());

    unlocked.desk.Leave();
    EXPECT_FALSE(fs::exists(work.Path() / ".torvane.senzablocchi"));
    EXPECT_TRUE(onLocked.Submit(locked.index, "AB12345678", 0).Accepted());
}

TEST(Desk, ASecondHoldOfItsOwnShipmentLeavesTheFirstInPlace) {
    TwoDesks desks("A", "B");
    auto& [work, a, b] = desks;
    const fs::path base = ShipmentBase(WorkFolder(work.Path()), Shipment("240317093005"));
    const RangeHold window = a.desk.TakeShipment(base);
    ASSERT_TRUE(window);
    {
        const RangeHold command = a.desk.TakeShipment(WithExtension(base, kArchivedExtension), 0);
        EXPECT_TRUE(command);
    }
    EXPECT_FALSE(b.desk.TakeShipment(base, 0));
}
