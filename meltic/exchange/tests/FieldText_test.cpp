/*
 * Tests FitText and FitUniqueNames with code page 949's lead-byte rule and with a rule that has no
 * lead bytes. The FitText cases cut at a 63-byte limit where a two-byte character would otherwise
 * be split; the FitUniqueNames cases check the exact results and, independently, that every result
 * fits the field, ends on a character boundary and differs from all others.
 */
#include "meltic/exchange/FieldText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace exchange;

namespace {

// Code page 949: bytes 0x81 to 0xFE start a double-byte character.
bool IsCp949LeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

// No byte is a lead byte, so every byte is one character and a cut may fall at any byte.
bool IsAsciiOnly(unsigned char)
{
    return false;
}

const std::string kHan = "\xC7\xD1";  // one Korean character, two bytes

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string X(std::size_t count)
{
    return std::string(count, 'x');
}

// Whether the text ends on a character boundary of code page 949.
bool EndsOnCharacterBoundary(const std::string& text)
{
    // Steps two bytes on a lead byte and one otherwise; a final lead byte without its second byte
    // makes i overshoot to size + 1, so the check fails.
    std::size_t i = 0;
    while (i < text.size())
        i += IsCp949LeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i == text.size();
}

}  // namespace

TEST(FieldText, TextIsCutAtACharacterBoundary)
{
    // Worked cut: 40 two-byte characters are 80 bytes; within 63, the 32nd character would take
    // bytes 62 and 63, so 31 characters (62 bytes) remain. With "ab" in front, 2 + 62 = 64 is
    // again too long, so 30 characters remain.
    const struct {
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    } cases[] = {
        {"short", 63, "short"},
        {X(63), 63, X(63)},
        {X(64), 63, X(63)},
        {Repeat(kHan, 40), 63, Repeat(kHan, 31)},              // 62 bytes: the 32nd character would straddle
        {"a" + Repeat(kHan, 31), 63, "a" + Repeat(kHan, 31)},  // exactly 63 bytes: whole
        {"ab" + Repeat(kHan, 31), 63, "ab" + Repeat(kHan, 30)},
        {Repeat(kHan, 3), 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitText(c.text, c.maxBytes, IsCp949LeadByte), c.expected) << c.text.size() << " bytes";
}

TEST(FieldText, CutNamesStayDistinct)
{
    const std::string kLong = X(63);
    // In a 63-byte field "~2" takes two bytes, leaving 61 for the name, and "~10" takes three,
    // leaving 60. In the Korean case the first name keeps 31 characters (62 bytes); the second
    // collides and has 61 bytes before "~2", so 30 characters remain.
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    } cases[] = {
        {"short names are kept", {"", "*", "a", "a*", "svchost#1"}, {"", "*", "a", "a*", "svchost#1"}},
        {"a name of exactly the field is kept", {X(63), "b"}, {X(63), "b"}},
        {"names sharing the first 63 bytes",
         {kLong + "Alpha", kLong + "Beta", kLong + "Gamma"},
         {kLong, X(61) + "~2", X(61) + "~3"}},
        {"a repeat of a long name, as the handler marks it", {X(70), X(70) + "*"}, {kLong, X(61) + "~2"}},
        {"a name that fits keeps its text even when it comes later", {kLong + "Alpha", kLong}, {X(61) + "~2", kLong}},
        {"a suffix that is already a name is skipped",
         {X(61) + "~2", kLong + "A", kLong + "B"},
         {X(61) + "~2", kLong, X(61) + "~3"}},
        {"Korean names cut at the boundary",
         {Repeat(kHan, 32) + "a", Repeat(kHan, 32) + "b", "\xB1\xDB"},
         {Repeat(kHan, 31), Repeat(kHan, 30) + "~2", "\xB1\xDB"}},
        {"a Korean character that would straddle the cut or the suffix is dropped whole",
         {"xy" + Repeat(kHan, 40), "xy" + Repeat(kHan, 41)},
         {"xy" + Repeat(kHan, 30), "xy" + Repeat(kHan, 29) + "~2"}},
        {"longer suffixes take more of the name",
         {kLong + "1", kLong + "2", kLong + "3", kLong + "4", kLong + "5", kLong + "6", kLong + "7", kLong + "8",
          kLong + "9", kLong + "10", kLong + "11"},
         {kLong, X(61) + "~2", X(61) + "~3", X(61) + "~4", X(61) + "~5", X(61) + "~6", X(61) + "~7", X(61) + "~8",
          X(61) + "~9", X(60) + "~10", X(60) + "~11"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> fitted = FitUniqueNames(c.names, 63, IsCp949LeadByte);
        EXPECT_EQ(fitted, c.expected) << c.what;
        // Distinctness is checked by the size of a set built from the results, apart from the
        // expected list.
        EXPECT_EQ(std::set<std::string>(fitted.begin(), fitted.end()).size(), fitted.size()) << c.what;
        for (const std::string& name : fitted) {
            EXPECT_LE(name.size(), 63u) << c.what;
            EXPECT_TRUE(EndsOnCharacterBoundary(name)) << c.what;
        }
    }
}

TEST(FieldText, ManyCollidingNamesAllGetTheirOwnName)
{
    std::vector<std::string> names;
    // All 3000 names share the same 63 bytes: the first keeps them, the others need suffixes up to
    // "~3000", five bytes, so the last keeps 58 bytes of its name.
    for (int i = 0; i < 3000; ++i)
        names.push_back(X(63) + std::to_string(i));
    const std::vector<std::string> fitted = FitUniqueNames(names, 63, IsAsciiOnly);
    ASSERT_EQ(fitted.size(), names.size());
    EXPECT_EQ(std::set<std::string>(fitted.begin(), fitted.end()).size(), names.size());
    EXPECT_EQ(fitted.back(), X(58) + "~3000");
}
