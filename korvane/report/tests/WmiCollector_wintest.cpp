// CollectWmiClass through the real Meltic.exe and the system's WMI service.
#include "common/win/UniqueAny.h"
#include "korvane/report/CInfoTable.h"
#include "korvane/report/WmiCollector.h"
#include "meltic/exchange/ExchangeBlock.h"
#include "meltic/exchange/MelticCommandLine.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// The program folder comes from the KORVANE_DIST_DIR_WIN_C macro, used as a C string.
const std::string kMeltic = std::string(KORVANE_DIST_DIR_WIN_C) + "\\Meltic.exe";

// The object list W\0, W\1, ... up to the first missing number.
std::vector<std::string> ObjectList(const CInfoTable& table, const std::string& cls)
{
    std::vector<std::string> entries;
    // The list's size is the next index to look up; e.g. with W\0 and W\1 present and W\2 absent
    // the loop stops at two entries.
    while (const std::string* entry = table.Find(cls + "\\" + std::to_string(entries.size())))
        entries.push_back(*entry);
    return entries;
}

bool AnyBlockNamedInTicks(DWORD first, DWORD last)
{
    // Ticks run from first through last + 31; the != test, unlike <, still ends when the DWORD
    // tick count wraps past its maximum.
    for (DWORD tick = first; tick != last + 32; ++tick) {
        const common::UniqueHandle block(
            OpenFileMappingA(FILE_MAP_READ, FALSE, exchange::FormatExchangeBlockName(tick).c_str()));
        // Opening succeeds only while a mapping of that name exists; the handle is closed when it
        // leaves scope.
        if (block)
            return true;
    }
    return false;
}

}  // namespace

TEST(CollectWmiClass, OperatingSystemGivesInstanceFirstInstanceAndListKeys)
{
    CInfoTable table;
    // Win32_OperatingSystem has one instance, so its list has exactly one entry.
    CollectWmiClass(table, "root\\cimv2", "Win32_OperatingSystem", kMeltic);

    const std::vector<std::string> list = ObjectList(table, "Win32_OperatingSystem");
    ASSERT_EQ(list.size(), 1u);
    const std::string& instance = list[0];
    ASSERT_FALSE(instance.empty());
    EXPECT_EQ(table.GetInfo("Win32_OperatingSystem\\" + instance), instance);

    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    // The buffer is of char, so its size in bytes is also its length in characters.
    DWORD length = sizeof(computer);
    GetComputerNameA(computer, &length);
    EXPECT_EQ(table.GetInfo("Win32_OperatingSystem\\" + instance + "\\CSName"), computer);
    EXPECT_EQ(table.GetInfo("Win32_OperatingSystem\\\\CSName"), computer);
    // CodeSet is compared with the active code page written in decimal.
    EXPECT_EQ(table.GetInfo("Win32_OperatingSystem\\\\CodeSet"), std::to_string(GetACP()));
}

TEST(CollectWmiClass, ProcessesFormAnObjectListOfUniqueNames)
{
    // A process that is starting or ending while WMI lists it may come without a
    // name; such a snapshot is taken again, since the unnamed instance would stand
    // in for the first one.
    CInfoTable table;
    std::vector<std::string> list;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Clearing before each attempt keeps keys of an earlier snapshot out of the one that is
        // checked.
        table.ClearInfo();
        CollectWmiClass(table, "root\\cimv2", "Win32_Process", kMeltic);
        list = ObjectList(table, "Win32_Process");
        // A snapshot whose list has no empty name is kept; after five attempts the last one is
        // used regardless.
        if (std::find(list.begin(), list.end(), std::string()) == list.end())
            break;
    }
    ASSERT_GE(list.size(), 3u);
    // Equal sizes of the set and the list mean no name appears twice.
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size());
    EXPECT_NE(std::find(list.begin(), list.end(), "Meltic.exe"), list.end()) << "Meltic sees itself";
    for (const std::string& instance : list) {
        EXPECT_EQ(table.GetInfo("Win32_Process\\" + instance), instance);
        EXPECT_NE(table.Find("Win32_Process\\" + instance + "\\Handle"), nullptr) << instance;
    }
    // The first instance is readable without its name.
    EXPECT_EQ(table.GetInfo("Win32_Process\\\\Handle"), table.GetInfo("Win32_Process\\" + list[0] + "\\Handle"));
    // The list follows the order in which the instances' keys were stored.
    std::vector<std::string> firstSeen;
    // Each key is cut after the class prefix; keys with no further backslash (list entries,
    // class\instance) and those with an empty instance (first-instance keys) are skipped, and the
    // rest give instances in first-appearance order.
    for (const std::string& key : table.m_arrKeys) {
        const std::string rest = key.substr(std::string("Win32_Process\\").size());
        const std::size_t slash = rest.find('\\');
        if (slash == std::string::npos || slash == 0)
            continue;
        const std::string instance = rest.substr(0, slash);
        if (std::find(firstSeen.begin(), firstSeen.end(), instance) == firstSeen.end())
            firstSeen.push_back(instance);
    }
    EXPECT_EQ(firstSeen, list);
}

