/*
 * Exercises the commands that move selected entries out of an open shipment's list into a new
 * shipment file, an existing one or the warehouse, plus deletion and the import of warehouse rows.
 * An export writes its target first, then hands the entries that stay to the save callback in
 * OwnList; an import saves the joined shipment first, then rewrites the warehouse. In that order a
 * cut between the writes can double a row but not lose it, and the fault tests check that a failed
 * second write undoes the first. Targets are real files, while the callback is a stub.
 */
#include "shipment/list_transfer.h"
#include "common/texts.h"

#include <gtest/gtest.h>

#include <optional>

#include "workfolder/parse_shipment_path.h"
#include "small_disk.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {
// The five values differ, so a result shows which positions were taken. The second one has a tab
// and a second column, which must travel with its row.
const Entries kFive = {"A000000000", "B000000001\tX000000001", "C000000002", "D000000003",
                       "E000000004"};
// These stubs touch no file: they only decide whether the shipment's own save succeeds, so the
// kept list is seen in the outcome's remaining entries.
const SaveListFn kSaved = [](const Entries&) { return true; };
const SaveListFn kNotSaved = [](const Entries&) { return false; };

// The shipment's own list in a work folder: its file there, and how it is saved.
OwnList Own(const fs::path& work, SaveListFn save = kSaved) {
    // The tests do not create own.spd; the path only stands for the shipment's side of the move.
    return {WorkFolder(work), work / "ROMA/Air/2403/own.spd", std::move(save)};
}

// Only the second product varies between callers: an empty code2 makes a one-product shipment. The
// timestamp 240317093005 puts the file under ROMA/Air/2403.
ShipmentIdentity Identity(std::string code2, std::string description2) {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.description1 = "Bullone";
    id.code2 = std::move(code2);
    id.description2 = std::move(description2);
    id.total = 5;
    return id;
}
}  // namespace

TEST(SplitSelection, TakesTheSelectedPositionsInListOrder) {
    struct Case {
        std::vector<int> selected;
        Entries moved, remaining;
    };
    // Selections need not be clean: {4, 1} still comes out in list order, a repeated 2 is taken
    // once, and -1, 5 and 99 are ignored because valid positions run from 0 to 4.
    const std::vector<Case> cases = {
        {{1, 3, 4}, {kFive[1], kFive[3], kFive[4]}, {kFive[0], kFive[2]}},
        {{}, {}, kFive},
        {{0, 1, 2, 3, 4}, kFive, {}},
        {{-1, 0, 2}, {kFive[0], kFive[2]}, {kFive[1], kFive[3], kFive[4]}},
        {{4, 1}, {kFive[1], kFive[4]}, {kFive[0], kFive[2], kFive[3]}},
        {{2, 2, 5, 99}, {kFive[2]}, {kFive[0], kFive[1], kFive[3], kFive[4]}},
    };
    for (const auto& c : cases) {
        const SelectionSplit split = SplitSelection(kFive, c.selected);
        EXPECT_EQ(split.moved, c.moved) << ::testing::PrintToString(c.selected);
        EXPECT_EQ(split.remaining, c.remaining) << ::testing::PrintToString(c.selected);
    }
}

TEST(DeleteSelected, LeavesTheOthersAndCounts) {
    const TransferOutcome out = DeleteSelected(kFive, {1, 3, 4}, kSaved);
    EXPECT_TRUE(out.written);
    EXPECT_EQ(out.remaining, (Entries{kFive[0], kFive[2]}));
    EXPECT_EQ(out.message, "Cancellati 3 elementi");
    // An empty selection gets the ordinary message with a zero count, not an error text.
    EXPECT_EQ(DeleteSelected(kFive, {}, kSaved).message, "Cancellati 0 elementi");
}

