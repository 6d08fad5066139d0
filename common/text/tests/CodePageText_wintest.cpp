// Text between code page 949, UTF-8 and UTF-16, as the tests' Wine runs it (GetACP()==949).
#include "common/text/CodePageText_win.h"
#include "common/text/Utf8Text.h"

#include <gtest/gtest.h>

namespace {
// "한글" in each form.
const char kUtf8[] = "\xED\x95\x9C\xEA\xB8\x80";
const char kCp949[] = "\xC7\xD1\xB1\xDB";
const wchar_t kWide[] = L"\xD55C\xAE00";
}  // namespace

TEST(CodePageText, KoreanTextRoundTripsBetweenTheCodePages)
{
    EXPECT_EQ(codepage::Convert(kUtf8, codepage::kUtf8, codepage::kAnsi), kCp949);
    EXPECT_EQ(codepage::Convert(kCp949, codepage::kAnsi, codepage::kUtf8), kUtf8);
    EXPECT_EQ(codepage::ToWide(kCp949, codepage::kAnsi), kWide);
    EXPECT_EQ(codepage::FromWide(kWide, codepage::kUtf8), kUtf8);
}

// The program's texts are UTF-8 in the source and reach the system in its code page.
TEST(CodePageText, SourceTextsReachTheSystemInItsCodePage)
{
    EXPECT_EQ(utf8::ToAnsi("한글"), kCp949);
    EXPECT_EQ(utf8::ToWide("한글"), kWide);
}

TEST(CodePageText, EmbeddedZerosAndEmptyTextSurvive)
{
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(codepage::Convert(withZero, codepage::kAnsi, codepage::kUtf8), withZero);
    EXPECT_EQ(codepage::ToWide(std::string(), codepage::kAnsi), std::wstring());
    EXPECT_EQ(codepage::FromWide(std::wstring(), codepage::kUtf8), std::string());
}