TEST(CollectWmiClass, NothingIsStoredWhenThereIsNoAnswer)
{
    // 128 characters is one more than IsWmiRequestStorable accepts.
    const std::string tooLong(128, 'x');
    const struct {
        std::string ns, cls, meltic;
    } cases[] = {
        {"root\\cimv2", "Win32_NoSuchClass", kMeltic},
        {"root\\NoSuchNamespace", "Win32_Process", kMeltic},
        {"root\\cimv2", "Win32_Process", std::string(KORVANE_DIST_DIR_WIN_C) + "\\NoSuchMeltic.exe"},
        {tooLong, "Win32_Process", kMeltic},
        {"root\\cimv2", tooLong, kMeltic},
    };
    for (const auto& c : cases) {
        CInfoTable table;
        CollectWmiClass(table, c.ns, c.cls, c.meltic);
        // Names are cut to 30 characters so the long cases keep the message short.
        EXPECT_TRUE(table.m_arrKeys.empty()) << c.ns.substr(0, 30) << " " << c.cls.substr(0, 30) << " " << c.meltic;
    }
}

TEST(CollectWmiClass, TwoDirectivesForOneClassAndNoBlockLeftBehind)
{
    CInfoTable table;
    // The tick range brackets both calls, so every exchange block name they could have used is
    // checked afterwards.
    const DWORD first = GetTickCount();
    CollectWmiClass(table, "root\\cimv2", "Win32_OperatingSystem", kMeltic);
    const std::size_t keysOnce = table.m_arrKeys.size();
    CollectWmiClass(table, "root\\cimv2", "Win32_OperatingSystem", kMeltic);
    const DWORD last = GetTickCount();

    ASSERT_GT(keysOnce, 0u);
    // The second call sets every key again, doubling m_arrKeys, while W\0 is overwritten, so the
    // list keeps one entry.
    EXPECT_EQ(table.m_arrKeys.size(), 2 * keysOnce) << "the second directive writes the same keys again";
    EXPECT_EQ(ObjectList(table, "Win32_OperatingSystem").size(), 1u);
    EXPECT_FALSE(AnyBlockNamedInTicks(first, last)) << "every exchange block is released";
}

TEST(CollectWmiClass, InstancesWithoutNameAreListedEmptyThenWithStars)
{
    // Network adapter configurations have no Name property.
    const std::string cls = "Win32_NetworkAdapterConfiguration";
    CInfoTable table;
    CollectWmiClass(table, "root\\cimv2", cls, kMeltic);
    const std::vector<std::string> list = ObjectList(table, cls);
    if (list.empty())
        GTEST_SKIP() << "this system has no network adapter configuration";

    EXPECT_EQ(list[0], "");
    // The unnamed first instance has no name of its own, so its values are read only through
    // class\\property.
    const std::string* index = table.Find(cls + "\\\\Index");
    ASSERT_NE(index, nullptr) << "the unnamed first instance is read through its ordinary keys";
    // The instance key and the first-instance key coincide, and it is stored once.
    EXPECT_EQ(std::count(table.m_arrKeys.begin(), table.m_arrKeys.end(), cls + "\\\\Index"), 1);
    std::string stars;
    // Later unnamed instances are named with stars, n stars for list index n: "*", "**", and so
    // on.
    for (std::size_t n = 1; n < list.size(); ++n) {
        stars += '*';
        EXPECT_EQ(list[n], stars);
        EXPECT_NE(table.Find(cls + "\\" + stars + "\\Index"), nullptr) << stars;
    }
}
