// Objects and counters named in English reach what a Korean system lists.
#include "oxutil/perf/PerfCounterNames.h"

#include <gtest/gtest.h>

#include <map>

using namespace perfnames;

namespace {

using Names = std::vector<std::string>;

// Excerpts of the two tables of a Korean system, with the cases that matter: a name
// that is the same in both languages (TCPv4), an English name under two indexes with
// one translation (Datagrams/sec) and with two (Pool Paged Bytes), an index missing
// from the local table (Paging File, Elapsed Time) and one missing from the English
// table (the two Korean-only names).
const std::vector<IndexedName> kEnglish = {
    {2, "System"},
    {4, "Memory"},
    {6, "% Processor Time"},
    {24, "Available Bytes"},
    {56, "Pool Paged Bytes"},
    {180, "Working Set"},
    {230, "Process"},
    {238, "Processor"},
    {438, "Datagrams/sec"},
    {446, "Datagrams/sec"},
    {638, "TCPv4"},
    {658, "UDPv4"},
    {700, "Paging File"},
    {784, "ID Process"},
    {1408, "Pool Paged Bytes"},
    {1410, "Elapsed Time"},
};
// Korean table: it lacks 700 (Paging File) and 1408's sibling 1410 (Elapsed Time). Indexes 56 and
// 1408 carry different translations of one English name, and 5000 and 5002 have no English entry.
const std::vector<IndexedName> kKorean = {
    {2, "시스템"},
    {4, "메모리"},
    {6, "% 프로세서 시간"},
    {24, "사용 가능한 바이트"},
    {56, "페이징 풀 바이트"},
    {180, "작업 집합"},
    {230, "프로세스"},
    {238, "프로세서"},
    {438, "데이터그램/초"},
    {446, "데이터그램/초"},
    {638, "TCPv4"},
    {658, "UDPv4"},
    {784, "프로세스 ID"},
    {1408, "페이지 풀 바이트"},
    {5000, "한국어 전용 개체"},
    {5002, "한국어 전용 카운터"},
};

// What the Korean system lists. "Paging File" appears in English because its index has no local
// name, which is what the missing local entry models.
const Names kKoreanObjects = {"프로세스", "메모리", "TCPv4", "UDPv4", "Paging File", "한국어 전용 개체"};
// Includes index 1408's translation, not index 56's, so "Pool Paged Bytes" must pick this one for
// Process. "Elapsed Time" is listed in English for the same reason as "Paging File".
const Names kKoreanProcessCounters = {"% 프로세서 시간",  "작업 집합",    "프로세스 ID",
                                      "페이지 풀 바이트", "Elapsed Time", "한국어 전용 카운터"};
// Holds index 56's translation: the same English name must resolve differently here than for
// Process.
const Names kKoreanMemoryCounters = {"사용 가능한 바이트", "페이징 풀 바이트"};
const Names kKoreanUdpCounters = {"데이터그램/초"};

}  // namespace

