// The exact schtasks.exe command lines of the two tasks.
#include <gtest/gtest.h>

#include "korvane/shell/config/TaskCommands.h"

// The cases sit at each edge. 59 and 60 switch from minutes to hours, and 1439 and 1440 switch
// from hours to days. 90 and 1439 show that leftover minutes are dropped.
TEST(TaskCommands, SchedulePartFollowsTheInterval)
{
    const std::pair<unsigned, const char*> cases[] = {
        {30, " /sc MINUTE /mo 30"},   {59, " /sc MINUTE /mo 59"},  {60, " /sc HOURLY /mo 1"},
        {90, " /sc HOURLY /mo 1"},    {960, " /sc HOURLY /mo 16"}, {1200, " /sc HOURLY /mo 20"},
        {1439, " /sc HOURLY /mo 23"}, {1440, " /sc DAILY /mo 1"},  {2880, " /sc DAILY /mo 2"},
    };
    // Streaming c.first names the failing interval.
    for (const auto& c : cases)
        EXPECT_EQ(CTaskCommands::SchedulePart(c.first), c.second) << c.first;
}

// Single-digit hours and minutes get a leading zero, and the seconds are always 00.
TEST(TaskCommands, StartTimePartHasTwoDigitFields)
{
    EXPECT_EQ(CTaskCommands::StartTimePart(9, 30), " /ST 09:30:00");
    EXPECT_EQ(CTaskCommands::StartTimePart(0, 0), " /ST 00:00:00");
    EXPECT_EQ(CTaskCommands::StartTimePart(23, 50), " /ST 23:50:00");
}

// Compares whole strings, so any change to quoting, spacing or argument order in the builders
// shows up here. The program path holds blanks, to check the escaped quotes.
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

TEST(TaskCommands, ListingNamesATaskOnlyByItsWholeName)
{
    // A header laid out like the real listing, with \r\n line ends, a folder line and a rule line.
    // Each case line is appended after it as the last line, without a line end.
    const char* header = "\r\nFolder: \\\r\nTaskName                                 Next Run Time          Status\r\n"
                         "======================================== ====================== ===============\r\n";
    const struct {
        const char* line;
        bool listed;
    } cases[] = {
        {"KorvaneStartup                           N/A                    Ready", true},
        {"\\KorvaneStartup  N/A  Ready", true},  // with the root folder
        {"  KorvaneStartup\tN/A", true},
        {"KorvaneStartup", true},  // the last line, without a line end
        {"KorvaneStartupOld                        N/A                    Ready", false},
        {"OldKorvaneStartup  N/A  Ready", false},
        {"\\Other\\KorvaneStartup  N/A  Ready", false},  // another folder's task
        {"korvanestartup  N/A  Ready", false},           // case counts
        {"ERROR: The task KorvaneStartup was not found.", false},
        {"", false},
    };
    // Every case shares the same header, so the header itself must never match; the check after
    // the loop confirms that directly.
    for (const auto& c : cases) {
        EXPECT_EQ(CTaskCommands::ListingContains(std::string(header) + c.line, "KorvaneStartup"), c.listed)
            << '"' << c.line << '"';
    }
    // The header alone holds no task line, so the answer is false.
    EXPECT_FALSE(CTaskCommands::ListingContains(header, "KorvaneStartup"));
    // An empty name is refused even when the listing has text.
    EXPECT_FALSE(CTaskCommands::ListingContains("KorvaneStartup", ""));
}
