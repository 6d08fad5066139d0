// The exact schtasks.exe command lines of the two tasks.
#include <gtest/gtest.h>

#include "korvane/shell/config/TaskCommands.h"

TEST(TaskCommands, SchedulePartFollowsTheInterval)
{
    const std::pair<unsigned, const char*> cases[] = {
        {30, " /sc MINUTE /mo 30"}, {59, " /sc MINUTE /mo 59"},   {60, " /sc HOURLY /mo 1"},
        {90, " /sc HOURLY /mo 1"},  {960, " /sc HOURLY /mo 16"},  {1200, " /sc HOURLY /mo 20"},
        {1439, " /sc HOURLY /mo 23"}, {1440, " /sc DAILY /mo 1"}, {2880, " /sc DAILY /mo 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTaskCommands::SchedulePart(c.first), c.second) << c.first;
}

TEST(TaskCommands, StartTimePartHasTwoDigitFields)
{
    EXPECT_EQ(CTaskCommands::StartTimePart(9, 30), " /ST 09:30:00");
    EXPECT_EQ(CTaskCommands::StartTimePart(0, 0), " /ST 00:00:00");
    EXPECT_EQ(CTaskCommands::StartTimePart(23, 50), " /ST 23:50:00");
}

TEST(TaskCommands, CommandLines)
{
    const std::string system = "C:\\Windows\\system32";
    const std::string program = "C:\\Program Files\\Korvane\\Korvane.exe";
    EXPECT_EQ(CTaskCommands::CreateStartupTask(system, "DESK-01", program),
              "\"C:\\Windows\\system32\\schtasks.exe\" /create /tn KorvaneStartup /S \"DESK-01\" /RU \"SYSTEM\" "
              "/tr \"\\\"C:\\Program Files\\Korvane\\Korvane.exe\\\" startup\" /sc ONSTART");
    // Both parts start with a blank after the line's own: two blanks before /sc and /ST.
    EXPECT_EQ(CTaskCommands::CreateRepeatTask(system, "DESK-01", program, CTaskCommands::SchedulePart(30),
                                              CTaskCommands::StartTimePart(9, 30)),
              "\"C:\\Windows\\system32\\schtasks.exe\" /create /tn KorvaneRepeat /S \"DESK-01\" /RU \"SYSTEM\" "
              "/tr \"\\\"C:\\Program Files\\Korvane\\Korvane.exe\\\" startup\"  /sc MINUTE /mo 30  /ST 09:30:00");
    EXPECT_EQ(CTaskCommands::DeleteTask(system, CTaskCommands::kRepeatTask),
              "\"C:\\Windows\\system32\\schtasks.exe\" /delete /tn KorvaneRepeat /F");
    EXPECT_EQ(CTaskCommands::QueryTasks(system), "\"C:\\Windows\\system32\\schtasks.exe\" /Query");
}

TEST(TaskCommands, ListingSearchIsACaseSensitiveSubstring)
{
    const char* listing = "TaskName  Next Run Time  Status\n\\KorvaneStartupOld  N/A  Ready\n";
    EXPECT_TRUE(CTaskCommands::ListingContains(listing, "KorvaneStartup"));
    EXPECT_FALSE(CTaskCommands::ListingContains(listing, "KorvaneRepeat"));
    EXPECT_FALSE(CTaskCommands::ListingContains("\\korvanestartup", "KorvaneStartup"));
    EXPECT_FALSE(CTaskCommands::ListingContains("", "KorvaneStartup"));
}
