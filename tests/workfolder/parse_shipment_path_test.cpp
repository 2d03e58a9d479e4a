/*
 * Pins down how a shipment's identity is read back from its path and file name, and what happens
 * when the name has another shape. Folder levels give destination and method, and the name's parts
 * between underscores give timestamp, codes and total. The remaining tests cover the helpers for
 * the last path level and for leading numbers, and the message for a refused name.
 */
#include "workfolder/parse_shipment_path.h"

#include <gtest/gtest.h>

#include "common/texts.h"

using namespace torvane;

TEST(ParseShipmentPath, ReadsTheIdentityBackFromPathAndName) {
    struct Case {
        const char* path;
        const char* name;
        ParsedShipmentPath want;
    };
    // Destination and method are the third and second levels above the file name: in
    // /Sped/ROMA/Air/2403/ they are ROMA and Air, and 2403 goes into no field. A code 2 of one
    // space comes back empty, and a total of 050 as 50. With code A_1 the fourth field is B200,
    // which has no leading digits, hence the total 0.
    const Case cases[] = {
        {"/Sped/ROMA/Air/2403/240317093005_A100_B200_50.spd",
         "240317093005_A100_B200_50.spd",
         {"ROMA", "Air", "240317093005", "A100", "B200", 50}},
        {"/Sped/ROMA/Air/2403/240317093005_A100_ _50.spd",
         "240317093005_A100_ _50.spd",
         {"ROMA", "Air", "240317093005", "A100", "", 50}},
        {"/Sped/ROMA/Air/2403/240317093005_A100_B200_50.spx",
         "240317093005_A100_B200_50.spx",
         {"ROMA", "Air", "240317093005", "A100", "B200", 50}},
        {"/Sped/ROMA/Air/2403/240317093005_A100_B200_050.spd",
         "240317093005_A100_B200_050.spd",
         {"ROMA", "Air", "240317093005", "A100", "B200", 50}},
        // A file in a top-level folder: the missing leading fields are empty.
        {"/x/240317093005_A100_B200_50.spd",
         "240317093005_A100_B200_50.spd",
         {"", "", "240317093005", "A100", "B200", 50}},
        // Three fields: code 2 keeps the extension and the total is 0.
        {"/S/R/A/2403/240317093005_A100_B200.spd",
         "240317093005_A100_B200.spd",
         {"R", "A", "240317093005", "A100", "B200.spd", 0}},
        // A code holding "_" shifts the fields.
        {"/S/R/A/2403/240317093005_A_1_B200_50.spd",
         "240317093005_A_1_B200_50.spd",
         {"R", "A", "240317093005", "A", "1", 0}},
        {"/S/R/A/2403/240317093005_A100_B200_-3.spd",
         "240317093005_A100_B200_-3.spd",
         {"R", "A", "240317093005", "A100", "B200", -3}},
    };
    for (const Case& c : cases) {
        // value() throws when nothing was parsed, so a case that is wrongly refused fails the test
        // at once.
        const ParsedShipmentPath p = ParseShipmentPath(c.path, c.name).value();
        EXPECT_EQ(p.destination, c.want.destination) << c.path;
        EXPECT_EQ(p.method, c.want.method) << c.path;
        EXPECT_EQ(p.timestamp, c.want.timestamp) << c.path;
        EXPECT_EQ(p.code1, c.want.code1) << c.path;
        EXPECT_EQ(p.code2, c.want.code2) << c.path;
        EXPECT_EQ(p.total, c.want.total) << c.path;
    }
}

TEST(ParseShipmentPath, TwoFieldsOrFewerFail) {
    // Only a timestamp and one code: a third field is the least that parses, as the table's row
    // without a total shows.
    EXPECT_FALSE(ParseShipmentPath("/S/240317093005_A100.spd", "240317093005_A100.spd"));
    EXPECT_FALSE(ParseShipmentPath("/S/abc.spd", "abc.spd"));
    EXPECT_FALSE(ParseShipmentPath("", ""));
}

TEST(LastPathLevel, IsTheFileName) {
    EXPECT_EQ(LastPathLevel("/Sped/ROMA/Air/2403/240317093005_A100_B200_50.spd"),
              "240317093005_A100_B200_50.spd");
    EXPECT_EQ(LastPathLevel("abc.spd"), "abc.spd");
    // A path that ends in a separator has an empty last level.
    EXPECT_EQ(LastPathLevel("/S/"), "");
}

TEST(ParseLeadingInt, ReadsLikeAtoi) {
    EXPECT_EQ(ParseLeadingInt("  12abc"), 12);
    EXPECT_EQ(ParseLeadingInt("-5"), -5);
    EXPECT_EQ(ParseLeadingInt("abc"), 0);
    EXPECT_EQ(ParseLeadingInt(""), 0);
    // A number too large for an int stops at the largest one instead of wrapping.
    EXPECT_EQ(ParseLeadingInt("99999999999"), 2147483647);
}

TEST(NotAShipmentName, NamesTheFileAndTheForm) {
    EXPECT_EQ(text::NotAShipmentName("abc.spd"),
              "Il nome del file non e' quello di una spedizione:\nabc.spd\n"
              "Il nome deve avere la forma data_codice1_codice2_pezzi.");
}