TEST(PerfCounterNames, ResolvesObjectsNamedInEitherLanguage)
{
    // englishSystem pairs the English table with itself, as on an English system. noTables has no
    // tables at all, so each name maps only to itself.
    const PerfNameMap korean(kEnglish, kKorean);
    const PerfNameMap englishSystem(kEnglish, kEnglish);
    const PerfNameMap noTables;
    const Names englishObjects = {"Process", "Memory", "TCPv4"};
    struct Case {
        const char* what;
        const PerfNameMap& map;
        const char* requested;
        const Names& listed;
        bool found;
        const char* listedName;
        bool english;
    };
    // english is true only when the request matched an English table name. The localized or
    // untranslated name as given resolves with english false, which later decides the counter
    // language. "Processor" is known in English but not listed, so it fails.
    const Case cases[] = {
        {"English name, localized list", korean, "Process", kKoreanObjects, true, "프로세스", true},
        {"English name in another case", korean, "process", kKoreanObjects, true, "프로세스", true},
        {"the localized name itself", korean, "프로세스", kKoreanObjects, true, "프로세스", false},
        {"same name in both languages", korean, "TCPv4", kKoreanObjects, true, "TCPv4", true},
        {"local index missing, listed in English", korean, "Paging File", kKoreanObjects, true, "Paging File", true},
        {"no English name", korean, "한국어 전용 개체", kKoreanObjects, true, "한국어 전용 개체", false},
        {"known name the system does not list", korean, "Processor", kKoreanObjects, false, "", false},
        {"unknown name", korean, "NoSuchObject", kKoreanObjects, false, "", false},
        {"English system", englishSystem, "Process", englishObjects, true, "Process", true},
        {"no tables: names stand for themselves", noTables, "Memory", englishObjects, true, "Memory", false},
        {"no tables: no translation", noTables, "Process", kKoreanObjects, false, "", false},
    };
    for (const auto& c : cases) {
        PerfNameMap::ResolvedObject resolved;
        ASSERT_EQ(c.map.ResolveObject(c.requested, c.listed, resolved), c.found) << c.what;
        if (!c.found)
            continue;
        EXPECT_EQ(resolved.listedName, c.listedName) << c.what;
        EXPECT_EQ(resolved.english, c.english) << c.what;
    }
}

TEST(PerfCounterNames, ListsObjectsUnderBothNames)
{
    const PerfNameMap korean(kEnglish, kKorean);
    // For each listed object, its English name comes first, then the listed name if it differs.
    // TCPv4 and "Paging File" match in both languages and appear once, and the Korean-only object
    // appears only as listed.
    EXPECT_EQ(korean.CallerObjectNames(kKoreanObjects),
              (Names{"Process", "프로세스", "Memory", "메모리", "TCPv4", "UDPv4", "Paging File", "한국어 전용 개체"}));
    // On an English system, and without tables, the list is the system's.
    const Names english = {"Process", "Memory", "TCPv4"};
    EXPECT_EQ(PerfNameMap(kEnglish, kEnglish).CallerObjectNames(english), english);
    // Without tables no English name is known, so the listed names pass through unchanged.
    EXPECT_EQ(PerfNameMap().CallerObjectNames(kKoreanObjects), kKoreanObjects);
}

TEST(PerfCounterNames, ShowsCountersInTheLanguageTheObjectWasNamedIn)
{
    const PerfNameMap korean(kEnglish, kKorean);
    // Index 1408's Korean name shows as "Pool Paged Bytes". Names with no English entry, or
    // already English, stay as listed. With english false the list is returned unchanged.
    EXPECT_EQ(korean.CallerCounterNames(kKoreanProcessCounters, true),
              (Names{"% Processor Time", "Working Set", "ID Process", "Pool Paged Bytes", "Elapsed Time",
                     "한국어 전용 카운터"}));
    EXPECT_EQ(korean.CallerCounterNames(kKoreanProcessCounters, false), kKoreanProcessCounters);

    // Every name shown leads back to the counter it was shown for.
    for (const Names* listed : {&kKoreanProcessCounters, &kKoreanMemoryCounters, &kKoreanUdpCounters}) {
        // Round trip: each shown name, fed back with the same list, must give the listed name at
        // the same position. This proves the shared "Pool Paged Bytes" resolves to whichever of
        // its indexes the list holds.
        const Names shown = korean.CallerCounterNames(*listed, true);
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(korean.ListedCounterName(shown[i], *listed, true), (*listed)[i]) << shown[i];
    }
}

