/*
 * Turns the installer's property values into Config.ini writes. Plan walks the Entries table in
 * order and reads each property through the callback. It checks each value against its Rule in
 * Normalised and collects a section, key and value for every usable one. The first unusable value
 * throws away every write and leaves only an error, which names the property and what Expected
 * says its rule wants. Numbers are stored re-formatted, so "0080" is written as "80".
 */
#include "packaging/setup/ConfigProperties.h"

#include <string>

#include "korvane/shell/config/ScheduleSettings.h"

namespace {

constexpr const char* kSmtpSection = "SMTP";

// A plain decimal number of at most nine digits (no sign, no blanks), else -1.
long ParseNumber(const std::wstring& text)
{
    // At most nine digits, so the value stays below 10^9 and fits a long even where long is
    // 32-bit.
    if (text.empty() || text.size() > 9)
        return -1;
    long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// Matches by decimal text, so a list entry such as "05" would never match the value 5.
bool OffersEntry(const std::vector<std::string>& entries, long value)
{
    for (const std::string& entry : entries)
        if (std::to_string(value) == entry)
            return true;
    return false;
}

bool OffersInterval(long minutes)
{
    for (const CIntervalEntry& entry : CScheduleSettings::IntervalEntries())
        if (long(entry.nMinutes) == minutes)
            return true;
    return false;
}

// Rejects every control character, tab included, as well as DEL. All other characters pass,
// non-ASCII ones too.
bool IsOneLine(const std::wstring& text)
{
    for (wchar_t c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::wstring Expected(CConfigProperties::Rule rule)
{
    switch (rule) {
    case CConfigProperties::Rule::Port:
        return L"a port number from 1 to 65535";
    case CConfigProperties::Rule::Hour:
        return L"an hour from 0 to 23";
    case CConfigProperties::Rule::Minute:
        return L"one of the minutes 0, 10, 20, 30, 40, 50";
    case CConfigProperties::Rule::Interval:
        return L"one of the intervals in minutes 30, 60, 120, 180, 240, 300, 360, 480, 600, 720, 960, 1200, 1440";
    case CConfigProperties::Rule::Text:
        break;
    }
    return L"text on one line";
}

// The value to store, or empty when the value breaks the rule.
std::wstring Normalised(CConfigProperties::Rule rule, const std::wstring& value)
{
    using Rule = CConfigProperties::Rule;
    if (rule == Rule::Text)
        return IsOneLine(value) ? value : std::wstring();
    // ParseNumber gives -1 when the value is not a number. That fails the port range, and Hour and
    // Minute test for it before looking up their lists.
    const long number = ParseNumber(value);
    bool bValid = false;
    switch (rule) {
    case Rule::Port:
        bValid = number >= 1 && number <= 65535;
        break;
    case Rule::Hour:
        bValid = number >= 0 && OffersEntry(CScheduleSettings::HourEntries(), number);
        break;
    case Rule::Minute:
        bValid = number >= 0 && OffersEntry(CScheduleSettings::MinuteEntries(), number);
        break;
    case Rule::Interval:
        bValid = OffersInterval(number);
        break;
    case Rule::Text:
        break;
    }
    // For example, port "0443" is stored as "443", while "70000" gives an empty result, which Plan
    // reports as unusable.
    return bValid ? std::to_wstring(number) : std::wstring();
}

}  // namespace

const std::vector<CConfigProperties::Entry>& CConfigProperties::Entries()
{
    // Built once, on the first call. The order of its rows sets the order of the writes in the
    // plan.
    static const std::vector<Entry> entries = {
        {L"MAILLIST", CScheduleSettings::kSection, CScheduleSettings::kMailList, Rule::Text},
        {L"BEGINHOUR", CScheduleSettings::kSection, CScheduleSettings::kBeginHour, Rule::Hour},
        {L"BEGINMINUTE", CScheduleSettings::kSection, CScheduleSettings::kBeginMinute, Rule::Minute},
        {L"REPEAT", CScheduleSettings::kSection, CScheduleSettings::kRepeat, Rule::Interval},
        {L"SMTPSERVER", kSmtpSection, "Server", Rule::Text},
        {L"SMTPPORT", kSmtpSection, "Port", Rule::Port},
        {L"SENDERNAME", kSmtpSection, "UserName", Rule::Text},
        {L"SENDEREMAIL", kSmtpSection, "UserEMail", Rule::Text},
    };
    return entries;
}

CConfigPlan CConfigProperties::Plan(const std::function<std::wstring(const wchar_t*)>& property)
{
    CConfigPlan plan;
    for (const Entry& entry : Entries()) {
        const std::wstring value = property(entry.pszProperty);
        // An empty value means the property was not given: its key is left alone, so an empty
        // value is never written.
        if (value.empty())
            continue;
        const std::wstring stored = Normalised(entry.rule, value);
        if (stored.empty()) {
            // Clearing the writes keeps the rule that a plan with an error writes nothing. For
            // example, SMTPPORT=abc yields "SMTPPORT=abc is not usable: Korvane expects a port
            // number from 1 to 65535."
            plan.writes.clear();
            plan.strError = std::wstring(entry.pszProperty) + L"=" + value + L" is not usable: Korvane expects " +
                            Expected(entry.rule) + L".";
            return plan;
        }
        plan.writes.push_back({entry.pszSection, entry.pszKey, stored});
        if (std::wstring(entry.pszProperty) == L"SMTPSERVER")
            plan.writes.push_back({kSmtpSection, "UseSMTP", L"1"});
    }
    return plan;
}
