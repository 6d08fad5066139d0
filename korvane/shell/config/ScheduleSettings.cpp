#include "korvane/shell/config/ScheduleSettings.h"

#include <cstdint>

#include "korvane/shell/outside/CUtilityLib.h"

CScheduleSettings CScheduleSettings::Load(const std::string& configPath)
{
    CScheduleSettings settings;
    settings.m_nBeginHour = CUtilityLib::GetPrivateProfileIntA(kSection, kBeginHour, 0, configPath);
    settings.m_nBeginMinute = CUtilityLib::GetPrivateProfileIntA(kSection, kBeginMinute, 0, configPath);
    settings.m_nRepeat = CUtilityLib::GetPrivateProfileIntA(kSection, kRepeat, kDefaultRepeat, configPath);
    settings.m_strMailList = CUtilityLib::GetPrivateProfileStringA(kSection, kMailList, configPath);
    return settings;
}

bool CScheduleSettings::Save(const std::string& configPath, const std::string& hourText,
                             const std::string& minuteText, unsigned nRepeatMinutes, const std::string& mailList)
{
    // Every key is tried, in order, even after one failed.
    int written = CUtilityLib::WritePrivateProfileStringA(kSection, kBeginHour, hourText, configPath);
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
    // Code page 949: "\xBA\xD0" is 분 (minutes), "\xBD\xC3\xB0\xA3" 시간 (hours), "\xC0\xCF" 일 (day).
    static const std::vector<CIntervalEntry> entries = {
        {"30 \xBA\xD0", 30},
        {"1 \xBD\xC3\xB0\xA3", 60},
        {"2 \xBD\xC3\xB0\xA3", 120},
        {"3 \xBD\xC3\xB0\xA3", 180},
        {"4 \xBD\xC3\xB0\xA3", 240},
        {"5 \xBD\xC3\xB0\xA3", 300},
        {"6 \xBD\xC3\xB0\xA3", 360},
        {"8 \xBD\xC3\xB0\xA3", 480},
        {"10 \xBD\xC3\xB0\xA3", 600},
        {"12 \xBD\xC3\xB0\xA3", 720},
        {"16 \xBD\xC3\xB0\xA3", 960},
        {"20 \xBD\xC3\xB0\xA3", 1200},
        {"1 \xC0\xCF", 1440},
    };
    return entries;
}

int CScheduleSettings::SelectEntryForNumber(const std::vector<std::string>& entries, int nValue)
{
    const std::string text = std::to_string(nValue);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == text)
            return static_cast<int>(i);
    return 0;
}

int CScheduleSettings::SelectIntervalFor(int nStoredRepeat, const std::vector<CIntervalEntry>& intervals)
{
    if (intervals.empty())
        return -1;
    const uint32_t stored = static_cast<uint32_t>(nStoredRepeat);
    for (size_t i = 0; i < intervals.size(); ++i)
        if (static_cast<uint32_t>(intervals[i].nMinutes) >= stored)
            return static_cast<int>(i);
    return static_cast<int>(intervals.size() - 1);
}
