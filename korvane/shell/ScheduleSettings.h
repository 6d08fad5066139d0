// How the stored schedule maps onto the main dialog's boxes, and the schtasks.exe
// command lines that register it. Texts only, no windows.
#pragma once
#include <string>
#include <vector>

namespace korvane {

struct IntervalEntry {
    const wchar_t* text;   // shown in the interval box
    unsigned minutes;      // the entry's item data
};
// The thirteen intervals, shortest first.
const std::vector<IntervalEntry>& IntervalEntries();
// "0".."23" and "0","10",..,"50".
std::vector<std::string> HourEntries();
std::vector<std::string> MinuteEntries();

// Index of the entry whose text is exactly the decimal text of value, else 0.
int SelectByText(const std::vector<std::string>& entries, int value);
// Index of the first interval not shorter than stored (both unsigned), else the last.
int SelectInterval(int stored);

// The task names and command lines, as the scheduler expects them.
extern const char kStartupTaskName[];
extern const char kRepeatTaskName[];
std::string SchedulePart(unsigned minutes);
std::string StartTimePart(int hour, int minute);
std::string CreateStartupTaskCommand(const std::string& systemFolder, const std::string& computer,
                                     const std::string& program);
std::string CreateRepeatTaskCommand(const std::string& systemFolder, const std::string& computer,
                                    const std::string& program, unsigned minutes, int hour, int minute);
std::string DeleteTaskCommand(const std::string& systemFolder, const std::string& taskName);
std::string QueryTasksCommand(const std::string& systemFolder);

}  // namespace korvane
