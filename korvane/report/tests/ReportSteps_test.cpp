// The text-and-number steps of a report build, with small fixtures in place of
// the system.
#include "korvane/report/ReportSteps.h"

#include "common/text/Utf8Text.h"

#include "korvane/report/tests/CollectorFakes.h"

#include <gtest/gtest.h>

#include <map>

using namespace reportsteps;

namespace {

// Looks the key up and, when it is absent, records a non-fatal failure naming it. It still returns
// the empty string, so the comparison that follows runs and reports too.
std::string Value(const CInfoTable& table, const std::string& key)
{
    std::string value;
    EXPECT_TRUE(table.Lookup(key, value)) << "missing key " << key;
    return value;
}

// Only reports whether the key is present and records no failure, so it serves the checks that a
// key must be absent.
bool Has(const CInfoTable& table, const std::string& key)
{
    std::string value;
    return table.Lookup(key, value);
}

}  // namespace

// Each case fills a fresh table, so no key can come from an earlier case. SHORTDATE pads the month
// with a blank (" 3/05") while days, hours and minutes are zero-padded.
TEST(DateTimeKeys, HaveTheirExactFormats)
{
    struct Case {
        LocalTime time;
        const char *date, *clock, *shortDate, *shortTime, *shortDate2, *shortTime2;
    };
    // The Korean units in the system's code page (949 under Wine, where the
    // CodePageText tests check those bytes).
    const Case cases[] = {
        {{2008, 3, 5, 9, 7, 2}, "2008/03/05", "09:07:02", " 3/05", "09:07", " 3월05일", "09시07분"},
        {{2024, 12, 25, 23, 59, 59}, "2024/12/25", "23:59:59", "12/25", "23:59", "12월25일", "23시59분"},
        {{2025, 1, 1, 0, 0, 0}, "2025/01/01", "00:00:00", " 1/01", "00:00", " 1월01일", "00시00분"},
    };
    for (const auto& c : cases) {
        CInfoTable table;
        StoreDateTimeKeys(table, c.time);
        EXPECT_EQ(Value(table, "DATE"), c.date);
        EXPECT_EQ(Value(table, "TIME"), c.clock);
        EXPECT_EQ(Value(table, "SHORTDATE"), c.shortDate);
        EXPECT_EQ(Value(table, "SHORTTIME"), c.shortTime);
        // The table holds the unit text in the system code page, so the UTF-8 literal is converted
        // with utf8::ToAnsi before the comparison.
        EXPECT_EQ(Value(table, "SHORTDATE2"), utf8::ToAnsi(c.shortDate2));
        EXPECT_EQ(Value(table, "SHORTTIME2"), utf8::ToAnsi(c.shortTime2));
    }
}

// UsedPercent truncates the free share and subtracts it from 100. For example, 333 of 1000 free is
// 33.3, truncated to 33, which gives 67 used. A zero total and an available figure above the total
// both give 0.
TEST(MemoryFigures, PercentagesTruncateTheFreeShare)
{
    struct Case {
        uint64_t available, total;
        int used;
    };
    const Case cases[] = {
        {333, 1000, 67},  // 33.3 % free -> 33 -> 67 used
        {0, 1000, 100},
        {1000, 1000, 0},
        {0, 0, 0},        // a failed query must not divide by zero
        {2000, 1000, 0},  // more available than total reads as nothing used
        {1ull << 40, 3ull << 40, 67},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsedPercent(c.available, c.total), c.used) << c.available << "/" << c.total;

    // The physical figures are 2147483648 free of 8589934592, exactly 25 % free, so 75 % is used.
    // The virtual figures are 2000000000 of 2147352576, 93.14 % free, truncated to 93, so 7 % is
    // used.
    MemoryFigures figures;
    figures.totalPhys = 8589934592ull;
    figures.availPhys = 2147483648ull;
    figures.totalVirtual = 2147352576ull;
    figures.availVirtual = 2000000000ull;
    const MemoryTexts texts = FormatMemory(figures);
    EXPECT_EQ(texts.total, "8589934592");
    EXPECT_EQ(texts.free, "2147483648");
    EXPECT_EQ(texts.percent, "75");
    EXPECT_EQ(texts.vtotal, "2147352576");
    EXPECT_EQ(texts.vfree, "2000000000");
    EXPECT_EQ(texts.vpercent, "7");
}

