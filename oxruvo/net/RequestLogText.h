// The texts of the blocking record client's request log: the per-day file
// name, and the key and value of one failed request's line in the
// "BSock_Error" section. Header-only, so the tests of both builds use it as
// the library does.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace ruvo {

constexpr char kRequestLogSection[] = "BSock_Error";

// "sock_yyyymmdd.ini"
inline std::string RequestLogFileName(int nYear, int nMonth, int nDay)
{
    char szName[64];
    std::snprintf(szName, sizeof(szName), "sock_%04d%02d%02d.ini", nYear, nMonth, nDay);
    return szName;
}

namespace detail {

inline bool EqualNoCaseAscii(const char* pText, const char* pLower, std::size_t nLength)
{
    for (std::size_t i = 0; i < nLength; ++i) {
        const char ch = (pText[i] >= 'A' && pText[i] <= 'Z') ? static_cast<char>(pText[i] + ('a' - 'A')) : pText[i];
        if (ch != pLower[i])
            return false;
    }
    return true;
}

}  // namespace detail

// True for a name of the log family ("sock_*.ini", case ignored).
inline bool IsRequestLogFileName(const char* pszName)
{
    const std::size_t nLength = pszName ? std::strlen(pszName) : 0;
    return nLength >= 9 && detail::EqualNoCaseAscii(pszName, "sock_", 5) &&
           detail::EqualNoCaseAscii(pszName + nLength - 4, ".ini", 4);
}

// "hhmmss.<tick count in upper-case hexadecimal>"
inline std::string RequestLogKey(int nHour, int nMinute, int nSecond, unsigned long dwTick)
{
    char szKey[64];
    std::snprintf(szKey, sizeof(szKey), "%02d%02d%02d.%lX", nHour, nMinute, nSecond, dwTick);
    return szKey;
}

// "<error>, <time-out>ms, ruvo://<from>/<to>/<command>?..." Control bytes of
// the names become blanks, so a name cannot start a line of its own.
inline std::string RequestLogValue(int nError, int nTimeout, const char* pszFrom, const char* pszTo,
                                   const char* pszCommand)
{
    char szHead[64];
    std::snprintf(szHead, sizeof(szHead), "%d, %dms, ruvo://", nError, nTimeout);
    std::string strValue = szHead;
    const char* const names[3] = {pszFrom, pszTo, pszCommand};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            strValue += '/';
        for (const char* p = names[i] ? names[i] : ""; *p; ++p)
            strValue += (static_cast<unsigned char>(*p) < 0x20) ? ' ' : *p;
    }
    strValue += "?...";
    return strValue;
}

}  // namespace ruvo
