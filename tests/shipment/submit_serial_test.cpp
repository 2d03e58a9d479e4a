/*
 * Pins down what SubmitSerial does with one scanned serial. Bad form, a serial already in the
 * list, a serial that both the index and a file in the work folder hold, a full index and a column
 * without room are each refused with their own result, and the entries stay as they were. An
 * accepted serial changes the list and, when it is new, goes into the index too. The tests set up
 * their own folder, index and entries, submit, then compare result, message, list and index, so
 * they don't depend on each other's order.
 */
#include "shipment/open_shipment.h"

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "serials/serial_index.h"
#include "temp_folder.h"

using namespace torvane;

namespace {

// Folder and index start empty, so tests can compare Count and Find with fixed numbers. The
// entries stay with the test, because Submit changes them in place through the reference.
struct Fixture {
    TempFolder work;
    SerialIndex index{100};

    SubmitOutcome Submit(Entries& entries, std::string_view text, int column = 0) {
        return SubmitSerial(entries, index, text, WorkFolder(work.Path()), column);
    }
};

TEST(SubmitSerialTest, RefusesBadFormWithoutTouchingListOrIndex) {
    // A serial is ten characters of A-Z and 0-9. The literal with É is split in two because a hex
    // escape takes in the hex digits that follow it: unsplit, 12345 would become part of \x89. É
    // takes two bytes in UTF-8, so that case has ten characters but eleven bytes.
    const char* cases[] = {
        "",             // empty edit
        "ABCDE1234",    // nine
        "ABCDE123456",  // eleven
        "ABCDE 2345",   // space
        "ABCDE-2345",   // hyphen
        "abcde12345",   // lower case
        "ABCD\xC3\x89"
        "12345",  // É: one byte in Windows-1252, but not A-Z
        "ABCDE1234\t",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Fixture f;
        Entries entries{"XYZ0000001"};
        const SubmitOutcome out = f.Submit(entries, text);
        EXPECT_EQ(out.result, SubmitResult::Invalid);
        // What was read is named, so that a garbled scan can be told apart.
        EXPECT_EQ(out.message, *text ? std::string("Numero di serie non valido: ") + text
                                     : std::string("Numero di serie non valido"));
        // Comparing the whole list also catches a change to the entry that was there before. A
        // count of 0 shows that the form is checked before anything is registered.
        EXPECT_EQ(entries, Entries{"XYZ0000001"});
        EXPECT_EQ(f.index.Count(), 0u);
    }
}

TEST(SubmitSerialTest, AcceptsDigitsAndCapitalsAnywhereAndRegistersThem) {
    for (const char* text : {"ABCDE12345", "0000000000", "ZZZZZZZZZZ", "1A2B3C4D5E"}) {
        SCOPED_TRACE(text);
        Fixture f;
        Entries entries{"XYZ0000001"};
        const SubmitOutcome out = f.Submit(entries, text);
        ASSERT_TRUE(out.Accepted());
        EXPECT_EQ(out.message, "");
        EXPECT_TRUE(out.appended);
        // Positions in the list count from 0: one entry was there, so the new one is number 1.
        EXPECT_EQ(out.placedAt, 1);
        EXPECT_EQ(entries, (Entries{"XYZ0000001", text}));
        // The index numbers its own entries: XYZ0000001 was put only in the list, so the first
        // serial registered gets 0, not 1.
        EXPECT_EQ(f.index.Find(IndexTable::FirstColumn, text), 0);
    }
}

// An entry matches when it starts with the serial, so ABCDE12345XYZ counts as a duplicate of
// ABCDE12345, while ABCDE1234, one character short, and XABCDE12345, shifted by one, do not.
TEST(SubmitSerialTest, ListCheckMatchesTheBeginningOfEntriesOnly) {
    struct Case {
        Entries entries;
        const char* serial;
        bool inList;
    } cases[] = {
        {{"ABCDE12345"}, "ABCDE12345", true},
        {{"abcde12345"}, "ABCDE12345", true},  // without regard to case
        {{"XYZ0000001", "ABCDE12345\tFGHIJ67890"}, "ABCDE12345", true},
        {{"ABCDE12345XYZ"}, "ABCDE12345", true},
        {{"ABCDE12345\tFGHIJ67890"}, "FGHIJ67890", false},  // second column
        {{"ABCDE1234"}, "ABCDE12345", false},
        {{"", "XABCDE12345"}, "ABCDE12345", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Fixture f;
        // Submitted on a copy, so that c.entries still holds the list as it was for the comparison
        // below.
        Entries entries = c.entries;
        const SubmitOutcome out = f.Submit(entries, c.serial);
        if (c.inList) {
            EXPECT_EQ(out.result, SubmitResult::InList);
            EXPECT_EQ(out.message, "Numero di serie gia' presente il lista");
            EXPECT_EQ(entries, c.entries);
            // The list check refuses before registration, so the serial is not added to the index
            // either.
            EXPECT_EQ(f.index.Count(), 0u);
        } else {
            EXPECT_TRUE(out.Accepted());
        }
    }
}

TEST(SubmitSerialTest, SecondColumnFillsTheFirstEntryWithoutOne) {
    Fixture f;
    // Whether an entry has a second column is told by its tab. Entry 0 has one, so the first
    // serial goes to entry 1; now entries 0 and 1 have one, so the second goes to entry 2, which
    // is empty and becomes a tab followed by the serial. Entry 3 stays as it was.
    Entries entries{"ABCDE12345\tFGHIJ67890", "XYZ0000001", "", "XYZ0000002"};
    SubmitOutcome out = f.Submit(entries, "KLMNO13579", 1);
    ASSERT_TRUE(out.Accepted());
    EXPECT_EQ(out.placedAt, 1);
    EXPECT_FALSE(out.appended);
    out = f.Submit(entries, "KLMNO24680", 1);
    ASSERT_TRUE(out.Accepted());
    EXPECT_EQ(out.placedAt, 2);
    EXPECT_EQ(entries, (Entries{"ABCDE12345\tFGHIJ67890", "XYZ0000001\tKLMNO13579", "\tKLMNO24680",
                                "XYZ0000002"}));
    // Registered in the second column's table, which has room of its own.
    EXPECT_EQ(f.index.Find(IndexTable::SecondColumn, "KLMNO13579"), 0);
    EXPECT_EQ(f.index.Find(IndexTable::SecondColumn, "KLMNO24680"), 1);
    EXPECT_EQ(f.index.Count(IndexTable::FirstColumn), 0u);
}

TEST(SubmitSerialTest, SecondColumnWithNoRoomIsRefusedNotDropped) {
    // Two ways to have no room: no entries at all, and entries that all have a tab. In the second,
    // ABCDE12345 is followed by a tab and nothing else, which still counts as having a second
    // column.
    for (const Entries& start : {Entries{}, Entries{"A\tB", "ABCDE12345\t"}}) {
        Fixture f;
        Entries entries = start;
        const SubmitOutcome out = f.Submit(entries, "KLMNO13579", 1);
        EXPECT_EQ(out.result, SubmitResult::NoRoom);
        EXPECT_EQ(out.message, "Nessuna riga senza seconda colonna:\nnumero di serie non inserito");
        EXPECT_EQ(entries, start);
        // Once there is room, the same serial goes in: no file holds it.
        entries.push_back("XYZ0000001");
        EXPECT_TRUE(f.Submit(entries, "KLMNO13579", 1).Accepted());
        EXPECT_EQ(entries.back(), "XYZ0000001\tKLMNO13579");
    }
}

TEST(SubmitSerialTest, SecondColumnDuplicateIsReportedWhereItIs) {
    Fixture f;
    const auto file =
        f.work.Write("ROMA/Air/2403/240317093005_A1_B2_5.spd", "ABCDE12345\tFGHIJ67890\r\n");
    f.index.Add("FGHIJ67890");
    // The list holds the serial too, but as a second column, which the list check does not look
    // at; so the result is FoundInFile and not InList.
    Entries entries{"ABCDE12345\tFGHIJ67890"};
    const SubmitOutcome out = f.Submit(entries, "FGHIJ67890", 1);
    EXPECT_EQ(out.result, SubmitResult::FoundInFile);
    EXPECT_EQ(out.message,
              "Numero di serie ABCDE12345\tFGHIJ67890\n\ntrovato in\n" + PathToUtf8(file));
}

TEST(SubmitSerialTest, IndexHitConfirmedByAFileIsRefusedWithLineAndPath) {
    Fixture f;
    // The serial stands on the second line of the file, and the message must quote that line,
    // second column included but without its line end.
    const auto file =
        f.work.Write("ROMA/Air/2403/240317093005_A1_B2_5.spx", "X000000001\r\nABCDE12345\tZ1\r\n");
    f.index.Add("ABCDE12345");
    Entries entries{"XYZ0000001"};
    const SubmitOutcome out = f.Submit(entries, "ABCDE12345");
    EXPECT_EQ(out.result, SubmitResult::FoundInFile);
    EXPECT_EQ(out.message, "Numero di serie ABCDE12345\tZ1\n\ntrovato in\n" + PathToUtf8(file));
    EXPECT_EQ(entries, Entries{"XYZ0000001"});
    // Still the one entry added above: a refusal neither removes it nor adds another.
    EXPECT_EQ(f.index.Count(), 1u);
}

// An index hit is only a hint that the files must be searched. When none of them holds the serial
// it is accepted, and the count stays at 1 because the index already had it.
TEST(SubmitSerialTest, IndexHitInNoFileIsAcceptedWithoutASecondEntry) {
    Fixture f;
    f.work.Write("Magazzino.bak", "ABCDE12345\r\n");  // a backup is not searched
    f.index.Add("ABCDE12345");
    Entries entries;
    EXPECT_TRUE(f.Submit(entries, "ABCDE12345").Accepted());
    EXPECT_EQ(entries, Entries{"ABCDE12345"});
    EXPECT_EQ(f.index.Count(), 1u);
}

TEST(SubmitSerialTest, SerialInTheWarehouseIsRefusedWithTheWarehouseNamed) {
    Fixture f;
    // This file lies directly in the work folder, not below a destination and method, and is
    // searched all the same.
    const auto warehouse = f.work.Write("Magazzino.spd", "ABCDE12345\r\n");
    f.index.Add("ABCDE12345");
    Entries entries;
    const SubmitOutcome out = f.Submit(entries, "ABCDE12345");
    EXPECT_EQ(out.result, SubmitResult::FoundInFile);
    EXPECT_EQ(out.message, "Numero di serie ABCDE12345\n\ntrovato in\n" + PathToUtf8(warehouse));
    EXPECT_TRUE(entries.empty());
}

TEST(SubmitSerialTest, FullIndexRefusesANewSerial) {
    TempFolder work;
    // Built without the Fixture, because the index must have room for just one serial, which the
    // next line uses up.
    SerialIndex index(1);
    index.Add("XYZ0000001");
    Entries entries{"XYZ0000001"};
    const SubmitOutcome out =
        SubmitSerial(entries, index, "ABCDE12345", WorkFolder(work.Path()), 0);
    EXPECT_EQ(out.result, SubmitResult::IndexFull);
    EXPECT_EQ(out.message, "Superato numero massimo numeri di serie");
    // The new serial must not stay in the list when the index cannot take it, or the two would
    // disagree.
    EXPECT_EQ(entries, Entries{"XYZ0000001"});
}

}  // namespace
