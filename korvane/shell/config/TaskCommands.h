// The schtasks.exe command lines that register, remove and list Korvane's two
// scheduled tasks. Each created task runs the program, in quotes, with the
// argument "startup" as SYSTEM on the named computer.
#pragma once

#include <string>

class CTaskCommands {
public:
    static constexpr const char* kStartupTask = "KorvaneStartup";  // at system start
    static constexpr const char* kRepeatTask = "KorvaneRepeat";    // every interval from a time of day

    // " /sc MINUTE /mo m" below an hour, " /sc HOURLY /mo h" below a day,
    // " /sc DAILY /mo d" from a day on (whole hours and days, rounded down).
    static std::string SchedulePart(unsigned nMinutes);
    // " /ST hh:mm:00".
    static std::string StartTimePart(int nHour, int nMinute);

    static std::string CreateStartupTask(const std::string& systemFolder, const std::string& computerName,
                                         const std::string& programPath);
    // The two parts each begin with a blank after the blank of the line itself.
    static std::string CreateRepeatTask(const std::string& systemFolder, const std::string& computerName,
                                        const std::string& programPath, const std::string& schedulePart,
                                        const std::string& startTimePart);
    static std::string DeleteTask(const std::string& systemFolder, const std::string& taskName);
    static std::string QueryTasks(const std::string& systemFolder);

    // Whether a line of the listing names the task: its first word (after leading
    // blanks, and a leading "\" of the root folder) is exactly the name, case
    // included. A longer name that contains it, a task of the same name in another
    // folder, or the name somewhere in a message does not count.
    static bool ListingContains(const std::string& listing, const std::string& taskName);
};
