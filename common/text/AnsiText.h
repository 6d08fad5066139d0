// Byte-text helpers for the ANSI code page of the target systems (949). A lead
// byte (0x81-0xFE) and the byte after it form one character; their second byte may
// be an ASCII letter, so case folding must step over such pairs.
#pragma once

#include <string>
#include <string_view>

namespace ansi {

inline bool IsLeadByte(unsigned char ch)
{
    return ch >= 0x81 && ch <= 0xFE;
}

// The text with its single-byte ASCII letters in upper case; double-byte
// characters are kept as they are.
std::string ToUpper(std::string_view text);

// Compares without regard to the case of single-byte ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The text without leading and trailing blanks and tabs.
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimRightBlanks(std::string_view text);

// The number at the start of the text as the C library's atoi reads it (optional
// blanks, an optional sign, digits up to the first other character, 0 without
// digits), but saturating at the limits of int instead of overflowing.
int ToInt(std::string_view text);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char ch);

}  // namespace ansi
