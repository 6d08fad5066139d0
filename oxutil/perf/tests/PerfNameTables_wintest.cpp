// The name tables as the registry stores them, read into the names PDH's ANSI
// functions use (code page 949 in the tests' Wine, as on the target systems).
#include "oxutil/perf/PerfNameTables_win.h"

#include "common/win/UniqueAny.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// A key of its own under the test prefix's current user, removed afterwards.
class ScratchKey {
public:
    ScratchKey() : m_path(L"Software\\KorvaneTests\\PerfNames" + std::to_wstring(GetCurrentProcessId()))
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, m_key.put(),
                        nullptr);
    }
    ~ScratchKey()
    {
        m_key.reset();
        RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
    }
    HKEY get() const { return m_key.get(); }
    bool Set(DWORD type, const std::wstring& data)
    {
        return RegSetValueExW(m_key.get(), L"Counter", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    std::wstring m_path;
    common::UniqueRegKey m_key;
};

// Entries joined as REG_MULTI_SZ: each ends with a 0, the list with one more.
std::wstring MultiString(std::initializer_list<std::wstring> entries)
{
    std::wstring data;
    for (const auto& entry : entries) {
        data += entry;
        data.push_back(L'\0');
    }
    data.push_back(L'\0');
    return data;
}

}  // namespace

TEST(PerfNameTables, ReadsAKoreanTableAsTheSystemsNames)
{
    ScratchKey key;
    ASSERT_NE(key.get(), nullptr);
    // "프로세스" and "% 프로세서 시간", stored as the registry stores them (UTF-16).
    const std::wstring process = L"\uD504\uB85C\uC138\uC2A4";
    const std::wstring processorTime = L"% \uD504\uB85C\uC138\uC11C \uC2DC\uAC04";
    ASSERT_TRUE(key.Set(REG_MULTI_SZ, MultiString({L"1", L"1847", L"230", process, L"6", processorTime})));
    const auto local = perfnames::ReadNameTable(key.get());
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[1].index, 230u);
    EXPECT_EQ(local[1].name, "\xC7\xC1\xB7\xCE\xBC\xBC\xBD\xBA");  // code page 949
    EXPECT_EQ(local[2].index, 6u);

    // Joined with the English table, the template's names reach the listed ones.
    const perfnames::PerfNameMap map({{230, "Process"}, {6, "% Processor Time"}}, local);
    perfnames::PerfNameMap::ResolvedObject resolved;
    ASSERT_TRUE(map.ResolveObject("Process", {local[1].name}, resolved));
    EXPECT_EQ(resolved.listedName, local[1].name);
    EXPECT_EQ(map.ListedCounterName("% Processor Time", {local[2].name}, resolved.english), local[2].name);
}

TEST(PerfNameTables, AnythingButAMultiStringIsNoTable)
{
    ScratchKey key;
    ASSERT_NE(key.get(), nullptr);
    EXPECT_TRUE(perfnames::ReadNameTable(key.get()).empty());  // no value
    ASSERT_TRUE(key.Set(REG_SZ, MultiString({L"230", L"Process"})));
    EXPECT_TRUE(perfnames::ReadNameTable(key.get()).empty());
    ASSERT_TRUE(key.Set(REG_MULTI_SZ, MultiString({})));
    EXPECT_TRUE(perfnames::ReadNameTable(key.get()).empty());
}
