// Display forms of the token functions that show a value as a reader wants it: a
// size in one fixed unit, a duration in days, hours and minutes, a WMI date-time
// in local time, a signed number, a trimmed text. Each shows kMissing ("-") for a
// value that cannot be had, so a page never shows a bare unit or a made-up figure.
// Texts are code page 949 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tokenformats {

// What a display function shows when there is no usable value.
extern const char kMissing[];

// The unsigned number at the start of the text: blanks and tabs, then at least one
// digit (saturating at UINT64_MAX). False when there is no digit (a sign is none).
bool ParseUnsigned(const std::string& text, uint64_t& value);

// The size in one unit with one decimal, rounded half up, thousands grouped:
// "23.5 GB", "1,863.0 GB". count is in units of 2^inputShift bytes (0: bytes,
// 10: kilobytes); the unit is 2^unitShift bytes (20: "MB", 30: "GB"), never
// smaller than the input unit, at least 2^10 times it for whole*10 to fit.
std::string SizeInUnit(uint64_t count, unsigned inputShift, unsigned unitShift, const char* unitName);

// Seconds as "3일 4시간 12분" (days, hours, minutes; from the largest unit that is
// not zero, every smaller one shown), "12분", and below one minute "45초".
std::string Duration(uint64_t seconds);

// A signed decimal number with thousands grouped ("-1,234"); kMissing when the
// text has no number (blanks, an optional sign, digits; what follows is ignored).
std::string Number(const std::string& text);

// The text without leading and trailing blanks, tabs and line breaks; kMissing
// when nothing remains.
std::string Text(const std::string& text);

// Tenths of kelvin (as ACPI thermal zones report them) as degrees Celsius with one
// decimal and the unit: 3132 gives "40.1 °C". Every such value lies halfway
// between two tenths of a degree and is rounded up. kMissing without a number.
std::string Celsius(const std::string& tenthsOfKelvin);

// A comma list ("10.0.0.5,192.168.1.20") with ", " between its items, so that a
// long one can wrap; items are trimmed and empty ones dropped. kMissing when none.
std::string List(const std::string& text);

// A WMI date-time "yyyymmddHHMMSS.ffffff+UUU" (UUU: minutes east of UTC) as
// "yyyy-mm-dd HH:MM" in the computer's local time. localOffset gives the local
// offset in minutes for an instant in seconds since 1970 UTC, false when it cannot;
// the offset written in the value is kept then. kMissing for anything else (an
// interval, wildcards, a field out of range).
using LocalOffsetFunction = std::function<bool(int64_t utcSeconds, int& offsetMinutes)>;
std::string WmiDateTime(const std::string& text, const LocalOffsetFunction& localOffset);

// The local time zone of the C runtime (the computer's).
bool SystemLocalOffset(int64_t utcSeconds, int& offsetMinutes);

}  // namespace tokenformats
