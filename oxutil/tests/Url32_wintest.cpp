// The SMTP password as Config.ini stores it: protected, INI-safe, reversible.
#include <gtest/gtest.h>

#include <windows.h>

#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

class Url32Test : public TempFolderTest {};

TEST_F(Url32Test, PasswordsSurviveAProfileFileRoundTrip)
{
    const char* const passwords[] = {
        "plain",
        "p=a;s s#[x]\"'\\",
        " leading and trailing ",
        "[SMTP]\r\nPW=evil",
        "\xC7\xD1\xB1\xDB\xBA\xF1\xB9\xD0",  // Korean in code page 949
    };
    const std::string ini = PathOf("Config.ini");
    for (const char* password : passwords) {
        const std::string encoded = CUtilityLib::URL32Encoding(password);
        ASSERT_FALSE(encoded.empty()) << password;
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
        EXPECT_EQ(encoded.find(password), std::string::npos);  // not readable in the file
        ASSERT_TRUE(CUtilityLib::WritePrivateProfileStringA("SMTP", "PW", encoded, ini));
        EXPECT_EQ(CUtilityLib::URL32Decoding(CUtilityLib::GetPrivateProfileStringA("SMTP", "PW", ini)), password);
    }
}

TEST(Url32, WhatDoesNotDecodeGivesTheEmptyPassword)
{
    EXPECT_EQ(CUtilityLib::URL32Encoding(""), "");
    EXPECT_EQ(CUtilityLib::URL32Decoding(""), "");
    EXPECT_EQ(CUtilityLib::URL32Decoding("not base-32!"), "");
    EXPECT_EQ(CUtilityLib::URL32Decoding("MZXW6YTBOI"), "");  // base-32, but no protected data
    // Cut short, as a hand-edited or damaged file would have it.
    const std::string encoded = CUtilityLib::URL32Encoding("secret");
    EXPECT_EQ(CUtilityLib::URL32Decoding(encoded.substr(0, encoded.size() - 8)), "");
}
