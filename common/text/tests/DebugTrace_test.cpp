#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/text/DebugTrace.h"

// The portable build writes the line to the standard error stream, where the test
// can read it; the Windows build hands the same line to the debugger output.
#ifndef _WIN32
namespace {

std::string TraceLine(const char* format, const char* argument)
{
    ::testing::internal::CaptureStderr();
    DebugTrace(format, argument);
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(DebugTrace, LineHasProgramProcessThreadAndMessage)
{
    const std::string line = TraceLine("value %s done", "42");
    EXPECT_TRUE(std::regex_match(line, std::regex("[^/\\\\>]+>[0-9A-F]{8}:[0-9A-F]{8}::value 42 done\n"))) << line;
}

TEST(DebugTrace, LineBreaksBecomeBlanksAndCommas)
{
    const std::string line = TraceLine("a\r\nb%s", "\nc\r");
    EXPECT_EQ(line.substr(line.find("::")), "::a ,b,c \n");
}

TEST(DebugTrace, MessageIsCutAt1024Characters)
{
    const std::string longText(3000, 'x');
    const std::string line = TraceLine("%s", longText.c_str());
    EXPECT_EQ(line.substr(line.find("::") + 2), std::string(1024, 'x') + "\n");

    // A cut never leaves half of a double-byte character.
    std::string korean = std::string(1023, 'x') + "\xB0\xA1";
    const std::string cut = TraceLine("%s", korean.c_str());
    EXPECT_EQ(cut.substr(cut.find("::") + 2), std::string(1023, 'x') + "\n");
}
#endif
