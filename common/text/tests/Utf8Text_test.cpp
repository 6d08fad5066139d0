// The program's texts are UTF-8 in the source; in the system's code page they are
// the bytes of code page 949 (under Wine, and in the native build, which stands
// in for the target systems).
#include "common/text/Utf8Text.h"

#include <gtest/gtest.h>

TEST(Utf8Text, TextsReachTheSystemAsCodePage949)
{
    EXPECT_EQ(utf8::ToAnsi(""), "");
    EXPECT_EQ(utf8::ToAnsi("Korvane 1.0"), "Korvane 1.0");
    EXPECT_EQ(utf8::ToAnsi("한글"), "\xC7\xD1\xB1\xDB");
    // The units of the report and the schedule: 월, 일, 시, 분, 시간, 초, °.
    EXPECT_EQ(utf8::ToAnsi("월일시분"), "\xbf\xf9\xc0\xcf\xbd\xc3\xba\xd0");
    EXPECT_EQ(utf8::ToAnsi("시간초°C"), "\xbd\xc3\xb0\xa3\xc3\xca\xa1\xc6"
                                        "C");
}
