// Registration order, detection through the listing file and the results the
// operations report, with a runner that stands in for schtasks.exe.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvane/shell/config/CScheduledTasks.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

namespace {

// Records each command line; the listing it writes and the exit codes are set by the test.
struct FakeSchtasks {
    std::vector<std::string> commands;
    std::string listing;
    unsigned long createExitCode = 0;
    bool bStarts = true;
    bool bOverruns = false;  // writes its output, then is ended for overrunning its time

    CScheduledTasks::Runner Runner()
    {
        return [this](const std::string& line, const char* outputFile, unsigned long& exitCode) {
            commands.push_back(line);
            if (!bStarts)
                return 0;
            exitCode = line.find("/create") != std::string::npos ? createExitCode : 0;
            if (outputFile)
                CUtilityLib::SaveFileData(listing, outputFile, 0);
            return bOverruns ? 0 : 1;
        };
    }
};

CScheduledTasks::Environment TestEnvironment(const TempFolder& folder)
{
    return {"C:\\Windows\\system32", "PC", "C:\\Korvane\\Korvane.exe", folder.File("Query.txt")};
}

}  // namespace

TEST(ScheduledTasks, RegisteringRemovesTheTaskFirst)
{
    TempFolder folder;
    FakeSchtasks fake;
    CScheduledTasks tasks(TestEnvironment(folder), fake.Runner());

    EXPECT_EQ(tasks.RegisterStartupTask(), 1);
    EXPECT_EQ(tasks.RegisterRepeatTask(960, 7, 40), 1);
    ASSERT_EQ(fake.commands.size(), 4u);
    EXPECT_NE(fake.commands[0].find("/delete /tn KorvaneStartup /F"), std::string::npos);
    EXPECT_NE(fake.commands[1].find("/create /tn KorvaneStartup "), std::string::npos);
    EXPECT_NE(fake.commands[2].find("/delete /tn KorvaneRepeat /F"), std::string::npos);
    EXPECT_NE(fake.commands[3].find("startup\"  /sc HOURLY /mo 16  /ST 07:40:00"), std::string::npos);
}

TEST(ScheduledTasks, ResultsTellWhetherSchtasksDidIt)
{
    TempFolder folder;
    FakeSchtasks fake;
    CScheduledTasks tasks(TestEnvironment(folder), fake.Runner());

    fake.createExitCode = 1;  // refused, for example without administrator rights
    EXPECT_EQ(tasks.RegisterStartupTask(), 0);
    EXPECT_EQ(tasks.RegisterRepeatTask(30, 0, 0), 0);
    EXPECT_EQ(tasks.RemoveStartupTask(), 1);  // deleting a missing task is no failure

    fake.bStarts = false;  // schtasks.exe cannot be started at all
    EXPECT_EQ(tasks.RemoveRepeatTask(), 0);
    EXPECT_EQ(tasks.RegisterStartupTask(), 0);

    // No interval selected: nothing runs.
    fake.commands.clear();
    EXPECT_EQ(tasks.RegisterRepeatTask(0, 9, 30), 0);
    EXPECT_TRUE(fake.commands.empty());
}

TEST(ScheduledTasks, DetectionReadsAndDeletesTheListing)
{
    TempFolder folder;
    FakeSchtasks fake;
    CScheduledTasks tasks(TestEnvironment(folder), fake.Runner());
    const std::string listingPath = folder.File("Query.txt");

    fake.listing = "TaskName\n\\KorvaneRepeat   N/A   Ready\n\\KorvaneStartupCopy  N/A  Ready\n";
    EXPECT_EQ(tasks.IsRepeatTaskRegistered(), 1);
    EXPECT_FALSE(std::filesystem::exists(listingPath));
    EXPECT_EQ(tasks.IsStartupTaskRegistered(), 0);  // a longer name that contains it is another task
    EXPECT_EQ(fake.commands.back(), "\"C:\\Windows\\system32\\schtasks.exe\" /Query");

    fake.listing = "";
    EXPECT_EQ(tasks.IsRepeatTaskRegistered(), 0);

    // A listing left from an earlier run does not answer when schtasks cannot start.
    ASSERT_TRUE(CUtilityLib::SaveFileData("\\KorvaneRepeat\n", listingPath, 0));
    fake.bStarts = false;
    EXPECT_EQ(tasks.IsRepeatTaskRegistered(), 0);
    EXPECT_FALSE(std::filesystem::exists(listingPath));

    // Nor does one that a schtasks ended for overrunning its time wrote.
    fake.bStarts = true;
    fake.bOverruns = true;
    fake.listing = "\\KorvaneRepeat   N/A   Ready\n";
    EXPECT_EQ(tasks.IsRepeatTaskRegistered(), 0);
    EXPECT_FALSE(std::filesystem::exists(listingPath));
}
