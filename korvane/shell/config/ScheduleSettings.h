// The schedule and recipient settings of the main window (Config.ini beside the
// program, section "Config") and how stored values map to the window's lists.
//
// Stored values are read leniently: a missing file, section or key gives the
// default, and a stored value that no list entry shows selects a fixed entry, so
// a hand-edited file never leaves a list without selection.
#pragma once

#include <string>
#include <vector>

// One entry of the repeat-interval list: its text (code page 949) and length.
struct CIntervalEntry {
    std::string strText;
    unsigned nMinutes;
};

class CScheduleSettings {
public:
    static constexpr const char* kSection = "Config";
    static constexpr const char* kBeginHour = "BeginHour";
    static constexpr const char* kBeginMinute = "BeginMinute";
    static constexpr const char* kRepeat = "Repeat";
    static constexpr const char* kMailList = "MailList";
    static constexpr int kDefaultRepeat = 86400;

    // The stored values (defaults: hour 0, minute 0, repeat 86400, no recipients).
    int m_nBeginHour = 0;
    int m_nBeginMinute = 0;
    int m_nRepeat = kDefaultRepeat;
    std::string m_strMailList;

    // Reads section "Config" of the file; defaults for whatever is missing.
    static CScheduleSettings Load(const std::string& configPath);

    // Writes BeginHour, BeginMinute, Repeat and MailList, in this order: the texts of
    // the selected hour and minute entries, the interval's minutes in decimal and the
    // recipient text unchanged (not trimmed). False when any of them could not be
    // written (no right to write the file, the file held by another program).
    static bool Save(const std::string& configPath, const std::string& hourText, const std::string& minuteText,
                     unsigned nRepeatMinutes, const std::string& mailList);

    // The list positions the stored values select (see the functions below).
    int HourIndex() const;
    int MinuteIndex() const;
    int IntervalIndex() const;

    // The entries of the hour ("0" to "23"), minute ("0" to "50" in tens) and
    // interval lists, in list order.
    static const std::vector<std::string>& HourEntries();
    static const std::vector<std::string>& MinuteEntries();
    static const std::vector<CIntervalEntry>& IntervalEntries();

    // The entry whose whole text is the value's decimal text (7 finds "7", never
    // "07"); the first entry (0) when there is none.
    static int SelectEntryForNumber(const std::vector<std::string>& entries, int nValue);
    // The first interval, in list order, at least as long as the stored value, both
    // compared as unsigned 32-bit numbers (so a negative value counts as very
    // large); the last entry when none is.
    static int SelectIntervalFor(int nStoredRepeat, const std::vector<CIntervalEntry>& intervals);
};
