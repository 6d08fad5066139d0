/*
 * Reads and writes the schedule keys of the Config section through CUtilityLib's profile calls,
 * and maps stored numbers onto the hour, minute and interval lists. Load fills a settings object,
 * and the Index methods then look its values up in static entry lists that are built once on first
 * use and shared by every caller. Save takes the texts and minutes chosen from those same lists,
 * so what it writes is what Load and the lookups read back.
 */
#include "korvane/shell/config/ScheduleSettings.h"

#include <cstdint>

#include "common/text/Utf8Text.h"
#include "korvane/shell/outside/CUtilityLib.h"

CScheduleSettings CScheduleSettings::Load(const std::string& configPath)
{
    CScheduleSettings settings;
    // Hour and minute default to 0, which is the first entry of each list. Repeat defaults to
    // kDefaultRepeat, 86400, which is larger than every interval, so it selects the last entry,
    // 1440 minutes.
    settings.m_nBeginHour = CUtilityLib::GetPrivateProfileIntA(kSection, kBeginHour, 0, configPath);
    settings.m_nBeginMinute = CUtilityLib::GetPrivateProfileIntA(kSection, kBeginMinute, 0, configPath);
    settings.m_nRepeat = CUtilityLib::GetPrivateProfileIntA(kSection, kRepeat, kDefaultRepeat, configPath);
    settings.m_strMailList = CUtilityLib::GetPrivateProfileStringA(kSection, kMailList, configPath);
    return settings;
}

bool CScheduleSettings::Save(const std::string& configPath, const std::string& hourText, const std::string& minuteText,
                             unsigned nRepeatMinutes, const std::string& mailList)
{
    // Every key is tried, in order, even after one failed.
    int written = CUtilityLib::WritePrivateProfileStringA(kSection, kBeginHour, hourText, configPath);
    // Once any call returns 0, written stays 0 for the rest of the writes, and Save returns false.
    written &= CUtilityLib::WritePrivateProfileStringA(kSection, kBeginMinute, minuteText, configPath);
    written &= CUtilityLib::WritePrivateProfileStringA(kSection, kRepeat, std::to_string(nRepeatMinutes), configPath);
    written &= CUtilityLib::WritePrivateProfileStringA(kSection, kMailList, mailList, configPath);
    return written != 0;
}

int CScheduleSettings::HourIndex() const
{
    return SelectEntryForNumber(HourEntries(), m_nBeginHour);
}

int CScheduleSettings::MinuteIndex() const
{
    return SelectEntryForNumber(MinuteEntries(), m_nBeginMinute);
}

int CScheduleSettings::IntervalIndex() const
{
    return SelectIntervalFor(m_nRepeat, IntervalEntries());
}

const std::vector<std::string>& CScheduleSettings::HourEntries()
{
    // A static initialised by a lambda is built on the first call only; later calls return the
    // same vector.
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> hours;
        for (int hour = 0; hour < 24; ++hour)
            hours.push_back(std::to_string(hour));
        return hours;
    }();
    return entries;
}

const std::vector<std::string>& CScheduleSettings::MinuteEntries()
{
    static const std::vector<std::string> entries = {"0", "10", "20", "30", "40", "50"};
    return entries;
}

const std::vector<CIntervalEntry>& CScheduleSettings::IntervalEntries()
{
    // The texts are converted from UTF-8 to the system's ANSI code page only once. The minutes
    // rise entry by entry, which lets SelectIntervalFor take the first match as the shortest
    // interval that is long enough.
    static const std::vector<CIntervalEntry> entries = {
        {utf8::ToAnsi("30 분"), 30},    {utf8::ToAnsi("1 시간"), 60},   {utf8::ToAnsi("2 시간"), 120},
        {utf8::ToAnsi("3 시간"), 180},  {utf8::ToAnsi("4 시간"), 240},  {utf8::ToAnsi("5 시간"), 300},
        {utf8::ToAnsi("6 시간"), 360},  {utf8::ToAnsi("8 시간"), 480},  {utf8::ToAnsi("10 시간"), 600},
        {utf8::ToAnsi("12 시간"), 720}, {utf8::ToAnsi("16 시간"), 960}, {utf8::ToAnsi("20 시간"), 1200},
        {utf8::ToAnsi("1 일"), 1440},
    };
    return entries;
}

int CScheduleSettings::SelectEntryForNumber(const std::vector<std::string>& entries, int nValue)
{
    // Matching by text means an entry such as "07" could never match. The hour entries have no
    // leading zeros, so each value from 0 to 23 finds its own entry.
    const std::string text = std::to_string(nValue);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text)
            return static_cast<int>(i);
    // An unmatched value, such as hour 24, hour -3 or minute 15, falls back to the first entry,
    // which is "0" in both lists.
    return 0;
}

int CScheduleSettings::SelectIntervalFor(int nStoredRepeat, const std::vector<CIntervalEntry>& intervals)
{
    if (intervals.empty())
        return -1;
    // Through the cast, -1 becomes 4294967295, larger than every interval, so it lands on the last
    // entry. A value of 0 selects the first entry, 30 minutes.
    const uint32_t stored = static_cast<uint32_t>(nStoredRepeat);
    for (size_t i = 0; i < intervals.size(); ++i)
        if (static_cast<uint32_t>(intervals[i].nMinutes) >= stored)
            return static_cast<int>(i);
    // Example: 1441 passes 1440 without a match and gets the last index, 12, the 1440-minute
    // entry.
    return static_cast<int>(intervals.size() - 1);
}
