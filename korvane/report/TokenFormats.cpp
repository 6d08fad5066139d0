/*
 * Turns raw texts and numbers into display texts: grouped integers, trimmed texts and comma lists,
 * sizes in binary units with one decimal, durations, tenths of Kelvin as Celsius, and WMI
 * date-times as local times. The text-reading functions return kMissing when their input cannot be
 * read. Date work goes through a count of days since the epoch. DaysFromCivil and CivilFromDays
 * map dates to days and back, FloorDiv splits seconds into whole days, and SystemLocalOffset
 * supplies the machine's offset for an instant. The unit names are converted to the system code
 * page when the file's statics are initialized.
 */
#include "korvane/report/TokenFormats.h"

#include "common/text/Utf8Text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tokenformats {

// The single marker the formatters return for an absent or unreadable value. List also drops items
// that trim to exactly this text.
const char kMissing[] = "-";

namespace {

// The units, in the system's code page.
const std::string kDays = utf8::ToAnsi("일");
const std::string kHours = utf8::ToAnsi("시간");
const std::string kMinutes = utf8::ToAnsi("분");
const std::string kSeconds = utf8::ToAnsi("초");
const std::string kDegreesCelsius = utf8::ToAnsi("°C");

std::string Grouped(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    // lead is the length of the first group, 1 to 3. For "1234567", lead is 1 and commas go before
    // indices 1 and 4, giving "1,234,567". For "123", lead is 3 and no comma appears.
    const std::size_t lead = (digits.size() - 1) % 3 + 1;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t count)
{
    // Checking the end first lets Digits read the same range later without any bounds check.
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int Digits(const std::string& text, std::size_t from, std::size_t count)
{
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12. WmiDateTime checks the month before this call, and the short-circuit
    // keeps an invalid month from indexing the table.
    return month == 2 && IsLeapYear(year) ? 29 : kDaysIn[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    // Counting years from March puts the leap day at the end of the year, so the day of the year
    // needs no leap test.
    year -= month <= 2;
    // An era is 400 years of 146097 days. Subtracting 399 before dividing makes the division floor
    // for negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 gives the days before month m of the March-based year: m 0 (March) gives
    // 0, m 1 (April) gives 31.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 moves day 0 from the start of era 0 to the epoch.
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    // Reverses DaysFromCivil. It shifts back to the era start, finds the era and the year within
    // it, then derives month and day from the March-based day of the year.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Removes the era's leap days (every fourth year, less the hundredths, plus the
    // four-hundredth) so that dividing by 365 gives the year of the era.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year;
    // hence the + 1.
    year = yearOfEra + era * 400 + (month <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    // Rounds toward negative infinity, where / truncates toward zero. FloorDiv(-1, 86400) is -1,
    // not 0, so an instant before the epoch still gets a second of the day between 0 and 86399.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Leading spaces and tabs are skipped, and at least one digit is required. Reading stops at
    // the first other character and ignores the rest, so "42 MB" reads as 42.
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return false;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // The check comes before the multiplication. A value that would overflow saturates to
        // UINT64_MAX and still returns true.
        if (value > (UINT64_MAX - digit) / 10) {
            value = UINT64_MAX;
            return true;
        }
        value = value * 10 + digit;
    }
    return true;
}

std::string SizeInUnit(uint64_t count, unsigned inputShift, unsigned unitShift, const char* unitName)
{
    // Tenths of the unit, computed exactly: whole units, then the rest rounded.
    const unsigned shift = unitShift - inputShift;
    const uint64_t whole = count >> shift;
    const uint64_t rest = count & ((uint64_t(1) << shift) - 1);
    const uint64_t half = shift == 0 ? 0 : uint64_t(1) << (shift - 1);
    // Example: count 1536, inputShift 0, unitShift 10 give whole 1, rest 512, half 512, and (5120
    // + 512) >> 10 = 5, so tenths is 15 and the text is "1.5 <unit>". A rest near a full unit
    // rounds to 10 tenths, which carries into the whole part: rest 1023 gives 10, tenths 20,
    // "2.0".
    const uint64_t tenths = whole * 10 + ((rest * 10 + half) >> shift);
    return Grouped(tenths / 10) + "." + std::to_string(tenths % 10) + " " + unitName;
}

std::string Duration(uint64_t seconds)
{
    // Seconds appear only below a minute; from 60 seconds on, they are dropped.
    if (seconds < 60)
        return std::to_string(seconds) + kSeconds;
    const uint64_t minutes = seconds / 60;
    const uint64_t hours = minutes / 60;
    const uint64_t days = hours / 24;
    std::string text;
    if (days > 0)
        text += Grouped(days) + kDays + " ";
    // Hours appear whenever the total reaches an hour, even at 0 hours into the day. 86400 s gives
    // 1 day, 0 hours, 0 minutes; 90061 s gives 1 day, 1 hour, 1 minute.
    if (hours > 0)
        text += std::to_string(hours % 24) + kHours + " ";
    text += std::to_string(minutes % 60) + kMinutes;
    return text;
}

std::string Number(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        bNegative = text[i++] == '-';
    // The digits must follow the sign directly.
    uint64_t magnitude = 0;
    // The digit test stops ParseUnsigned from skipping blanks after the sign, so "- 5" gives the
    // missing marker. Text after the digits is ignored: " -1234x" gives "-1,234". "-0" loses its
    // sign.
    if (i == text.size() || text[i] < '0' || text[i] > '9' || !ParseUnsigned(text.substr(i), magnitude))
        return kMissing;
    const std::string grouped = Grouped(magnitude);
    return bNegative && magnitude != 0 ? "-" + grouped : grouped;
}

std::string Text(const std::string& text)
{
    const char* const kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return kMissing;
    // A non-blank exists here, so find_last_not_of succeeds: "  ab \r\n" gives "ab".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string List(const std::string& text)
{
    std::string list;
    std::size_t start = 0;
    // The <= makes the text after the last comma an item even when it is empty. Items that trim to
    // nothing or to "-" are dropped: " a,,b , " gives "a, b", and empty text gives "-".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = Text(text.substr(start, comma - start));
        if (item != kMissing)
            list += (list.empty() ? "" : ", ") + item;
        start = comma + 1;
    }
    return list.empty() ? kMissing : list;
}

std::string Celsius(const std::string& tenthsOfKelvin)
{
    // T / 10 - 273.15 degrees are (T - 2731.5) tenths; rounded up, T - 2731.
    const std::string number = Number(tenthsOfKelvin);
    if (number == kMissing)
        return kMissing;
    // Number has already checked the sign and digits, and strtoll reads the same ones (it skips
    // any leading whitespace). Example: 2982 gives tenths 251, so "25.1 °C"; 2700 gives -31, so
    // "-3.1 °C". A value outside the int range, including a saturated one, gives the missing
    // marker.
    const int64_t kelvin = std::strtoll(tenthsOfKelvin.c_str(), nullptr, 10);
    if (kelvin > INT32_MAX || kelvin < INT32_MIN)
        return kMissing;
    const int64_t tenths = kelvin - 2731;
    const int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10) +
           " " + kDegreesCelsius;
}

std::string WmiDateTime(const std::string& text, const LocalOffsetFunction& localOffset)
{
    // yyyymmddHHMMSS.ffffff+UUU; the fraction may be wildcards, nothing else may.
    if (text.size() != 25 || !IsDigits(text, 0, 14) || text[14] != '.' || (text[21] != '+' && text[21] != '-') ||
        !IsDigits(text, 22, 3))
        return kMissing;
    for (std::size_t i = 15; i < 21; ++i)
        if (text[i] != '*' && (text[i] < '0' || text[i] > '9'))
            return kMissing;
    const int year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
    const int hour = Digits(text, 8, 2), minute = Digits(text, 10, 2), second = Digits(text, 12, 2);
    // A second of 60 is admitted for a leap second. Years before 1601 are refused.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return kMissing;
    // The offset field is in minutes east of UTC, with its sign.
    const int writtenOffset = (text[21] == '-' ? -1 : 1) * Digits(text, 22, 3);

    const int64_t clock = (DaysFromCivil(year, month, day) * 24 + hour) * 3600 + minute * 60 + second;
    // The written clock minus the written offset gives UTC: 08:30 written with +540 is 23:30 UTC
    // of the day before.
    const int64_t utc = clock - int64_t(writtenOffset) * 60;
    int offset = writtenOffset;
    // localOffset replaces the written offset with the machine's offset for that instant. Without
    // the function, or when it fails, the text's own offset is kept.
    if (!localOffset || !localOffset(utc, offset))
        offset = writtenOffset;
    const int64_t local = utc + int64_t(offset) * 60;

    const int64_t days = FloorDiv(local, 86400);
    const int64_t secondOfDay = local - days * 86400;
    int64_t localYear = 0;
    int localMonth = 0, localDay = 0;
    CivilFromDays(days, localYear, localMonth, localDay);
    char buffer[48];
    // The output is the local date with hours and minutes; seconds and the fraction are dropped.
    std::snprintf(buffer, sizeof(buffer), "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(localYear), localMonth,
                  localDay, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay % 3600 / 60));
    return buffer;
}

bool SystemLocalOffset(int64_t utcSeconds, int& offsetMinutes)
{
    const std::time_t instant = static_cast<std::time_t>(utcSeconds);
    // Refuses an instant that does not survive the round trip through time_t, as happens when
    // time_t is too narrow to hold it.
    if (static_cast<int64_t>(instant) != utcSeconds)
        return false;
    std::tm local = {};
#ifdef _WIN32
    if (localtime_s(&local, &instant) != 0)
        return false;
#else
    if (!localtime_r(&instant, &local))
        return false;
#endif
    // The local clock of that instant read as if it were UTC, minus the instant.
    const int64_t clock =
        (DaysFromCivil(int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday) * 24 + local.tm_hour) * 3600 +
        local.tm_min * 60 + local.tm_sec;
    // Example: a local clock 9 hours ahead of the instant gives 32400 s, which is 540 minutes. An
    // offset that is not a whole number of minutes truncates toward zero.
    offsetMinutes = static_cast<int>((clock - utcSeconds) / 60);
    return true;
}

}  // namespace tokenformats
