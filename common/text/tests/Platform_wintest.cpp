// The Windows tests run in the code page of the Korean target systems; the
// Wine environment of the build sets it up, and this keeps it from regressing.
#include <windows.h>
#include <gtest/gtest.h>

TEST(Platform, AnsiCodePageIsKorean)
{
    EXPECT_EQ(GetACP(), 949u);
}
