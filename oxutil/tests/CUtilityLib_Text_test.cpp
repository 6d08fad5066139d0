/*
 * Tests CUtilityLib's text helpers: splitting by a separator, numbers to text with zero padding or
 * thousands commas, reading leading digits into a 64-bit value, and file sizes in readable units.
 * The tables include the extreme 64-bit values and the boundary cases of each rule.
 */
#include <gtest/gtest.h>

#include "korvane/shell/outside/CUtilityLib.h"

using Pieces = std::vector<std::string>;

TEST(UtilityText, SplitStringByToken)
{
    // An empty text gives no pieces, while "," gives two empty ones. An empty separator returns
    // the whole text, and a separator may be several characters long.
    const struct {
        const char* text;
        const char* separator;
        int bTrim;
        int bSkipEmpty;
        Pieces expected;
    } cases[] = {
        {"a=b", "=", 0, 0, {"a", "b"}},
        {"Object = X =y", "=", 0, 0, {"Object ", " X ", "y"}},
        {"a,,b,", ",", 0, 0, {"a", "", "b", ""}},
        {"a,,b,", ",", 0, 1, {"a", "b"}},
        {" a , b ,\t", ",", 1, 0, {"a", "b", ""}},
        {" a , b ,\t", ",", 1, 1, {"a", "b"}},
        {"root\\cimv2::Win32_OS", "::", 0, 0, {"root\\cimv2", "Win32_OS"}},
        {"no separator", ",", 0, 0, {"no separator"}},
        {"whole", "", 0, 0, {"whole"}},
        {"", ",", 0, 0, {}},
        {",", ",", 0, 0, {"", ""}},
    };
    for (const auto& c : cases) {
        // The vector starts non-empty to show that the result replaces its contents; the return
        // value must equal the piece count.
        Pieces result{"left over"};
        const int n = CUtilityLib::SplitStringByToken(c.text, c.separator, result, c.bTrim, c.bSkipEmpty);
        EXPECT_EQ(result, c.expected) << "'" << c.text << "' at '" << c.separator << "'";
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    }
}

TEST(UtilityText, NumbersToText)
{
    EXPECT_EQ(CUtilityLib::GetString(42, 0), "42");
    EXPECT_EQ(CUtilityLib::GetString(7, 3), "007");
    // The width counts the sign, so -7 at width 4 gives "-007".
    EXPECT_EQ(CUtilityLib::GetString(-7, 4), "-007");
    EXPECT_EQ(CUtilityLib::GetString(12345, 3), "12345");
    EXPECT_EQ(CUtilityLib::GetString(INT64_MIN, 0), "-9223372036854775808");

    const struct {
        int64_t number;
        const char* expected;
    } commas[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {-999, "-999"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : commas)
        EXPECT_EQ(CUtilityLib::ConvertCommaValue64(c.number), c.expected);
}

TEST(UtilityText, ToDWORD64ReadsLeadingDigits)
{
    // Leading blanks are skipped, and reading stops at the first non-digit. A sign gives 0, and
    // values past UINT64_MAX stay at UINT64_MAX.
    const struct {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"0", 0},
        {"12345", 12345},
        {"  \t42abc", 42},
        {"18446744073709551615", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},  // saturates instead of wrapping
        {"12.9", 12},
        {"-5", 0},
        {"+5", 0},
        {"", 0},
        {"abc", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtilityLib::ToDWORD64(c.text), c.expected) << c.text;
}

TEST(UtilityText, ConvertFileSize64ToString)
{
    // nFlag 1 gives the spaced form with commas and "byte"/"bytes", 0 the compact form. Above one
    // KB three significant digits are shown (1.50, 10.5, 999), and from 1000 up a whole number
    // with commas. TB is the largest unit, so INT64_MAX shows 2^63 / 2^40 = 8,388,608 TB.
    const struct {
        int64_t size;
        int nFlag;
        const char* expected;
    } cases[] = {
        {0, 1, "0 bytes"},
        {1, 1, "1 byte"},
        {1023, 1, "1,023 bytes"},
        {1023, 0, "1023B"},
        {1024, 1, "1.00 KB"},
        {1536, 1, "1.50 KB"},
        {1536, 0, "1.50KB"},
        {10 * 1024 + 512, 1, "10.5 KB"},
        {1024 * 999, 1, "999 KB"},
        {1024 * 1000, 1, "1,000 KB"},
        {1024 * 1024 - 1, 1, "1.00 MB"},  // 1023.999 KB rounds up into the next unit
        {10239, 1, "10.0 KB"},            // 9.999 KB rounds to 10.0, not 10.00
        {(1LL << 20) * 5 / 2, 1, "2.50 MB"},
        {(1LL << 30) * 3, 1, "3.00 GB"},
        {1LL << 40, 1, "1.00 TB"},
        {(1LL << 40) * 2048, 1, "2,048 TB"},
        {INT64_MAX, 1, "8,388,608 TB"},
        {-1536, 1, "-1.50 KB"},
        {INT64_MIN, 1, "-8,388,608 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtilityLib::ConvertFileSize64ToString(c.size, c.nFlag), c.expected) << c.size;
}
