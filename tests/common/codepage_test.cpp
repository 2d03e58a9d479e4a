/*
 * Checks that Windows-1252 text survives conversion to UTF-8 and back, and that unconvertible
 * input becomes question marks.
 */
#include "common/codepage.h"

#include <gtest/gtest.h>

using namespace torvane;

TEST(Codepage, NonAsciiRoundTripsThroughWindows1252) {
    const std::string text = "Forlì €5 «Città» Œuvre";
    const std::string bytes = Utf8ToCp1252(text);
    // Split because a hex escape swallows following hex digits: \x80 before 5 would read as \x805.
    EXPECT_EQ(bytes,
              "Forl\xEC \x80"
              "5 \xAB"
              "Citt\xE0\xBB \x8Cuvre");
    EXPECT_EQ(Cp1252ToUtf8(bytes), text);
    EXPECT_TRUE(FitsCp1252(text));
}

TEST(Codepage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // One mark per character, not per byte: twelve UTF-8 bytes give six.
    EXPECT_EQ(Utf8ToCp1252("Москва"), "??????");
    EXPECT_EQ(Utf8ToCp1252("a\xFF"
                           "b"),
              "a?b");  // invalid UTF-8
    EXPECT_FALSE(FitsCp1252("日本"));
}

TEST(Codepage, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Includes the bytes Windows-1252 leaves unassigned, such as 0x81.
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}
