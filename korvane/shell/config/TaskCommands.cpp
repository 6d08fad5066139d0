/*
 * Builds the schtasks.exe command lines as plain strings and scans the tool's /Query listing for a
 * task name. Every line begins with the tool's full path in quotes. Create lines share one prefix
 * naming the task, the computer, the SYSTEM account and the action, then add either ONSTART or the
 * schedule and start-time parts that SchedulePart and StartTimePart produce. Nothing runs here;
 * the lines go to a runner.
 */
#include "korvane/shell/config/TaskCommands.h"

#include <cstdio>

namespace {

std::string Schtasks(const std::string& systemFolder)
{
    // Quoted so that a system folder with blanks stays one program path.
    return "\"" + systemFolder + "\\schtasks.exe\"";
}

// The part of a create command up to the task's trigger: the task runs the
// program, quoted so that a path with blanks stays one word, with "startup".
std::string CreatePrefix(const std::string& systemFolder, const char* taskName, const std::string& computerName,
                         const std::string& programPath)
{
    // The /tr value is itself quoted and holds the program path in escaped quotes followed by
    // startup, so schtasks keeps the path and the argument together as one action.
    return Schtasks(systemFolder) + " /create /tn " + taskName + " /S \"" + computerName +
           "\" /RU \"SYSTEM\" /tr \"\\\"" + programPath + "\\\" startup\"";
}

}  // namespace

std::string CTaskCommands::SchedulePart(unsigned nMinutes)
{
    char part[48];
    // The unit is chosen by size, with integer division that drops the remainder: 90 gives HOURLY
    // 1, 960 gives HOURLY 16 and 2880 gives DAILY 2.
    if (nMinutes < 60)
        std::snprintf(part, sizeof(part), " /sc MINUTE /mo %u", nMinutes);
    else if (nMinutes < 1440)
        std::snprintf(part, sizeof(part), " /sc HOURLY /mo %u", nMinutes / 60);
    else
        std::snprintf(part, sizeof(part), " /sc DAILY /mo %u", nMinutes / 1440);
    return part;
}

std::string CTaskCommands::StartTimePart(int nHour, int nMinute)
{
    char part[32];
    // %02d pads 9 and 30 to 09:30. Values are printed as given; nothing here checks their range.
    std::snprintf(part, sizeof(part), " /ST %02d:%02d:00", nHour, nMinute);
    return part;
}

std::string CTaskCommands::CreateStartupTask(const std::string& systemFolder, const std::string& computerName,
                                             const std::string& programPath)
{
    return CreatePrefix(systemFolder, kStartupTask, computerName, programPath) + " /sc ONSTART";
}

std::string CTaskCommands::CreateRepeatTask(const std::string& systemFolder, const std::string& computerName,
                                            const std::string& programPath, const std::string& schedulePart,
                                            const std::string& startTimePart)
{
    return CreatePrefix(systemFolder, kRepeatTask, computerName, programPath) + " " + schedulePart + " " +
           startTimePart;
}

std::string CTaskCommands::DeleteTask(const std::string& systemFolder, const std::string& taskName)
{
    return Schtasks(systemFolder) + " /delete /tn " + taskName + " /F";
}

std::string CTaskCommands::QueryTasks(const std::string& systemFolder)
{
    return Schtasks(systemFolder) + " /Query";
}

bool CTaskCommands::ListingContains(const std::string& listing, const std::string& taskName)
{
    // An empty name would match at the start of every line, so it is ruled out first.
    if (taskName.empty())
        return false;
    std::size_t start = 0;
    while (start < listing.size()) {
        // Lines end at \r or \n. With \r\n, the \n yields an empty line, which matches nothing.
        std::size_t end = listing.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = listing.size();
        // On a line holding only blanks, word reaches end or npos and fails both word < end tests.
        std::size_t word = listing.find_first_not_of(" \t", start);
        if (word < end && listing[word] == '\\')
            ++word;
        if (word < end && listing.compare(word, taskName.size(), taskName) == 0) {
            const std::size_t after = word + taskName.size();
            // The name must be followed by a blank, a tab or the line end, so KorvaneStartupOld is
            // rejected.
            if (after == end || listing[after] == ' ' || listing[after] == '\t')
                return true;
        }
        // When the last line has no line end, end is the size, and start then passes it, which
        // ends the loop.
        start = end + 1;
    }
    return false;
}