TEST(ExportToNewShipment, WritesExactlyTheMovedEntries) {
    TempFolder t;
    // The base path carries no extension; the .spd and .bak names are both derived from it.
    const fs::path base = BuildShipmentPath(t.Utf8(), Identity("B200", "Dado"));
    const fs::path spd = WithExtension(base, ".spd");
    t.Write(fs::relative(spd, t.Path()), "OLD0000000\r\n");  // a file of that name is replaced

    const TransferOutcome out = ExportToNewShipment(kFive, {1, 3}, base, Own(t.Path()));
    EXPECT_TRUE(out.written);
    EXPECT_EQ(out.message, "Salvati 2 elementi");
    EXPECT_EQ(out.remaining, (Entries{kFive[0], kFive[2], kFive[4]}));
    EXPECT_EQ(ReadAll(spd), "B000000001\tX000000001\r\nD000000003\r\n");
    // Replacing the old file must not leave its content behind as a .bak.
    EXPECT_FALSE(fs::exists(WithExtension(base, ".bak")));

    // Nothing selected still makes the (empty) file.
    const fs::path other = BuildShipmentPath(t.Utf8(), Identity("", ""));
    // Without a second product the name differs, so this file does not collide with the one
    // written above.
    EXPECT_EQ(ExportToNewShipment(kFive, {}, other, Own(t.Path())).message, "Salvati 0 elementi");
    EXPECT_EQ(ReadAll(WithExtension(other, ".spd")), "");
}

TEST(ExportToExistingShipment, AppendsAfterTheFileContent) {
    TempFolder t;
    const fs::path target = t.Write("ROMA/Air/2403/240317093005_A100_B200_5.spd", "Z000000009\r\n");
    // The row already in the file stays first and the two moved rows follow in list order.
    const TransferOutcome out = ExportToExistingShipment(kFive, {0, 1}, target, Own(t.Path()));
    EXPECT_TRUE(out.written);
    EXPECT_EQ(out.message, "Aggiunti 2 elementi");
    EXPECT_EQ(out.remaining, (Entries{kFive[2], kFive[3], kFive[4]}));
    EXPECT_EQ(ReadAll(target), "Z000000009\r\nA000000000\r\nB000000001\tX000000001\r\n");
}

TEST(ExportToWarehouse, CreatesThenAppendsWithoutComparing) {
    TempFolder t;
    const fs::path warehouse = t.Path() / "Magazzino.spd";
    // The three exports build on one another: this one creates an empty warehouse, the next adds
    // B, and the last adds B again with C. The constant list still holds B each time, and the
    // warehouse keeps both copies.
    EXPECT_EQ(ExportToWarehouse(kFive, {}, Own(t.Path())).message,
              "Spostati 0 elementi in magazzino");
    EXPECT_EQ(ReadAll(warehouse), "");
    EXPECT_EQ(ExportToWarehouse(kFive, {1}, Own(t.Path())).message,
              "Spostato 1 elemento in magazzino");
    const TransferOutcome again = ExportToWarehouse(kFive, {1, 2}, Own(t.Path()));
    EXPECT_EQ(again.remaining, (Entries{kFive[0], kFive[3], kFive[4]}));
    EXPECT_EQ(ReadAll(warehouse),
              "B000000001\tX000000001\r\nB000000001\tX000000001\r\nC000000002\r\n");
}

TEST(ImportFromWarehouse, TakenEntriesJoinTheEndAsTheyAreThenTheWarehouseLosesThem) {
    TempFolder t;
    t.Write("Magazzino.spd", "A000000000\r\nQ000000001\tR000000001\r\nW000000001\r\n");
    Entries saved;
    // The arguments are the shipment's list, the rows taken and the rows the warehouse keeps.
    // A000000000 is already in the shipment and is added again, because joining does not look for
    // duplicates.
    const TransferOutcome out = ImportFromWarehouse(
        {"A000000000"}, {"Q000000001\tR000000001", "A000000000"}, {"W000000001"},
        Own(t.Path(), [&](const Entries& list) {
            // The shipment is saved while the warehouse still holds the rows.
            EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"),
                      "A000000000\r\nQ000000001\tR000000001\r\nW000000001\r\n");
            saved = list;
            return true;
        }));
    EXPECT_EQ(out.remaining, (Entries{"A000000000", "Q000000001\tR000000001", "A000000000"}));
    EXPECT_EQ(saved, out.remaining);
    EXPECT_EQ(out.message, "Importati 2 elementi da magazzino");
    // The warehouse is rewritten from the third argument, so it ends with exactly the rows passed
    // as kept.
    EXPECT_EQ(ReadAll(t.Path() / "Magazzino.spd"), "W000000001\r\n");
    EXPECT_EQ(ImportFromWarehouse(kFive, {}, {"W000000001"}, Own(t.Path())).message,
              "Importati 0 elementi da magazzino");
    EXPECT_EQ(ImportFromWarehouse(kFive, {}, {"W000000001"}, Own(t.Path())).remaining, kFive);
}

