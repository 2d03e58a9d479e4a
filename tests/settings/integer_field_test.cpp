/*
 * Table-driven checks of two text-to-int32 readers: one takes the integer that starts the text and
 * ignores what follows, the other refuses text with anything but blanks around the number.
 */
#include "settings/integer_field.h"

#include <gtest/gtest.h>

using namespace torvane;

// Overflow gives nullopt, not a wrapped or clamped value: 2147483647 is read, 2147483648 is not. A
// sign must touch its digits, so "- 5" fails.
TEST(IntegerField, LeadingIntegerReadsLikeScanf) {
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"12", 12},
        {" 12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {"\t 0", 0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"- 5", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadLeadingInteger(c.text), c.expected) << c.text;
}

// Tabs count as spaces here.
TEST(IntegerField, WholeIntegerAllowsOnlySpacesAround) {
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"3", 3},
        {" 3 ", 3},
        {"\t-1\t", -1},
        {"+4", 4},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"3abc", std::nullopt},
        {"3 4", std::nullopt},
        {"1.5", std::nullopt},
        {"2147483648", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadWholeInteger(c.text), c.expected) << c.text;
}
