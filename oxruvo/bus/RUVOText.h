// Byte-text helpers of the record: ASCII lower-casing and the decimal forms of
// the typed values. Names are lower-cased letter by letter (A-Z only), so both
// bytes of a double-byte character stay as they are.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace ruvo {

inline char LowerAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

// Room for any 64-bit value in decimal with its sign.
constexpr std::size_t kNumberTextSize = 24;

template <typename T>
std::size_t FormatDecimal(char (&szBuffer)[kNumberTextSize], T value)
{
    const std::to_chars_result result = std::to_chars(szBuffer, szBuffer + kNumberTextSize, value);
    return static_cast<std::size_t>(result.ptr - szBuffer);
}

// The leading number of a text, the way the C library reads it: blanks, an
// optional sign, then digits up to the first other byte. The magnitude
// saturates at the largest 64-bit value. pEnd bounds the scan (null: up to the 0 byte).
struct DecimalText {
    bool bNegative = false;
    bool bOverflow = false;
    std::uint64_t nMagnitude = 0;
};

DecimalText ReadDecimal(const char* pText, const char* pEnd = nullptr);

// atoi: saturates at the int range.
int ReadInt(const char* pText, const char* pEnd = nullptr);
// strtoul base 10 with a 32-bit result: out of range gives 0xFFFFFFFF, a minus sign negates.
std::uint32_t ReadUInt32(const char* pText);
// Signed 64-bit: saturates at the int64 range.
std::int64_t ReadInt64(const char* pText);
// Unsigned 64-bit: the full unsigned range without a sign; with a minus sign the
// same bits as the signed reading, so both families read each other's values.
std::uint64_t ReadUInt64(const char* pText);

}  // namespace ruvo
