// The texts of the request log: file names of the family, and the key and
// value of one line.
#include <gtest/gtest.h>

#include "oxruvo/net/RequestLogText.h"

namespace {

TEST(RequestLogText, FileNamesOfTheFamily)
{
    EXPECT_EQ("sock_20240305.ini", ruvo::RequestLogFileName(2024, 3, 5));
    struct {
        const char* pszName;
        bool bInFamily;
    } const cases[] = {
        {"sock_20240305.ini", true}, {"SOCK_19991231.INI", true}, {"sock_.ini", true},
        {"sock_x.inix", false},      {"sock_x.ini.bak", false},   {"socks.ini", false},
        {"xsock_1.ini", false},      {"sock.ini", false},         {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bInFamily, ruvo::IsRequestLogFileName(c.pszName)) << c.pszName;
    EXPECT_FALSE(ruvo::IsRequestLogFileName(nullptr));
}

TEST(RequestLogText, KeyAndValueOfALine)
{
    EXPECT_EQ("090507.1A2BFF", ruvo::RequestLogKey(9, 5, 7, 0x1A2BFFul));
    EXPECT_EQ("235959.0", ruvo::RequestLogKey(23, 59, 59, 0));
    EXPECT_EQ("-10104, 3000ms, ruvo://me/you/getinfo?...", ruvo::RequestLogValue(-10104, 3000, "me", "you", "getinfo"));
    // A line break in a name would start a forged line of its own.
    EXPECT_EQ("-10108, 50ms, ruvo://a  b/[x]/c d?...", ruvo::RequestLogValue(-10108, 50, "a\r\nb", "[x]", "c\td"));
    EXPECT_EQ("-1, 0ms, ruvo:////?...", ruvo::RequestLogValue(-1, 0, nullptr, "", nullptr));
}

}  // namespace
