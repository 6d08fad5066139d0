#include "oxutil/perf/PerfNameTables_win.h"

#include "common/text/CodePageText_win.h"
#include "common/win/UniqueAny.h"

#include <windows.h>
#include <pdh.h>

#include <cstdio>
#include <string>

namespace perfnames {

namespace {

constexpr wchar_t kPerflib[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
// The tables hold a few thousand names; anything far larger is no name table.
constexpr DWORD kMaxTableBytes = 64u * 1024u * 1024u;

// The entries of a REG_MULTI_SZ value, each in the ANSI code page as PDH's
// A functions give names.
std::vector<std::string> SplitMultiString(const std::wstring& data)
{
    std::vector<std::string> entries;
    size_t pos = 0;
    while (pos < data.size() && data[pos] != L'\0') {
        size_t end = data.find(L'\0', pos);
        if (end == std::wstring::npos)
            end = data.size();
        entries.push_back(codepage::FromWide(std::wstring_view(data).substr(pos, end - pos), codepage::kAnsi));
        pos = end + 1;
    }
    return entries;
}

// The "Counter" value of an open key, grown until it fits.
bool ReadCounterValue(HKEY key, std::vector<std::string>& entries)
{
    DWORD capacity = 512 * 1024;
    while (capacity <= kMaxTableBytes) {
        std::wstring data(capacity / sizeof(wchar_t) + 2, L'\0');
        DWORD type = 0, size = capacity;
        const LONG status = RegQueryValueExW(key, L"Counter", nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        if (status == ERROR_MORE_DATA) {
            capacity = size > capacity ? size + 4096 : capacity * 2;
            continue;
        }
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ)
            return false;
        data.resize(size / sizeof(wchar_t));
        entries = SplitMultiString(data);
        return !entries.empty();
    }
    return false;
}

}  // namespace

std::vector<IndexedName> ReadNameTable(HKEY key)
{
    std::vector<std::string> entries;
    return ReadCounterValue(key, entries) ? ParseIndexedNames(entries) : std::vector<IndexedName>();
}

namespace {

// From one of the performance keys (HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT),
// which are closed like opened keys to release what the system holds for them.
std::vector<IndexedName> ReadPerformanceKey(HKEY predefined)
{
    const common::UniqueRegKey key(predefined);
    return ReadNameTable(key.get());
}

std::vector<IndexedName> ReadPerflibLanguage(const wchar_t* language)
{
    common::UniqueRegKey key;
    const std::wstring path = std::wstring(kPerflib) + L"\\" + language;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return {};
    return ReadNameTable(key.get());
}

std::vector<IndexedName> LookUpEachIndex(const std::vector<IndexedName>& english)
{
    std::vector<IndexedName> local;
    for (const auto& entry : english) {
        char name[PDH_MAX_COUNTER_NAME + 1] = {};
        DWORD size = PDH_MAX_COUNTER_NAME;
        if (PdhLookupPerfNameByIndexA(nullptr, entry.index, name, &size) == ERROR_SUCCESS && name[0])
            local.push_back(IndexedName{entry.index, name});
    }
    return local;
}

}  // namespace

std::vector<IndexedName> LoadEnglishNames()
{
    std::vector<IndexedName> names = ReadPerformanceKey(HKEY_PERFORMANCE_TEXT);
    return names.empty() ? ReadPerflibLanguage(L"009") : names;
}

std::vector<IndexedName> LoadLocalNames(const std::vector<IndexedName>& english)
{
    std::vector<IndexedName> names = ReadPerformanceKey(HKEY_PERFORMANCE_NLSTEXT);
    if (names.empty())
        names = ReadPerflibLanguage(L"CurrentLanguage");
    if (names.empty()) {
        // Older systems keep each language under its primary language ID, in hex.
        wchar_t language[8];
        swprintf(language, 8, L"%03X", PRIMARYLANGID(GetSystemDefaultUILanguage()));
        names = ReadPerflibLanguage(language);
    }
    return names.empty() ? LookUpEachIndex(english) : names;
}

}  // namespace perfnames
