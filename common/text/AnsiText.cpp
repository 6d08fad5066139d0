/*
 * Case folding, comparison, trimming and number reading for byte strings in code page 949. ToUpper
 * and EqualsNoCase use IsLeadByte to step over each two-byte pair, while trimming and ToInt look
 * only at single ASCII bytes.
 */
#include "common/text/AnsiText.h"

#include <climits>

namespace ansi {
namespace {

// Only 'a' to 'z' change; bytes above 0x7F pass through as they are.
char UpperAscii(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

}  // namespace

std::string ToUpper(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // After a lead byte the index skips its partner, so in "\xB0\x61" the 0x61 stays lower
        // case.
        if (IsLeadByte(static_cast<unsigned char>(out[i])))
            ++i;  // keep the pair whole
        else
            out[i] = UpperAscii(out[i]);
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Because the sizes are equal, b[i + 1] exists whenever a[i + 1] does.
        if (IsLeadByte(static_cast<unsigned char>(a[i]))) {
            // A double-byte character matches only itself, byte for byte.
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1]))
                return false;
            ++i;
        } else if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view TrimRightBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return TrimRightBlanks(text);
}

int ToInt(std::string_view text)
{
    std::size_t i = 0;
    // The blanks atoi skips: space, tab, line feed, vertical tab, form feed, CR.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        bNegative = text[i++] == '-';
    // Example: "-2147483648" accumulates 2147483648, which is above INT_MAX, so the negative
    // branch returns INT_MIN instead of negating an out-of-range int.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One past INT_MAX equals the magnitude of INT_MIN and exceeds every positive limit. With
        // this cap, value * 10 + 9 stays well inside long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;  // saturate; keeps the loop in range
    }
    if (bNegative)
        return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int HexDigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

}  // namespace ansi
