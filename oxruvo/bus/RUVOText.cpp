/*
 * Reads the leading decimal number of a byte text once, as a sign, a saturated 64-bit magnitude
 * and an overflow flag. It then narrows that reading to int, 32-bit, signed 64-bit or unsigned
 * 64-bit results, each clamping what its type cannot hold.
 */
#include "oxruvo/bus/RUVOText.h"

#include <climits>

namespace ruvo {

namespace {

bool IsBlank(char ch)
{
    // Space and the bytes 9 to 13: tab, newline, vertical tab, form feed and carriage return.
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

}  // namespace

DecimalText ReadDecimal(const char* pText, const char* pEnd)
{
    DecimalText result;
    if (!pText)
        return result;
    // With pEnd, the bound is checked before the byte is read, so the byte at pEnd is never
    // touched.
    auto more = [&](const char* p) { return (pEnd ? p < pEnd : true) && *p != '\0'; };
    const char* p = pText;
    while (more(p) && IsBlank(*p))
        ++p;
    if (more(p) && (*p == '+' || *p == '-')) {
        result.bNegative = (*p == '-');
        ++p;
    }
    for (; more(p) && *p >= '0' && *p <= '9'; ++p) {
        const std::uint64_t nDigit = static_cast<std::uint64_t>(*p - '0');
        // Tests whether mag*10+digit would exceed UINT64_MAX without overflowing. At
        // 1844674407370955161, digit 5 still fits, giving exactly UINT64_MAX, while digit 6
        // overflows.
        if (result.nMagnitude > (UINT64_MAX - nDigit) / 10) {
            result.bOverflow = true;
            result.nMagnitude = UINT64_MAX;
        } else if (!result.bOverflow) {
            result.nMagnitude = result.nMagnitude * 10 + nDigit;
        }
    }
    return result;
}

int ReadInt(const char* pText, const char* pEnd)
{
    const DecimalText d = ReadDecimal(pText, pEnd);
    if (d.bNegative) {
        // A magnitude of exactly 2147483648 also lands here, so "-2147483648" reads as INT_MIN.
        if (d.nMagnitude >= static_cast<std::uint64_t>(INT_MAX) + 1)
            return INT_MIN;
        return -static_cast<int>(d.nMagnitude);
    }
    if (d.nMagnitude > static_cast<std::uint64_t>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(d.nMagnitude);
}

std::uint32_t ReadUInt32(const char* pText)
{
    const DecimalText d = ReadDecimal(pText);
    if (d.nMagnitude > UINT32_MAX)
        return UINT32_MAX;
    const std::uint32_t nValue = static_cast<std::uint32_t>(d.nMagnitude);
    // Unsigned negation wraps: "-1" gives 4294967295 and "-5" gives 4294967291.
    return d.bNegative ? static_cast<std::uint32_t>(0u - nValue) : nValue;
}

std::int64_t ReadInt64(const char* pText)
{
    const DecimalText d = ReadDecimal(pText);
    if (d.bNegative) {
        if (d.nMagnitude >= static_cast<std::uint64_t>(INT64_MAX) + 1)
            return INT64_MIN;
        return -static_cast<std::int64_t>(d.nMagnitude);
    }
    if (d.nMagnitude > static_cast<std::uint64_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(d.nMagnitude);
}

std::uint64_t ReadUInt64(const char* pText)
{
    const DecimalText d = ReadDecimal(pText);
    if (d.bNegative)
        return static_cast<std::uint64_t>(ReadInt64(pText));
    return d.nMagnitude;
}

}  // namespace ruvo