TEST(CheckExportToNew, NewShipmentChecksThenSecondProduct) {
    const ShipmentIdentity two = Identity("B200", "Dado"), one = Identity("", "");
    EXPECT_TRUE(CheckExportToNew(two, two).accepted);
    EXPECT_TRUE(CheckExportToNew(one, two).accepted);  // one product may go into two
    EXPECT_TRUE(CheckExportToNew(one, one).accepted);
    EXPECT_EQ(CheckExportToNew(two, one).reason, "Nuova spedizione con un solo codice articolo");
    // The faults pile up to show which check comes first. This identity has one product and a
    // total of 0, and the total is reported; once the destination is emptied too, the destination
    // is reported instead.
    ShipmentIdentity bad = one;
    bad.total = 0;
    EXPECT_EQ(CheckExportToNew(two, bad).reason, "Numero articoli non valido");
    bad.destination = "";
    EXPECT_EQ(CheckExportToNew(two, bad).reason, "Destinazione non valida");
}

// Empty pieces between underscores are skipped, but a single space is a piece of its own. A name
// with two pieces gives an empty string, meaning no second product, while a name with one piece
// gives nullopt, meaning it is not a shipment name.
TEST(ThirdNamePiece, IsTheSecondProductCode) {
    EXPECT_EQ(ThirdNamePiece("240317093005_A100_B200_50.spd"), "B200");
    EXPECT_EQ(ThirdNamePiece("240317093005_A100_ _50.spd"), " ");
    EXPECT_EQ(ThirdNamePiece("240317093005__A100___B200_50.spd"), "B200");
    EXPECT_EQ(ThirdNamePiece("240317093005_A100.spd"), "");
    EXPECT_EQ(ThirdNamePiece("abc.spd"), std::nullopt);
    EXPECT_EQ(ThirdNamePiece("Magazzino.spd"), std::nullopt);
}

TEST(CheckExportToExisting, OneProductTargetRefusedForTwoProducts) {
    const ShipmentIdentity two = Identity("B200", "Dado"), one = Identity("", "");
    // These files are not created: the answer depends on the third piece of the chosen name. A
    // space and a missing piece both mean one product, so either is refused when two products are
    // exported, and a name that cannot be split is refused even for one.
    const fs::path own = "/w/ROMA/Air/2403/240317093005_A100_B200_5.spd";
    const fs::path folder = "/w/MILANO/Boat/2403";
    const char* kRefused = "Spedizione scelta con un solo codice articolo";
    EXPECT_TRUE(CheckExportToExisting(two, own, folder / "240318000000_A100_B200_9.spd").accepted);
    EXPECT_EQ(CheckExportToExisting(two, own, folder / "240318000000_A100_ _9.spd").reason,
              kRefused);
    EXPECT_EQ(CheckExportToExisting(two, own, folder / "240318000000_A100.spd").reason, kRefused);
    EXPECT_TRUE(CheckExportToExisting(one, own, folder / "240318000000_A100_ _9.spd").accepted);
    EXPECT_TRUE(CheckExportToExisting(one, own, folder / "240318000000_A100_B200_9.spd").accepted);
    EXPECT_EQ(CheckExportToExisting(one, own, folder / "abc.spd").reason,
              text::NotAShipmentName("abc.spd"));
}

