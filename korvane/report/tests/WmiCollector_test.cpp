// Exchange records turned into keys of the information table.
#include "korvane/report/CInfoTable.h"
#include "korvane/report/WmiCollector.h"
#include "meltic/exchange/ExchangeBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Rec {
    const char* instance;
    const char* property;
    const char* value;
};

// An answered block as Meltic leaves it.
std::vector<unsigned char> Answer(const std::vector<Rec>& records, std::size_t capacity = 16)
{
    // The block holds room for one more record than the capacity; with the default of 16 it is 17
    // * kRecordSize bytes, and the capacity test below shows that exactly `capacity` records fit
    // after the request.
    std::vector<unsigned char> block((capacity + 1) * exchange::kRecordSize);
    // The request, namespace and class "W", is written first; the writer then appends the records
    // over the same bytes, and Finish closes the answer.
    exchange::WriteRequest(block.data(), block.size(), "root\\cimv2", "W");
    exchange::CExchangeBlockWriter writer(block.data(), block.size());
    for (const Rec& r : records)
        writer.AppendRecord(r.instance, r.property, r.value);
    writer.Finish();
    return block;
}

// The class given here is the "W" of the request, so every key starts with "W\\"; the result is
// the number of records read.
std::size_t Store(CInfoTable& table, const std::vector<unsigned char>& block)
{
    return StoreWmiRecords(table, "W", block.data(), block.size());
}

// Keys come in the order they were set, and a key set twice appears twice, each time paired with
// its current value.
std::vector<std::pair<std::string, std::string>> KeysAndValues(const CInfoTable& table)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& key : table.m_arrKeys)
        result.emplace_back(key, table.GetInfo(key));
    return result;
}

}  // namespace

TEST(WmiCollector, InstanceFirstInstanceAndObjectListKeys)
{
    CInfoTable table;
    const auto block = Answer({{"a", "p", "1"}, {"a", "q", "2"}, {"a*", "p", "3"}, {"a*", "q", "4"}});
    EXPECT_EQ(Store(table, block), 4u);

    // For each record the key class\instance\property comes first; only the first instance also
    // writes class\\property; an instance's first record then adds its list entry class\n and
    // class\instance. Trace: "a","p" gives W\a\p, W\\p, W\0=a, W\a=a; later "a*","p" gives W\a*\p,
    // W\1=a*, W\a*=a*, with no W\\p.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"W\\a\\p", "1"}, {"W\\\\p", "1"},   {"W\\0", "a"},  {"W\\a", "a"},   {"W\\a\\q", "2"},
        {"W\\\\q", "2"},  {"W\\a*\\p", "3"}, {"W\\1", "a*"}, {"W\\a*", "a*"}, {"W\\a*\\q", "4"},
    };
    EXPECT_EQ(KeysAndValues(table), expected);
    std::string unused;
    EXPECT_FALSE(table.Lookup("W\\2", unused)) << "the object list ends after the last instance";
}

TEST(WmiCollector, UnnamedFirstInstanceIsListedEmptyAndNotRepeated)
{
    CInfoTable table;
    // An unnamed first instance lists as "", and its ordinary key W\\p is also the first-instance
    // key.
    Store(table, Answer({{"", "p", "1"}, {"*", "p", "2"}, {"**", "p", "3"}}));
    EXPECT_EQ(table.GetInfo("W\\0"), "");
    EXPECT_EQ(table.GetInfo("W\\\\p"), "1");  // its ordinary key is the first-instance key
    EXPECT_EQ(table.GetInfo("W\\1"), "*");
    EXPECT_EQ(table.GetInfo("W\\*\\p"), "2");
    EXPECT_EQ(table.GetInfo("W\\2"), "**");
    EXPECT_EQ(table.GetInfo("W\\**\\p"), "3");
    // The two coinciding keys are written once, not twice.
    EXPECT_EQ(std::count(table.m_arrKeys.begin(), table.m_arrKeys.end(), "W\\\\p"), 1);
}

