/*
 * Number and text helpers for splitting text at a separator, zero-padded and comma-grouped
 * integers, saturating unsigned parsing and readable byte sizes. Magnitude gives a signed value
 * its unsigned size, so each caller adds the sign back as text. GroupThousands puts commas into
 * plain digit strings. FormatScaled chooses the decimals for a scaled size and reports when
 * rounding needs the next larger unit.
 */
#include "korvane/shell/outside/CUtilityLib.h"

#include <cmath>
#include <cstdio>

#include "common/text/AnsiText.h"

namespace {

uint64_t Magnitude(int64_t number)
{
    // Well defined for INT64_MIN too.
    return number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
}

std::string GroupThousands(const std::string& digits)
{
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // Example: seven digits give lead 1, so 1234567 becomes 1,234,567; six digits give lead 3 and
    // 123,456. The input must be digits only, without a sign.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// "1.50" style text of a value below 1024 with three significant digits, or false
// when rounding reaches 1024 and the next unit should be used.
bool FormatScaled(double value, std::string& out)
{
    // Two decimals below 10, one below 100 and none above that keep three significant digits, as
    // in 1.50, 15.0 and 150.
    int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    double scale = std::pow(10.0, decimals);
    double rounded = std::floor(value * scale + 0.5) / scale;
    // 9.996 rounds to 10.00: show it as 10.0, and 99.96 as 100.
    while (decimals > 0 && rounded >= (decimals == 2 ? 10.0 : 100.0)) {
        --decimals;
        scale = std::pow(10.0, decimals);
        rounded = std::floor(value * scale + 0.5) / scale;
    }
    // This only happens with no decimals; for example, 1023.6 rounds to 1024.
    if (rounded >= 1024.0)
        return false;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, rounded);
    out = buffer;
    // Whole values from 1000 to 1023 get a comma, as in 1,023.
    if (decimals == 0)
        out = GroupThousands(out);
    return true;
}

}  // namespace

int CUtilityLib::SplitStringByToken(const std::string& text, const std::string& separator,
                                    std::vector<std::string>& result, int bTrim, int bSkipEmpty)
{
    result.clear();
    if (text.empty())
        return 0;
    // Trimming runs before the empty check, so with both flags set a piece of only blanks is
    // dropped.
    auto addPiece = [&](std::string_view piece) {
        if (bTrim)
            piece = ansi::TrimBlanks(piece);
        if (!bSkipEmpty || !piece.empty())
            result.emplace_back(piece);
    };
    // An empty separator makes the whole text a single piece.
    if (separator.empty()) {
        addPiece(text);
        return static_cast<int>(result.size());
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        // The text after the last separator is always a piece, and it is empty when the text ends
        // with a separator; for example, "a,,b," split at "," gives a, empty, b, empty.
        if (found == std::string::npos) {
            addPiece(std::string_view(text).substr(start));
            break;
        }
        addPiece(std::string_view(text).substr(start, found - start));
        start = found + separator.size();
    }
    return static_cast<int>(result.size());
}

std::string CUtilityLib::GetString(int64_t number, int nWidth)
{
    std::string digits = std::to_string(Magnitude(number));
    const int sign = number < 0 ? 1 : 0;
    // The width includes the sign. Example: -5 with width 4 has one digit and a sign, so two zeros
    // are inserted and the result is -005.
    if (nWidth > 0 && static_cast<int>(digits.size()) + sign < nWidth)
        digits.insert(0, static_cast<std::size_t>(nWidth - sign) - digits.size(), '0');
    return sign ? "-" + digits : digits;
}

uint64_t CUtilityLib::ToDWORD64(const std::string& text)
{
    std::size_t i = 0;
    // Leading blanks are skipped and reading stops at the first non-digit, so "-5" gives 0 and
    // "12ab" gives 12.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // A value that would pass UINT64_MAX saturates at that maximum instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

std::string CUtilityLib::ConvertCommaValue64(int64_t number)
{
    const std::string grouped = GroupThousands(std::to_string(Magnitude(number)));
    return number < 0 ? "-" + grouped : grouped;
}

std::string CUtilityLib::ConvertFileSize64ToString(int64_t size, int nFlag)
{
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    const bool bSpaced = nFlag != 0;
    const uint64_t magnitude = Magnitude(size);
    const std::string sign = size < 0 ? "-" : "";

    // Sizes under 1024 are shown exactly, as 5B, or as 5 bytes or 1 byte in spaced form.
    if (magnitude < 1024) {
        if (!bSpaced)
            return sign + std::to_string(magnitude) + "B";
        return sign + GroupThousands(std::to_string(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    }

    double value = static_cast<double>(magnitude) / 1024.0;
    std::size_t unit = 0;
    // Divides until the value is below 1024 or the unit is TB. Example: 1536 bytes gives 1.5 in
    // KB, shown as 1.50KB or 1.50 KB.
    while (unit + 1 < sizeof(kUnits) / sizeof(kUnits[0]) && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    const std::size_t lastUnit = sizeof(kUnits) / sizeof(kUnits[0]) - 1;
    std::string number;
    if (!FormatScaled(value, number)) {
        if (unit < lastUnit) {
            // 1023.996 KB reads better as 1.00 MB than as 1,024 KB.
            value /= 1024.0;
            ++unit;
            FormatScaled(value, number);
        } else {
            // Beyond the largest unit: whole terabytes with thousands commas.
            char buffer[32];
            std::snprintf(buffer, sizeof(buffer), "%.0f", std::floor(value + 0.5));
            number = GroupThousands(buffer);
        }
    }
    return sign + number + (bSpaced ? " " : "") + kUnits[unit];
}