TEST(CheckExportToExisting, TheOpenShipmentsOwnFileIsRefused) {
    TempFolder t;
    const ShipmentIdentity id = Identity("B200", "Dado");
    const fs::path own = WithExtension(BuildShipmentPath(t.Utf8(), id), ".spd");
    // The file is saved first so that the other spellings lead to something that exists. Appending
    // to the shipment's own file would be undone by the save of the list that stays, which writes
    // the same file.
    ASSERT_TRUE(SaveShipmentFile(BuildShipmentPath(t.Utf8(), id), {"A000000000"}));
    // Comparing the path texts would miss this spelling and the link below, though both reach the
    // same file.
    const fs::path sameByOtherPath = t.Path() / "ROMA/Air/../Air/2403" / own.filename();
    std::vector<fs::path> spellings = {own, sameByOtherPath};
#ifndef _WIN32  // the C++ library cannot make a link on Windows
    fs::create_directory_symlink(t.Path() / "ROMA", t.Path() / "link");
    spellings.push_back(t.Path() / "link/Air/2403" / own.filename());
#endif

    for (const fs::path& chosen : spellings) {
        EXPECT_EQ(CheckExportToExisting(id, own, chosen).reason, text::kOwnFileRefusal) << chosen;
    }
    // Another file beside it is fine.
    const fs::path sibling = t.Write("ROMA/Air/2403/240318000000_A100_B200_9.spd", "");
    EXPECT_TRUE(CheckExportToExisting(id, own, sibling).accepted);
}

// The list that stays cannot be saved: what the command wrote is taken back, so
// that no entry is both in the target and still in the shipment's own file.
TEST(TransferFaults, ListNotSavedTakesTheWriteBack) {
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Identity("B200", "Dado"));
    const fs::path existing =
        t.Write("MILANO/Boat/2403/240318000000_A100_B200_9.spd", "Z000000009\r\n");
    const fs::path warehouse = t.Path() / "Magazzino.spd";

    struct Case {
        const char* name;
        TransferOutcome out;
    };
    // The initialisers run in order, so all four commands have finished before the first check.
    // The warehouse file does not exist yet here, which makes its undo a removal.
    const Case cases[] = {
        {"new", ExportToNewShipment(kFive, {0, 2}, base, Own(t.Path(), kNotSaved))},
        {"existing", ExportToExistingShipment(kFive, {0, 2}, existing, Own(t.Path(), kNotSaved))},
        {"warehouse (created)", ExportToWarehouse(kFive, {0, 2}, Own(t.Path(), kNotSaved))},
        {"delete", DeleteSelected(kFive, {0, 2}, kNotSaved)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.out.written) << c.name;
        EXPECT_EQ(c.out.message, "Errore apertura file") << c.name;
        EXPECT_EQ(c.out.remaining, kFive) << c.name;
    }
    // What the undo does depends on what was there before: files the command created disappear,
    // and the existing one returns to its single row.
    EXPECT_FALSE(fs::exists(WithExtension(base, ".spd")));
    EXPECT_EQ(ReadAll(existing), "Z000000009\r\n");
    EXPECT_FALSE(fs::exists(warehouse));

    // Now the warehouse exists beforehand, so the undo must restore its row and not delete the
    // file.
    t.Write("Magazzino.spd", "W000000001\r\n");
    EXPECT_FALSE(ExportToWarehouse(kFive, {4}, Own(t.Path(), kNotSaved)).written);
    EXPECT_EQ(ReadAll(warehouse), "W000000001\r\n");

    // The shipment cannot take the rows: the warehouse is not touched.
    const TransferOutcome import = ImportFromWarehouse(kFive, {"W000000001"}, {},
                                                       Own(t.Path(), kNotSaved));
    EXPECT_FALSE(import.written);
    EXPECT_EQ(import.remaining, kFive);
    EXPECT_EQ(ReadAll(warehouse), "W000000001\r\n");
}

// The warehouse cannot be rewritten once the shipment holds the rows: the
// shipment is saved back without them.
TEST(TransferFaults, WarehouseNotRewrittenTakesTheShipmentSaveBack) {
    TempFolder t;
    // A folder under the warehouse's name makes the rewrite fail while the shipment's save still
    // works.
    fs::create_directory(t.Path() / "Magazzino.spd");
    std::vector<Entries> saves;
    const TransferOutcome import =
        ImportFromWarehouse(kFive, {"W000000001"}, {}, Own(t.Path(), [&](const Entries& list) {
                                saves.push_back(list);
                                return true;
                            }));
    EXPECT_FALSE(import.written);
    EXPECT_EQ(import.message, "Errore apertura file");
    EXPECT_EQ(import.remaining, kFive);
    Entries joined = kFive;
    joined.push_back("W000000001");
    // Two saves are expected: first the six joined entries, then the original five as the undo.
    EXPECT_EQ(saves, (std::vector<Entries>{joined, kFive}));
    EXPECT_TRUE(fs::is_directory(t.Path() / "Magazzino.spd"));
}