TEST(WmiCollector, ObjectListFollowsTheOrderOfFirstAppearance)
{
    // Records of one instance need not be adjacent; each instance is listed once.
    CInfoTable table;
    // The first instance is "b" even though its "q" record comes after "a"'s, so W\\q takes "b"'s
    // value 3.
    Store(table, Answer({{"b", "p", "1"}, {"a", "p", "2"}, {"b", "q", "3"}, {"c", "p", "4"}}));
    EXPECT_EQ(table.GetInfo("W\\0"), "b");
    EXPECT_EQ(table.GetInfo("W\\1"), "a");
    EXPECT_EQ(table.GetInfo("W\\2"), "c");
    EXPECT_EQ(table.GetInfo("W\\\\q"), "3");
    EXPECT_EQ(table.Find("W\\3"), nullptr);
}

TEST(WmiCollector, ReadingStopsAtTheFirstEndRecordOrTheEndOfTheBlock)
{
    auto stopped = Answer({{"a", "p", "1"}, {"a", "q", "2"}, {"b", "p", "3"}});
    // Zeroing the second record slot leaves an end record there, so only the first of the three
    // records is stored.
    std::memset(stopped.data() + exchange::kHeaderSize + exchange::kRecordSize, 0, exchange::kRecordSize);
    CInfoTable table;
    EXPECT_EQ(Store(table, stopped), 1u);
    EXPECT_EQ(table.Find("W\\b\\p"), nullptr);

    const std::size_t capacity = 4;
    // Four records fill all four slots, so reading ends at the block's end, and the last record is
    // still stored.
    const auto full = Answer({{"a", "p", "1"}, {"b", "p", "2"}, {"c", "p", "3"}, {"d", "p", "4"}}, capacity);
    CInfoTable fullTable;
    EXPECT_EQ(Store(fullTable, full), capacity);
    EXPECT_EQ(fullTable.GetInfo("W\\d\\p"), "4");
    EXPECT_EQ(fullTable.GetInfo("W\\3"), "d");

    CInfoTable emptyTable;
    EXPECT_EQ(Store(emptyTable, Answer({})), 0u);
    EXPECT_TRUE(emptyTable.m_arrKeys.empty());
}

TEST(WmiCollector, SecondDirectiveForTheSameClassLeavesItsValues)
{
    CInfoTable table;
    Store(table, Answer({{"a", "p", "old"}}));
    Store(table, Answer({{"a", "p", "new"}}));
    EXPECT_EQ(table.GetInfo("W\\a\\p"), "new");
    EXPECT_EQ(table.GetInfo("W\\\\p"), "new");
    EXPECT_EQ(table.GetInfo("W\\0"), "a");
    // A second call sets the same keys again: values are replaced, but m_arrKeys gains every key
    // once more.
    EXPECT_EQ(std::count(table.m_arrKeys.begin(), table.m_arrKeys.end(), "W\\0"), 2);
}

TEST(WmiCollector, ObserverSeesEveryPropertyKey)
{
    CInfoTable table;
    std::vector<std::string> seen;
    const auto block = Answer({{"a", "p", "1"}, {"b", "p", "2"}});
    StoreWmiRecords(table, "W", block.data(), block.size(),
                    [&seen](const std::string& key, const std::string& value) { seen.push_back(key + "=" + value); });
    // The observer gets only the class\instance\property keys, not the first-instance or
    // object-list keys.
    EXPECT_EQ(seen, (std::vector<std::string>{"W\\a\\p=1", "W\\b\\p=2"}));
}

TEST(WmiCollector, RequestNamesMustFitTheirFields)
{
    // 127 characters are accepted and 128 are not, for the namespace and the class alike.
    const std::string fits(127, 'x'), tooLong(128, 'x');
    EXPECT_TRUE(IsWmiRequestStorable(fits, fits));
    EXPECT_FALSE(IsWmiRequestStorable(tooLong, "Win32_Process"));
    EXPECT_FALSE(IsWmiRequestStorable("root\\cimv2", tooLong));
}
