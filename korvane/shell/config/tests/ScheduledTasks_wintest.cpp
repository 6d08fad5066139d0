// Registration through real processes: the recording schtasks stand-in sits in a
// test "system folder", as the real tool sits in the system folder.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "korvane/shell/config/CScheduledTasks.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

namespace {

// Reads the log that the recording schtasks.exe keeps in the system folder and returns its lines
// in order. Lines that are exactly #refused are skipped, so a refused create leaves only its
// command line.
std::vector<std::string> RecordedLines(const std::string& folder)
{
    std::vector<std::string> lines;
    const std::string record = CUtilityLib::LoadFileData(folder + "\\schtasks.log");
    size_t start = 0;
    while (start < record.size()) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos)
            end = record.size();
        std::string line = record.substr(start, end - start);
        // Handles \r\n line ends as well as \n.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line != "#refused")
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A system folder with blanks in its name, holding the stand-in.
struct Fixture {
    // Both the root and the system folder names hold blanks, so the quoting of every command path
    // is exercised.
    TempFolder root{"korvane tasks"};
    std::string system = root.File("System Folder");
    CScheduledTasks tasks;

    // Members are built in declaration order, so root and system exist before tasks takes their
    // paths. The folder and the copied tool are created in the body, before any test call.
    Fixture()
        : tasks({system, "TESTPC", "C:\\Program Files\\Korvane\\Korvane.exe", root.File("Query.txt")},
                CScheduledTasks::ProcessRunner())
    {
        std::filesystem::create_directories(system);
        // Copies the tool from SCHTASKS_DOUBLE_DIR_WIN_C into the test system folder, where the
        // runner finds it by path.
        std::filesystem::copy_file(std::string(SCHTASKS_DOUBLE_DIR_WIN_C) + "\\schtasks.exe",
                                   system + "\\schtasks.exe");
    }
};

}  // namespace

TEST(ScheduledTasksWithSchtasks, RegisteringTwiceLeavesOneTaskAndDetectionCleansUp)
{
    Fixture f;
    EXPECT_EQ(f.tasks.IsStartupTaskRegistered(), 0);
    EXPECT_EQ(f.tasks.RegisterStartupTask(), 1);
    EXPECT_EQ(f.tasks.RegisterStartupTask(), 1);  // removes the first, creates anew
    EXPECT_EQ(f.tasks.IsStartupTaskRegistered(), 1);
    EXPECT_EQ(f.tasks.IsRepeatTaskRegistered(), 0);
    // Every detection deleted its listing afterwards, so none is left.
    EXPECT_FALSE(std::filesystem::exists(f.root.File("Query.txt")));

    EXPECT_EQ(f.tasks.RegisterRepeatTask(30, 9, 30), 1);
    EXPECT_EQ(f.tasks.IsRepeatTaskRegistered(), 1);
    EXPECT_EQ(f.tasks.RemoveStartupTask(), 1);
    EXPECT_EQ(f.tasks.RemoveStartupTask(), 1);  // already gone: harmless
    EXPECT_EQ(f.tasks.IsStartupTaskRegistered(), 0);
    EXPECT_EQ(f.tasks.IsRepeatTaskRegistered(), 1);
    EXPECT_FALSE(std::filesystem::exists(f.root.File("Query.txt")));

    const std::string exe = "\"" + f.system + "\\schtasks.exe\"";
    const std::string action =
        " /S \"TESTPC\" /RU \"SYSTEM\" /tr \"\\\"C:\\Program Files\\Korvane\\Korvane.exe\\\" startup\"";
    // The expected log in call order. Each Is...Registered call runs one /Query, each Register
    // runs a /delete before its /create, and each Remove runs a single /delete.
    const std::vector<std::string> expected = {
        exe + " /Query",
        exe + " /delete /tn KorvaneStartup /F",
        exe + " /create /tn KorvaneStartup" + action + " /sc ONSTART",
        exe + " /delete /tn KorvaneStartup /F",
        exe + " /create /tn KorvaneStartup" + action + " /sc ONSTART",
        exe + " /Query",
        exe + " /Query",
        exe + " /delete /tn KorvaneRepeat /F",
        exe + " /create /tn KorvaneRepeat" + action + "  /sc MINUTE /mo 30  /ST 09:30:00",
        exe + " /Query",
        exe + " /delete /tn KorvaneStartup /F",
        exe + " /delete /tn KorvaneStartup /F",
        exe + " /Query",
        exe + " /Query",
    };
    EXPECT_EQ(RecordedLines(f.system), expected);
}

TEST(ScheduledTasksWithSchtasks, RefusedCreateIsReportedAndMissingToolCountsAsAbsent)
{
    Fixture f;
    // An empty file named refuse in the system folder makes the tool refuse creates. Registration
    // then reports 0, and detection finds nothing.
    CUtilityLib::SaveFileData("", f.system + "\\refuse", 0);
    EXPECT_EQ(f.tasks.RegisterRepeatTask(1440, 0, 0), 0);
    EXPECT_EQ(f.tasks.IsRepeatTaskRegistered(), 0);

    // With the tool removed, no process starts: removal reports 0, detection reports 0, and no
    // listing is left behind.
    std::filesystem::remove(f.system + "\\schtasks.exe");
    EXPECT_EQ(f.tasks.RemoveRepeatTask(), 0);
    EXPECT_EQ(f.tasks.IsStartupTaskRegistered(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.root.File("Query.txt")));
}