// A target that cannot be written: the list keeps every entry and the target is
// as it was.
TEST(TransferFaults, FolderInPlaceOfTheTarget) {
    TempFolder t;
    const fs::path base = BuildShipmentPath(t.Utf8(), Identity("B200", "Dado"));
    // create_directory makes only the last level, so this relies on BuildShipmentPath having made
    // the parent folders.
    fs::create_directory(WithExtension(base, ".spd"));
    fs::create_directory(t.Path() / "Magazzino.spd");
    const fs::path existing = t.Path() / "existing_A_B_1.spd";
    fs::create_directory(existing);

    const TransferOutcome outcomes[] = {
        ExportToNewShipment(kFive, {0, 2}, base, Own(t.Path())),
        ExportToExistingShipment(kFive, {0, 2}, existing, Own(t.Path())),
        ExportToWarehouse(kFive, {0, 2}, Own(t.Path())),
    };
    for (const auto& out : outcomes) {
        EXPECT_FALSE(out.written);
        EXPECT_EQ(out.message, "Errore apertura file");
        EXPECT_EQ(out.remaining, kFive);
        // The count is of entries really moved, so it is zero although two were selected.
        EXPECT_EQ(out.count, 0u);
    }
    EXPECT_TRUE(fs::is_directory(WithExtension(base, ".spd")));
    EXPECT_TRUE(fs::is_directory(t.Path() / "Magazzino.spd"));
    EXPECT_TRUE(fs::is_directory(existing));
}

TEST(TransferFaults, FullDiskLosesAndDoublesNothing) {
    TempFolder t;
    // A tiny tmpfs gives a real out-of-space failure partway through a write, which a folder in
    // the target's place cannot. Where mounting is not possible the test is skipped.
    SmallDisk disk(t.Path() / "disk", 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string work = (disk.Path()).string();
    const fs::path warehouse = disk.Path() / "Magazzino.spd";
    const fs::path existing = disk.Path() / "240318000000_A100_B200_9.spd";
    // 4000 characters and a CRLF make 4002 bytes, which leaves 94 of a 4096-byte page. The 600
    // rows appended later need 600 x 12 = 7200 bytes, so the first few can fit before the disk
    // refuses more.
    std::string before(4000, 'x');  // most of a page, so the append must ask for another
    before += "\r\n";
    t.Write(fs::relative(warehouse, t.Path()), before);
    t.Write(fs::relative(existing, t.Path()), before);
    // The files and the shipment's folders must be made before the disk is filled, or the setup
    // itself would fail.
    const fs::path base = BuildShipmentPath(work, Identity("B200", "Dado"));
    disk.Fill();

    Entries many;
    std::vector<int> all;
    for (int i = 0; i < 600; ++i) {
        many.push_back("S" + std::to_string(100000000 + i));
        all.push_back(i);
    }
    // The save stub reports success, so a failure here can come only from writing the target.
    const TransferOutcome outcomes[] = {
        ExportToWarehouse(many, all, Own(disk.Path())),
        ExportToExistingShipment(many, all, existing, Own(disk.Path())),
        ExportToNewShipment(many, all, base, Own(disk.Path())),
    };
    for (const auto& out : outcomes) {
        EXPECT_FALSE(out.written);
        EXPECT_EQ(out.message, "Errore apertura file");
        EXPECT_EQ(out.remaining, many);
    }
    // Comparing the whole content also catches rows that did fit in the page and were not cut off
    // again.
    EXPECT_EQ(ReadAll(warehouse), before);
    EXPECT_EQ(ReadAll(existing), before);
    EXPECT_FALSE(fs::exists(WithExtension(base, ".spd")));
    // The folder must be empty: a partial or temporary file from the failed export would show up
    // here.
    for (const auto& e : fs::directory_iterator(base.parent_path())) {
        ADD_FAILURE() << "left behind: " << e.path();
    }
}
