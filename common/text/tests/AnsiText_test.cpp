#include <gtest/gtest.h>

#include <climits>

#include "common/text/AnsiText.h"

TEST(AnsiText, CaseFoldingStepsOverDoubleByteCharacters)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"GAUDGE", "gaudge", true},
        {"Comma.KB", "COMMA.kb", true},
        {"KSIZE", "KSIZ", false},
        // The second byte of a code page 949 character may be an ASCII letter; it
        // is part of the character and must not be folded ("\xB0\x61" is not "\xB0\x41").
        {"\xB0\x61", "\xB0\x41", false},
        {"x\xB0\x61y", "X\xB0\x61Y", true},
        {"\xB0\xA1", "\xB0\xA1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ansi::EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ansi::ToUpper("ab\xB0\x61"
                            "cd"),
              "AB\xB0\x61"
              "CD");
}

TEST(AnsiText, ToIntReadsLikeAtoiAndSaturates)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"37", 37},
        {"  -7x", -7},
        {"+12", 12},
        {"\t\r\n 5", 5},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"99.9", 99},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ansi::ToInt(c.text), c.expected) << c.text;
}
