/*
 * Checks how a shipment's entries leave for JDE: as a Windows-1252 clipboard block of CRLF-ended
 * lines closed by a NUL, with confirmation questions worked out from the list, and with the
 * shipment file archived from .spd to .spx afterwards. The clipboard and question functions are
 * checked on values alone; the archive step needs real files.
 */
#include "shipment/jde_export.h"

#include <gtest/gtest.h>

#include "common/texts.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

// Ten characters and a CRLF make 12 bytes an entry: 3 x 12 = 36, plus the NUL.
TEST(JdeClipboard, ThreeEntriesMakeThirtySevenBytesWithTheNul) {
    const Entries entries = {"AB12345678", "CD12345678", "EF12345678"};
    const std::string expected = "AB12345678\r\nCD12345678\r\nEF12345678\r\n";
    EXPECT_EQ(JdeClipboardText(entries), expected);
    const std::string block = JdeClipboardBlock(entries);
    ASSERT_EQ(block.size(), 37u);
    EXPECT_EQ(block, expected + std::string(1, '\0'));
}

TEST(JdeClipboard, TwoColumnsKeepTheirTabAndTextIsWindows1252) {
    EXPECT_EQ(JdeClipboardText({"CD12345678\tEF12345678", "GH12345678\t"}),
              "CD12345678\tEF12345678\r\nGH12345678\t\r\n");
    // The literals are split before the 1 because a hex escape swallows any hex digit that follows
    // it. The UTF-8 pair C2 B0 becomes the single byte B0.
    EXPECT_EQ(JdeClipboardText({"N\xC2\xB0"
                                "1"}),
              "N\xB0"
              "1\r\n");  // "N°1"
}

TEST(JdeClipboard, EmptyListIsJustTheNul) {
    EXPECT_EQ(JdeClipboardText({}), "");
    EXPECT_EQ(JdeClipboardBlock({}), std::string(1, '\0'));
}

TEST(JdeExportQuestions, ComeInOrder) {
    struct Case {
        const char* name;
        Entries entries;
        std::int32_t total;
        bool twoProducts;
        std::vector<std::string> questions;
    };
    // The first question comes when the count differs from the total in either direction, so 4 of
    // 3 asks too, and blank rows are counted. With two products, a row without a tab raises its
    // own question; "EF12345678\t" has the tab and raises none.
    const std::vector<Case> cases = {
        {"complete, one product", {"AB12345678", "CD12345678", "EF12345678"}, 3, false, {}},
        {"incomplete",
         {"AB12345678", "CD12345678", "EF12345678"},
         5,
         false,
         {"Spedizione incompleta: 3 di 5 elementi\nConferma ?"}},
        {"empty list", {}, 10, true, {"Spedizione incompleta: 0 di 10 elementi\nConferma ?"}},
        {"negative total", {}, -1, false, {"Spedizione incompleta: 0 di -1 elementi\nConferma ?"}},
        {"one product ignores columns", {"AB12345678", ""}, 2, false, {}},
        {"second columns",
         {"AB12345678\tX000000001", "CD12345678", "", "EF12345678\t"},
         3,
         true,
         {"Spedizione incompleta: 4 di 3 elementi\nConferma ?",
          "Seconda colonna incompleta CD12345678\nContinuare ?",
          "Seconda colonna incompleta \nContinuare ?"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JdeExportQuestions(c.entries, c.total, c.twoProducts), c.questions) << c.name;
    }
}

TEST(JdeExport, MessageAndArchive) {
    EXPECT_EQ(text::JdeExportedMessage(3, 3), "Esportati a JDE 3 di 3 elementi");

    TempFolder t;
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.total = 3;
    const fs::path base = BuildShipmentPath(t.Utf8(), id);
    ASSERT_TRUE(SaveShipmentFile(base, {"AB12345678"}));
    EXPECT_TRUE(ArchiveExportedShipment(WorkFolder(t.Path()), id));
    EXPECT_FALSE(fs::exists(WithExtension(base, ".spd")));
    EXPECT_EQ(ReadAll(WithExtension(base, ".spx")), "AB12345678\r\n");

    // Exported again from the archive: no .spd, and an existing .spx is never replaced.
    EXPECT_FALSE(ArchiveExportedShipment(WorkFolder(t.Path()), id));
    // A fresh .spd now sits beside the archived .spx; the refusal must leave both contents as they
    // are.
    ASSERT_TRUE(SaveShipmentFile(base, {"CD12345678"}));
    EXPECT_FALSE(ArchiveExportedShipment(WorkFolder(t.Path()), id));
    EXPECT_EQ(ReadAll(WithExtension(base, ".spx")), "AB12345678\r\n");
    EXPECT_EQ(ReadAll(WithExtension(base, ".spd")), "CD12345678\r\n");
}
