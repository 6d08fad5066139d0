/*
 * Checks the parser against a table of lines and the statuses, names and sizes they must give, and
 * that a line built by the formatting functions parses back to the name and size that went in.
 */
#include "meltic/exchange/MelticCommandLine.h"

#include <gtest/gtest.h>

using namespace exchange;

TEST(MelticCommandLine, ParsesNameAndSize)
{
    // Size cases trace ParseDecimal: " 512 " skips the blank and stops at the trailing space,
    // "512,9" stops at the second comma, "abc" reads 0, and "99999999999" is held at 2147483647,
    // whose remainder by 256 is 255 and is refused.
    struct Case {
        const char* commandLine;
        MelticArgumentsStatus status;
        const char* name;
        long long size;
    } cases[] = {
        {"\"C:\\Korvane\\Meltic.exe\" *WMI_1A2B,2560512", MelticArgumentsStatus::Ok, "WMI_1A2B", 2560512},
        {"blk,512", MelticArgumentsStatus::Ok, "blk", 512},          // no "*": the whole line
        {"Meltic.exe *blk,0", MelticArgumentsStatus::Ok, "blk", 0},  // 0 maps the whole object
        {"x *a*b,256", MelticArgumentsStatus::Ok, "a*b", 256},       // only the first "*" counts
        {"x *blk,512,9", MelticArgumentsStatus::Ok, "blk", 512},     // size read as atoi does
        {"x *blk, 512 ", MelticArgumentsStatus::Ok, "blk", 512},
        {"x *blk,-256", MelticArgumentsStatus::Ok, "blk", -256},
        {"x *blk,-255", MelticArgumentsStatus::Ok, "blk", -255},  // the remainder keeps the sign
        {"x *blk,abc", MelticArgumentsStatus::Ok, "blk", 0},
        {"x *,512", MelticArgumentsStatus::Ok, "", 512},
        {"x *blk,255", MelticArgumentsStatus::InvalidSize, "blk", 255},
        {"x *blk,257", MelticArgumentsStatus::InvalidSize, "blk", 257},
        {"x *blk,99999999999", MelticArgumentsStatus::InvalidSize, "blk", 2147483647},
        {"x *blk", MelticArgumentsStatus::NeedParameter, "", 0},
        {"Meltic.exe", MelticArgumentsStatus::NeedParameter, "", 0},
        {"", MelticArgumentsStatus::NeedParameter, "", 0},
    };
    for (const Case& c : cases) {
        MelticArguments args;
        EXPECT_EQ(ParseMelticCommandLine(c.commandLine, args), c.status) << c.commandLine;
        // On NeedParameter the parser returns before assigning anything to args, so name and size
        // are compared only for the other statuses.
        if (c.status != MelticArgumentsStatus::NeedParameter) {
            EXPECT_EQ(args.strBlockName, c.name) << c.commandLine;
            EXPECT_EQ(args.nBlockSize, c.size) << c.commandLine;
        }
    }
}

TEST(MelticCommandLine, KorvaneFormatsWhatMelticParses)
{
    EXPECT_EQ(FormatExchangeBlockName(0x1A2Bu), "WMI_1A2B");
    // The largest 32-bit tick count gives eight upper-case hex digits.
    EXPECT_EQ(FormatExchangeBlockName(0xFFFFFFFFu), "WMI_FFFFFFFF");
    const std::string line = FormatMelticCommandLine("C:\\Program Files\\Korvane\\Meltic.exe", "WMI_1A2B", 2560512);
    EXPECT_EQ(line, "\"C:\\Program Files\\Korvane\\Meltic.exe\" *WMI_1A2B,2560512");
    MelticArguments args;
    ASSERT_EQ(ParseMelticCommandLine(line, args), MelticArgumentsStatus::Ok);
    EXPECT_EQ(args.strBlockName, "WMI_1A2B");
    EXPECT_EQ(args.nBlockSize, 2560512);
}
