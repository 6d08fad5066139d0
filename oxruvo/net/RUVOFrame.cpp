#include "RUVOFrame.h"

namespace {

// atoi's reading cut to 8 bits: blanks, an optional sign, digits. Wrapping
// arithmetic keeps the low byte right for any length of digits.
unsigned LowByteOfDecimal(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = (*p++ == '-');
    unsigned nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        nValue = nValue * 10u + static_cast<unsigned>(*p - '0');
    return (bNegative ? 0u - nValue : nValue) & 0xFFu;
}

}  // namespace

unsigned long IPStringToAddr(const char* pszAddress)
{
    if (!pszAddress)
        return 0;
    unsigned long nAddress = LowByteOfDecimal(pszAddress);
    if (nAddress == 0)
        return 0;
    // Only the first 16 characters are looked at for dots.
    int nShift = 8;
    for (int i = 0; i < 16 && pszAddress[i] != '\0' && nShift <= 24; ++i) {
        if (pszAddress[i] != '.')
            continue;
        nAddress |= static_cast<unsigned long>(LowByteOfDecimal(pszAddress + i + 1)) << nShift;
        nShift += 8;
    }
    return nAddress;
}