// Only the upper 32 significant bits survive. So 2^40+1 loses its low bit, and ~0 becomes
// 0xFFFFFFFF shifted left by 32.
TEST(ToDouble, KeepsThe32MostSignificantBits)
{
    EXPECT_EQ(ToDouble(0), 0.0);
    EXPECT_EQ(ToDouble(999), 999.0);
    EXPECT_EQ(ToDouble(0xFFFFFFFFull), 4294967295.0);
    EXPECT_EQ(ToDouble(1ull << 32), 4294967296.0);
    EXPECT_EQ(ToDouble((1ull << 40) + 1), 1099511627776.0);  // the low bit is dropped
    EXPECT_EQ(ToDouble(~0ull), 18446744069414584320.0);      // 0xFFFFFFFF << 32
}

// Each probe entry holds a type code, a flag, the total, the free bytes and the name. The type
// codes follow the Windows GetDriveType values: 2 is removable, 3 fixed, 4 remote, 5 CD-ROM and 6
// RAM disk. Only C:, E: and Z: are numbered. A: is removable but has false in its flag, and D:, G:
// and H: are of other types.
TEST(Drives, OnlyFixedAndRemovableDrivesWithSpaceAreNumbered)
{
    FakeDriveProbe probe;
    probe.drives = {
        {'A', {2, false, 0, 0, "floppy"}},  {'C', {3, true, 1000, 1, "Local Disk (C:)"}},
        {'D', {5, true, 700, 0, "DVD"}},    {'E', {2, true, 4000, 1000, "USB (E:)"}},
        {'G', {4, true, 100, 50, "share"}}, {'H', {6, true, 100, 50, "ram"}},
        {'Z', {3, true, 0, 0, ""}},
    };
    CInfoTable table;
    CollectDrives(table, probe);

    EXPECT_EQ(Value(table, "DRIVE\\0"), "0");
    EXPECT_EQ(Value(table, "DRIVE\\0\\DriveID"), "C:");
    EXPECT_EQ(Value(table, "DRIVE\\0\\Name"), "Local Disk (C:)");
    EXPECT_EQ(Value(table, "DRIVE\\0\\TotalSize"), "1000");
    // Used is the total minus the free bytes: 1000 − 1 = 999. The percentage truncates the used
    // share, 99.9 to 99, unlike UsedPercent, which would truncate the free 0.1 % to 0 and show
    // 100.
    EXPECT_EQ(Value(table, "DRIVE\\0\\UsedSize"), "999");
    EXPECT_EQ(Value(table, "DRIVE\\0\\FreeSize"), "1");
    EXPECT_EQ(Value(table, "DRIVE\\0\\UsedPercent"), "99");
    EXPECT_EQ(Value(table, "DRIVE\\1"), "1");
    EXPECT_EQ(Value(table, "DRIVE\\1\\DriveID"), "E:");
    // E: has 1000 free of 4000, so 3000/4000 gives exactly 75.
    EXPECT_EQ(Value(table, "DRIVE\\1\\UsedPercent"), "75");
    // A drive whose total is 0 is listed, without a percentage.
    EXPECT_EQ(Value(table, "DRIVE\\2\\DriveID"), "Z:");
    EXPECT_FALSE(Has(table, "DRIVE\\2\\UsedPercent"));
    // Numbering is dense, 0 to 2 for C:, E: and Z:, so no fourth entry exists.
    EXPECT_FALSE(Has(table, "DRIVE\\3"));

    // Keys in the order a drive sets them.
    const std::vector<std::string> first(table.m_arrKeys.begin(), table.m_arrKeys.begin() + 7);
    // m_arrKeys keeps insertion order, so its first seven entries are drive 0's keys in the order
    // CollectDrives sets them.
    EXPECT_EQ(first, (std::vector<std::string>{"DRIVE\\0", "DRIVE\\0\\DriveID", "DRIVE\\0\\Name", "DRIVE\\0\\TotalSize",
                                               "DRIVE\\0\\UsedSize", "DRIVE\\0\\FreeSize", "DRIVE\\0\\UsedPercent"}));
}

// The free space is tb/3, truncated to 366503875925. Used is 4398046511104 − 366503875925 =
// 4031542635179, which is 91.67 % and is shown as 91. Truncating the free share instead would have
// shown 92.
TEST(Drives, LargeDrivesGiveTruncatedPercentages)
{
    FakeDriveProbe probe;
    const uint64_t tb = 1ull << 40;
    probe.drives = {{'C', {3, true, 4 * tb, tb / 3, "big"}}};
    CInfoTable table;
    CollectDrives(table, probe);
    EXPECT_EQ(Value(table, "DRIVE\\0\\TotalSize"), "4398046511104");
    EXPECT_EQ(Value(table, "DRIVE\\0\\UsedPercent"), "91");  // 91.67 truncated
}

