/*
 * Maps stored schedule values to combo-box indexes and builds the schtasks.exe command lines. The
 * select functions fall back to a fixed index for values the lists lack; SchedulePart and
 * StartTimePart supply the schedule flags that CreateRepeatTaskCommand appends.
 */
#include "ScheduleSettings.h"
#include <cstdio>

namespace korvane {

const char kStartupTaskName[] = "KorvaneStartup";
const char kRepeatTaskName[] = "KorvaneRepeat";

const std::vector<IntervalEntry>& IntervalEntries()
{
    static const std::vector<IntervalEntry> entries = {
        {L"30 분", 30},     {L"1 시간", 60},    {L"2 시간", 120},   {L"3 시간", 180},  {L"4 시간", 240},
        {L"5 시간", 300},   {L"6 시간", 360},   {L"8 시간", 480},   {L"10 시간", 600}, {L"12 시간", 720},
        {L"16 시간", 960},  {L"20 시간", 1200}, {L"1 일", 1440},
    };
    return entries;
}

std::vector<std::string> HourEntries()
{
    std::vector<std::string> v;
    for (int h = 0; h < 24; ++h) v.push_back(std::to_string(h));
    return v;
}

std::vector<std::string> MinuteEntries() { return {"0", "10", "20", "30", "40", "50"}; }

int SelectByText(const std::vector<std::string>& entries, int value)
{
    const std::string text = std::to_string(value);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text) return int(i);
    // A value not in the list, such as minute 15, selects the first entry.
    return 0;
}

int SelectInterval(int stored)
{
    const auto& e = IntervalEntries();
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].minutes >= static_cast<unsigned>(stored)) return int(i);
    return int(e.size()) - 1;
}

static std::string Format(const char* fmt, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

std::string SchedulePart(unsigned minutes)
{
    if (minutes <= 59) return Format(" /sc MINUTE /mo %d", int(minutes));
    // Hours are truncated: 90 minutes becomes /mo 1, 720 becomes /mo 12; 1440 and up switch to
    // DAILY.
    if (minutes <= 1439) return Format(" /sc HOURLY /mo %d", int(minutes / 60));
    return Format(" /sc DAILY /mo %d", int(minutes / 1440));
}

std::string StartTimePart(int hour, int minute)
{
    char buf[64];
    // Hour 9, minute 5 gives " /ST 09:05:00".
    std::snprintf(buf, sizeof buf, " /ST %02d:%02d:00", hour, minute);
    return buf;
}

// Quoted so a system folder with spaces still parses.
static std::string Schtasks(const std::string& systemFolder) { return "\"" + systemFolder + "\\schtasks.exe\""; }

std::string CreateStartupTaskCommand(const std::string& sys, const std::string& computer, const std::string& program)
{
    // The /tr value escapes the quotes around the program path and adds the startup tail that
    // IsScheduledRunTail accepts.
    return Schtasks(sys) + " /create /tn " + kStartupTaskName + " /S \"" + computer + "\" /RU \"SYSTEM\" /tr \"\\\"" +
           program + "\\\" startup\" /sc ONSTART";
}

std::string CreateRepeatTaskCommand(const std::string& sys, const std::string& computer, const std::string& program,
                                    unsigned minutes, int hour, int minute)
{
    return Schtasks(sys) + " /create /tn " + kRepeatTaskName + " /S \"" + computer + "\" /RU \"SYSTEM\" /tr \"\\\"" +
           program + "\\\" startup\" " + SchedulePart(minutes) + " " + StartTimePart(hour, minute);
}

std::string DeleteTaskCommand(const std::string& sys, const std::string& taskName)
{
    // /F deletes without asking for confirmation.
    return Schtasks(sys) + " /delete /tn " + taskName + " /F";
}

std::string QueryTasksCommand(const std::string& sys) { return Schtasks(sys) + " /Query"; }

}  // namespace korvane