TEST(PerfCounterNames, FindsTheListedCounterForACallersName)
{
    const PerfNameMap korean(kEnglish, kKorean);
    struct Case {
        const char* requested;
        const Names& listed;
        bool english;
        const char* expected;
    };
    // With english false, the name as given is tried first, but an English name still resolves
    // afterwards. "Available Bytes" is a known English name whose translation Process does not
    // list, so it yields empty.
    const Case cases[] = {
        {"% Processor Time", kKoreanProcessCounters, true, "% 프로세서 시간"},
        {"working set", kKoreanProcessCounters, true, "작업 집합"},
        // One English name, two translations: the object's own counter is meant.
        {"Pool Paged Bytes", kKoreanProcessCounters, true, "페이지 풀 바이트"},
        {"Pool Paged Bytes", kKoreanMemoryCounters, true, "페이징 풀 바이트"},
        {"Datagrams/sec", kKoreanUdpCounters, true, "데이터그램/초"},
        {"Elapsed Time", kKoreanProcessCounters, true, "Elapsed Time"},
        {"한국어 전용 카운터", kKoreanProcessCounters, true, "한국어 전용 카운터"},
        {"% 프로세서 시간", kKoreanProcessCounters, false, "% 프로세서 시간"},
        {"% Processor Time", kKoreanProcessCounters, false, "% 프로세서 시간"},
        {"Available Bytes", kKoreanProcessCounters, true, ""},
        {"No Such Counter", kKoreanProcessCounters, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korean.ListedCounterName(c.requested, c.listed, c.english), c.expected)
            << c.requested << (c.english ? " (English object)" : "");
}

TEST(PerfCounterNames, TranslatesCounterPathsIntoTheListedNames)
{
    const PerfNameMap korean(kEnglish, kKorean);
    const std::map<std::string, Names> countersByObject = {
        {"프로세스", kKoreanProcessCounters}, {"메모리", kKoreanMemoryCounters}, {"UDPv4", kKoreanUdpCounters}};
    const Names none;
    // The lambda returns a reference, so the empty fallback is the named local none, which
    // outlives every call. A temporary here would dangle.
    const PerfNameMap::CountersOf countersOf = [&](const std::string& object) -> const Names& {
        auto found = countersByObject.find(object);
        return found == countersByObject.end() ? none : found->second;
    };
    // The object and counter are translated, and the instance text, even "svchost#1" or "app (2)",
    // is copied as given. A counter of another object, an unlisted object, or a path without a
    // leading backslash gives empty.
    const std::pair<const char*, const char*> cases[] = {
        {"\\Process(svchost#1)\\% Processor Time", "\\프로세스(svchost#1)\\% 프로세서 시간"},
        {"\\Process(app (2))\\ID Process", "\\프로세스(app (2))\\프로세스 ID"},
        {"\\Process(_Total)\\Pool Paged Bytes", "\\프로세스(_Total)\\페이지 풀 바이트"},
        {"\\Memory\\Pool Paged Bytes", "\\메모리\\페이징 풀 바이트"},
        {"\\UDPv4\\Datagrams/sec", "\\UDPv4\\데이터그램/초"},
        {"\\프로세스(x)\\% 프로세서 시간", "\\프로세스(x)\\% 프로세서 시간"},
        {"\\Process()\\ID Process", "\\프로세스()\\프로세스 ID"},
        {"\\Memory\\% Processor Time", ""},
        {"\\Processor(0)\\% Processor Time", ""},
        {"Process\\ID Process", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korean.ListedCounterPath(c.first, kKoreanObjects, countersOf), c.second) << c.first;
}

TEST(PerfCounterNames, ReadsTheStoredTable)
{
    // The stored table starts with its highest index under index 1; it does no harm.
    const Names entries = {"1", "1847", "2",           "System",  "x4",  "Bad",     "4",  "Memory",
                           "6", "",     "99999999999", "Too Big", "230", "Process", "238"};
    // Pairs read two entries at a time. "x4" is not decimal and 99999999999 exceeds 32 bits, so
    // both pairs are dropped. Index 6 with an empty name is expected to be dropped as well. The
    // lone trailing "238" has no name, leaving four pairs.
    const auto names = ParseIndexedNames(entries);
    ASSERT_EQ(names.size(), 4u);
    const std::pair<uint32_t, const char*> expected[] = {{1, "1847"}, {2, "System"}, {4, "Memory"}, {230, "Process"}};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].index, expected[i].first);
        EXPECT_EQ(names[i].name, expected[i].second);
    }
}