TEST(PagingFiles, SumsEveryEntrysFileOnce)
{
    const std::map<std::string, uint64_t> sizes = {
        {"C:\\pagefile.sys", 1000}, {"D:\\pagefile.sys", 500}, {"E:\\swap.sys", 7}};
    const auto size = [&](const std::string& path) {
        auto it = sizes.find(path);
        return it == sizes.end() ? uint64_t(0) : it->second;
    };
    struct Case {
        const char* what;
        std::vector<std::string> entries, existing;
        uint64_t total;
    };
    const Case cases[] = {
        {"sizes after the path", {"C:\\pagefile.sys 1024 4096", "D:\\pagefile.sys 0 0"}, {}, 1500},
        {"only the path", {"E:\\swap.sys"}, {}, 7},
        {"no entries", {}, {}, 0},
        {"missing file", {"F:\\none.sys 1 2"}, {}, 0},
        {"system-chosen drive", {"?:\\pagefile.sys"}, {"\\??\\C:\\pagefile.sys", "\\??\\D:\\pagefile.sys"}, 1500},
        {"the same file twice", {"C:\\pagefile.sys", "c:\\PAGEFILE.SYS 1 2"}, {}, 1000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> traced;
        EXPECT_EQ(
            SumPagingFiles(c.entries, c.existing, size, [&](const std::string& entry) { traced.push_back(entry); }),
            c.total)
            << c.what;
        // The trace callback receives every entry as written, in order, including entries whose
        // file is missing or counted already.
        EXPECT_EQ(traced, c.entries) << c.what;
    }
}

// Keys match case-blind, so "pdhinfo" and "WMIINFO" count while "PDH" and "Other" are skipped. A
// WMI value splits at its first comma into namespace and class, and any further field is ignored.
// A value without a comma, "nocomma", yields no directive, which leaves five.
TEST(Directives, AreReadInFileOrderWithTheirKeysCaseBlind)
{
    const std::vector<std::string> keys = {"PDHInfo", "pdhinfo", "PDH",   "WMIInfo",
                                           "wmiinfo", "WMIInfo", "Other", "WMIINFO"};
    const std::vector<std::string> values = {"Process", "tcp",
                                             "IP",      "root\\cimv2,Win32_Process",
                                             "nocomma", "root\\cimv2,Win32_OperatingSystem,extra",
                                             "x",       ",Win32_Empty"};
    const auto directives = ParseDirectives(keys, values);
    ASSERT_EQ(directives.size(), 5u);
    EXPECT_EQ(directives[0].kind, Directive::PerfObject);
    EXPECT_EQ(directives[0].object, "Process");
    EXPECT_EQ(directives[1].object, "tcp");
    EXPECT_EQ(directives[2].kind, Directive::WmiClass);
    EXPECT_EQ(directives[2].wmiNamespace, "root\\cimv2");
    EXPECT_EQ(directives[2].wmiClass, "Win32_Process");
    EXPECT_EQ(directives[3].wmiClass, "Win32_OperatingSystem");
    EXPECT_EQ(directives[4].wmiNamespace, "");
    EXPECT_EQ(directives[4].wmiClass, "Win32_Empty");

    // The lines are concatenated with no separator, and no lines give an empty title.
    EXPECT_EQ(JoinTitleLines({"A", "B"}), "AB");
    EXPECT_EQ(JoinTitleLines({}), "");
}

// A name found in the listed objects is returned only on an exact, case-sensitive match, which is
// why "process" fails. Otherwise the protocol names fall back case-blind to their v4 objects, even
// when nothing is listed. Anything else, including "TCPv6" when it is not listed, resolves to "".
TEST(PerfObjectNames, FallBackToTheVersionedProtocolObjects)
{
    const std::vector<std::string> modern = {"Process", "TCPv4", "IPv4", "UDPv4"};
    const std::vector<std::string> legacy = {"Process", "TCP", "IP", "UDP"};
    struct Case {
        const char* name;
        const std::vector<std::string>* listed;
        const char* resolved;
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"Process", &modern, "Process"}, {"process", &modern, ""},  // listed names match exactly
        {"tcp", &modern, "TCPv4"},       {"Ip", &modern, "IPv4"},
        {"UDP", &modern, "UDPv4"},       {"TCP", &legacy, "TCP"},  // a system that lists the short name keeps it
        {"TCP", &none, "TCPv4"},                                   // no list at all: only the fallbacks remain
        {"Memory", &none, ""},           {"TCPv6", &modern, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePerfObjectName(c.name, *c.listed), c.resolved) << c.name;
}

// Counters are added counter by counter, each across all instances. Every addition pairs a table
// key without the leading backslash with the full counter path.
TEST(PerfCollection, WritesEveryCounterOfEveryInstanceAndTheInstanceList)
{
    ScriptedCounters source;
    source.objects["Obj"] = {{"c1", "c2"}, {"a", "b"}};
    source.valuesByPath = {
        {"\\Obj(a)\\c1", 11}, {"\\Obj(b)\\c1", 25769803776}, {"\\Obj(a)\\c2", -21}, {"\\Obj(b)\\c2", 22}};
    CInfoTable table;
    CollectPerfObject(table, "Obj", {"Obj"}, source);

    const std::vector<std::pair<std::string, std::string>> expectedOrder = {{"Obj(a)\\c1", "\\Obj(a)\\c1"},
                                                                            {"Obj(b)\\c1", "\\Obj(b)\\c1"},
                                                                            {"Obj(a)\\c2", "\\Obj(a)\\c2"},
                                                                            {"Obj(b)\\c2", "\\Obj(b)\\c2"}};
    EXPECT_EQ(source.added, expectedOrder);
    // A single query collects every added counter, and not one query per counter.
    EXPECT_EQ(source.queries, 1);
    EXPECT_EQ(Value(table, "Obj(a)\\c1"), "11");
    // The value is written as whole decimal text. 25769803776 is 24 × 2^30, beyond 32 bits, and
    // negative values keep their sign.
    EXPECT_EQ(Value(table, "Obj(b)\\c1"), "25769803776");  // 24 GB, whole
    EXPECT_EQ(Value(table, "Obj(a)\\c2"), "-21");
    EXPECT_EQ(Value(table, "Obj(b)\\c2"), "22");
    // The instance list is written twice, by index ("Obj\0") and by name ("Obj(a)"), and it stops
    // after the last instance.
    EXPECT_EQ(Value(table, "Obj\\0"), "a");
    EXPECT_EQ(Value(table, "Obj\\1"), "b");
    EXPECT_EQ(Value(table, "Obj(a)"), "a");
    EXPECT_EQ(Value(table, "Obj(b)"), "b");
    EXPECT_FALSE(Has(table, "Obj\\2"));
}

// The directive's name "tcp" forms the table keys, while the resolved "TCPv4" forms the counter
// path. An object without instances has no parentheses in its paths and writes no instance list.
TEST(PerfCollection, KeysUseTheDirectivesNameAndPathsTheResolvedOne)
{
    ScriptedCounters source;
    source.objects["TCPv4"] = {{"Connections Established"}, {}};
    source.valuesByPath = {{"\\TCPv4\\Connections Established", 7}};
    CInfoTable table;
    CollectPerfObject(table, "tcp", {"TCPv4"}, source);
    ASSERT_EQ(source.added.size(), 1u);
    EXPECT_EQ(source.added[0].first, "tcp\\Connections Established");
    EXPECT_EQ(source.added[0].second, "\\TCPv4\\Connections Established");
    EXPECT_EQ(Value(table, "tcp\\Connections Established"), "7");
    EXPECT_FALSE(Has(table, "tcp\\0"));

    // An object that is neither listed nor a fallback reads nothing at all.
    ScriptedCounters untouched;
    // "Memory" is neither listed nor a fallback name, so the source is never asked to add or query
    // anything.
    CollectPerfObject(table, "Memory", {"TCPv4"}, untouched);
    EXPECT_TRUE(untouched.added.empty());
    EXPECT_EQ(untouched.queries, 0);
}

// For each numbered Win32_Process name, the ProcessId text, or its "ProcessID" spelling, is
// matched against each Process instance's ID Process text. The matching instance's % Processor
// Time is copied under that name. For example, svchost.exe (512) finds svchost#1 and shows 1, and
// svchost.exe* (400) finds svchost and shows 3. ID 0 matches both Idle and _Total, and Idle,
// listed first, gives 95.
TEST(ProcessCpuMerge, MatchesWmiProcessesByIdText)
{
    ScriptedCounters source;
    source.objects["Process"] = {{}, {"Idle", "svchost", "svchost#1", "late", "_Total"}};
    CInfoTable table;
    const std::map<std::string, std::pair<std::string, std::string>> perf = {
        {"Idle", {"0", "95"}}, {"svchost", {"400", "3"}}, {"svchost#1", {"512", "1"}}, {"_Total", {"0", "100"}}};
    for (const auto& p : perf) {
        table.SetInfo("Process(" + p.first + ")\\ID Process", p.second.first);
        table.SetInfo("Process(" + p.first + ")\\% Processor Time", p.second.second);
    }
    // Two WMI processes of the same name are distinct instances.
    // The last one spells the property as some WMI providers do.
    const char* wmi[][3] = {{"System Idle Process", "0", "ProcessId"},
                            {"svchost.exe", "512", "ProcessId"},
                            {"svchost.exe*", "400", "ProcessId"},
                            {"gone.exe", "9999", "ProcessId"},
                            {"other.exe", "512", "ProcessID"}};
    for (int n = 0; n < 5; ++n) {
        table.SetInfo("Win32_Process\\" + std::to_string(n), wmi[n][0]);
        table.SetInfo(std::string("Win32_Process\\") + wmi[n][0] + "\\" + wmi[n][2], wmi[n][1]);
    }
    MergeProcessCpu(table, source);

    EXPECT_EQ(Value(table, "Win32_Process\\System Idle Process\\% Processor Time"), "95");
    EXPECT_EQ(Value(table, "Win32_Process\\svchost.exe\\% Processor Time"), "1");
    EXPECT_EQ(Value(table, "Win32_Process\\svchost.exe*\\% Processor Time"), "3");
    // An ID that matches no instance still writes the key, with an empty value.
    EXPECT_EQ(Value(table, "Win32_Process\\gone.exe\\% Processor Time"), "");
    EXPECT_EQ(Value(table, "Win32_Process\\other.exe\\% Processor Time"), "1");
}

// Entry 1 has an empty name, so the walk ends there and b.exe at index 2 is never visited, even
// though its ID matches.
TEST(ProcessCpuMerge, StopsAtTheFirstEmptyEntryAndNeedsBothSources)
{
    ScriptedCounters source;
    source.objects["Process"] = {{}, {"a"}};
    CInfoTable table;
    table.SetInfo("Process(a)\\ID Process", "1");
    table.SetInfo("Process(a)\\% Processor Time", "50");
    table.SetInfo("Win32_Process\\0", "a.exe");
    table.SetInfo("Win32_Process\\a.exe\\ProcessId", "1");
    table.SetInfo("Win32_Process\\1", "");
    table.SetInfo("Win32_Process\\2", "b.exe");
    table.SetInfo("Win32_Process\\b.exe\\ProcessId", "1");
    MergeProcessCpu(table, source);
    EXPECT_EQ(Value(table, "Win32_Process\\a.exe\\% Processor Time"), "50");
    EXPECT_FALSE(Has(table, "Win32_Process\\b.exe\\% Processor Time"));

    // Without WMI processes nothing is written.
    CInfoTable noWmi;
    noWmi.SetInfo("Process(a)\\ID Process", "1");
    // Without any Win32_Process keys, the merge adds no key at all.
    const size_t before = noWmi.m_arrKeys.size();
    MergeProcessCpu(noWmi, source);
    EXPECT_EQ(noWmi.m_arrKeys.size(), before);
}

// Each attempt builds a fresh source and replaces the list with the objects it reports. The third
// argument caps the number of attempts, and a pause follows every empty attempt. Here attempts 1
// and 2 report nothing and attempt 3 lists "Process", giving two pauses and true.
TEST(PerfObjectWait, RetriesUntilTheListArrivesOrTheAttemptsEnd)
{
    int made = 0, pauses = 0;
    const int readyAfter = 3;
    const PerfSourceFactory factory = [&] {
        auto source = std::unique_ptr<ScriptedCounters>(new ScriptedCounters);
        if (++made >= readyAfter)
            source->objects["Process"] = {};
        return std::unique_ptr<IPerfCounterSource>(std::move(source));
    };
    std::vector<std::string> objects = {"stale"};
    EXPECT_TRUE(WaitForPerfObjects(objects, factory, 60, [&] { ++pauses; }));
    EXPECT_EQ(objects, std::vector<std::string>{"Process"});
    EXPECT_EQ(made, 3);
    EXPECT_EQ(pauses, 2);

    // Starting the counter at -100 keeps every one of the 5 attempts empty, since the counter only
    // reaches -95. The list ends up empty rather than stale, and false is returned after 5 pauses.
    made = -100;
    pauses = 0;
    EXPECT_FALSE(WaitForPerfObjects(objects, factory, 5, [&] { ++pauses; }));
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(pauses, 5);  // the last empty attempt pauses too
}
