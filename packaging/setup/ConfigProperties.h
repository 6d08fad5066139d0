// The public properties of the installer package that preset Korvane's settings,
// and the Config.ini keys they go to. A property that is not given (or given
// empty) leaves its key alone, so without properties Korvane's defaults stand and
// an upgrade keeps what the program folder's Config.ini holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct CConfigWrite {
    std::string strSection;
    std::string strKey;
    std::wstring strValue;
};

struct CConfigPlan {
    std::vector<CConfigWrite> writes;  // in the order of the property table
    std::wstring strError;             // not empty: a property is unusable, nothing is written
};

class CConfigProperties {
public:
    // What a property's value must be: any text on one line, a TCP port, or an
    // entry that Korvane's lists offer (hour, minute, interval in minutes).
    enum class Rule { Text, Port, Hour, Minute, Interval };

    struct Entry {
        const wchar_t* pszProperty;
        const char* pszSection;
        const char* pszKey;
        Rule rule;
    };

    static const std::vector<Entry>& Entries();

    // The keys to write for the given properties (property(name) is the value, empty
    // when not set). Numbers are written in plain decimal; an SMTP server also turns
    // sending through it on (UseSMTP=1).
    static CConfigPlan Plan(const std::function<std::wstring(const wchar_t*)>& property);
};
