#include "ExchangeBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace exchange;

namespace {

// A block with guard bytes on both sides, so a write outside it shows.
class GuardedBlock {
public:
    static constexpr std::size_t kGuard = 512;
    static constexpr unsigned char kGuardByte = 0xA5;

    explicit GuardedBlock(std::size_t size, unsigned char fill = 0)
        : m_size(size), m_bytes(size + 2 * kGuard, kGuardByte)
    {
        std::memset(data(), fill, size);
    }
    unsigned char* data() { return m_bytes.data() + kGuard; }
    std::size_t size() const { return m_size; }
    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (m_bytes[i] != kGuardByte || m_bytes[kGuard + m_size + i] != kGuardByte)
                return false;
        return true;
    }
    unsigned char* Record(std::size_t k) { return data() + kHeaderSize + k * kRecordSize; }

private:
    std::size_t m_size;
    std::vector<unsigned char> m_bytes;
};

} // namespace

TEST(ExchangeBlock, SizesAndCapacity)
{
    struct Case {
        std::size_t size;
        bool valid;
        std::size_t capacity;
    } cases[] = {
        {kKorvaneBlockSize, true, 10001}, {256, true, 0}, {512, true, 1},  {768, true, 2},
        {0, false, 0},                    {255, false, 0}, {257, false, 0}, {2560511, false, 10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidBlockSize(c.size), c.valid) << c.size;
        EXPECT_EQ(GetRecordCapacity(c.size), c.capacity) << c.size;
    }
}

TEST(ExchangeBlock, RequestIsWrittenIntoAZeroedBlockAndReadBack)
{
    GuardedBlock block(4 * 256, 0xEE);
    ASSERT_TRUE(WriteRequest(block.data(), block.size(), "root\\cimv2", "Win32_Process"));
    EXPECT_EQ(ReadNamespace(block.data(), block.size()), "root\\cimv2");
    EXPECT_EQ(ReadClassName(block.data(), block.size()), "Win32_Process");
    for (std::size_t i = kHeaderSize; i < block.size(); ++i)
        ASSERT_EQ(block.data()[i], 0) << "byte " << i << " was not cleared";
    EXPECT_TRUE(ReadAllRecords(block.data(), block.size()).empty());
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, RequestIntoAZeroedBlockTouchesOnlyTheHeader)
{
    GuardedBlock block(4 * 256, 0xEE);
    ASSERT_TRUE(WriteRequest(block.data(), block.size(), "ns", "cls", BlockContent::Zeroed));
    EXPECT_EQ(ReadNamespace(block.data(), block.size()), "ns");
    EXPECT_EQ(ReadClassName(block.data(), block.size()), "cls");
    EXPECT_EQ(block.data()[kNamespaceOffset + 127], 0) << "the header fields are written whole";
    EXPECT_EQ(block.data()[kHeaderSize], 0xEE);
}

TEST(ExchangeBlock, RequestThatDoesNotFitIsRefusedWithoutWriting)
{
    const std::string fits(127, 'n');
    const std::string tooLong(128, 'n');
    struct Case {
        std::size_t size;
        std::string ns, cls;
        bool accepted;
    } cases[] = {
        {512, fits, fits, true},
        {512, tooLong, "c", false},
        {512, "ns", tooLong, false},
        {300, "ns", "c", false}, // not whole records
        {0, "ns", "c", false},
    };
    for (const Case& c : cases) {
        GuardedBlock block(c.size, 0xEE);
        EXPECT_EQ(WriteRequest(block.data(), c.size, c.ns, c.cls), c.accepted) << c.ns.size() << "/" << c.cls.size();
        if (c.accepted) {
            EXPECT_EQ(ReadNamespace(block.data(), c.size), c.ns);
            EXPECT_EQ(ReadClassName(block.data(), c.size), c.cls);
        } else {
            for (std::size_t i = 0; i < c.size; ++i)
                ASSERT_EQ(block.data()[i], 0xEE) << "refused request wrote byte " << i;
        }
        EXPECT_TRUE(block.GuardsIntact());
    }
}

TEST(ExchangeBlock, RecordsAreWrittenInOrderAndEndedByAnEndRecord)
{
    GuardedBlock block(8 * 256, 0xEE); // stale bytes must not leak into the answer
    CExchangeBlockWriter writer(block.data(), block.size());
    ASSERT_TRUE(writer.AppendRecord("a", "p", "1"));
    ASSERT_TRUE(writer.AppendRecord("a", "q", ""));
    ASSERT_TRUE(writer.AppendRecord("", "p", "\xC7\xD1\xB1\xDB")); // empty instance name, Korean value
    writer.Finish();

    const std::vector<ExchangeRecord> records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].strInstance, "a");
    EXPECT_EQ(records[0].strProperty, "p");
    EXPECT_EQ(records[0].strValue, "1");
    EXPECT_EQ(records[1].strValue, "");
    EXPECT_EQ(records[2].strInstance, "");
    EXPECT_EQ(records[2].strValue, "\xC7\xD1\xB1\xDB");
    for (std::size_t i = 0; i < kRecordSize; ++i)
        ASSERT_EQ(block.Record(3)[i], 0) << "end record byte " << i;
    EXPECT_EQ(block.Record(4)[0], 0xEE) << "nothing is written behind the end record";
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, EmptyAnswerIsAnEndRecordInRecordZero)
{
    GuardedBlock block(3 * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    writer.Finish();
    EXPECT_EQ(block.Record(0)[kPropertyOffset], 0);
    EXPECT_TRUE(ReadAllRecords(block.data(), block.size()).empty());
}

TEST(ExchangeBlock, EmptyPropertyNameIsRefusedBecauseItWouldEndTheAnswer)
{
    GuardedBlock block(3 * 256);
    CExchangeBlockWriter writer(block.data(), block.size());
    EXPECT_FALSE(writer.AppendRecord("a", "", "v"));
    EXPECT_EQ(writer.GetRecordCount(), 0u);
}

TEST(ExchangeBlock, ReaderStopsAtTheFirstEndRecord)
{
    GuardedBlock block(6 * 256);
    CExchangeBlockWriter writer(block.data(), block.size());
    writer.AppendRecord("a", "p", "1");
    writer.AppendRecord("a", "q", "2");
    writer.AppendRecord("b", "p", "3");
    std::memset(block.Record(1), 0, kRecordSize); // an end record in the middle
    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strValue, "1");
}

TEST(ExchangeBlock, FullBlockIsWrittenAndReadToItsEndWithoutEndRecord)
{
    const std::size_t capacity = 5;
    GuardedBlock block((capacity + 1) * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    std::size_t written = 0;
    for (int i = 0; i < 9; ++i)
        written += writer.AppendRecord("i" + std::to_string(i), "p", std::to_string(i)) ? 1 : 0;
    writer.Finish(); // no room left: must not write behind the block
    EXPECT_EQ(written, capacity);
    EXPECT_TRUE(writer.IsFull());
    EXPECT_TRUE(block.GuardsIntact());

    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), capacity);
    EXPECT_EQ(records.back().strInstance, "i4");
}

TEST(ExchangeBlock, OverlongTextsAreCutInsideTheirFields)
{
    const std::string instance(200, 'I'), property(200, 'P'), value(300, 'V');
    GuardedBlock block(3 * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    ASSERT_TRUE(writer.AppendRecord(instance, property, value));
    ASSERT_TRUE(writer.AppendRecord("next", "p", "v"));
    writer.Finish();

    unsigned char* record = block.Record(0);
    EXPECT_EQ(record[kInstanceOffset + 63], 0);
    EXPECT_EQ(record[kPropertyOffset + 63], 0);
    EXPECT_EQ(record[kValueOffset + 127], 0);
    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strInstance, std::string(63, 'I'));
    EXPECT_EQ(records[0].strProperty, std::string(63, 'P'));
    EXPECT_EQ(records[0].strValue, std::string(127, 'V'));
    EXPECT_EQ(records[1].strInstance, "next");
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, FieldsWithoutTerminatingZeroAreReadOnlyToTheirEnd)
{
    // A foreign writer that fills every byte must not make the reader run on.
    GuardedBlock block(2 * 256);
    std::memset(block.Record(0), 'x', kRecordSize);
    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strInstance.size(), kInstanceSize);
    EXPECT_EQ(records[0].strProperty.size(), kPropertySize);
    EXPECT_EQ(records[0].strValue.size(), kValueSize);
}

TEST(ExchangeBlock, BlocksTooSmallForRecordsAreHandledSafely)
{
    GuardedBlock block(256);
    CExchangeBlockWriter writer(block.data(), block.size());
    EXPECT_FALSE(writer.AppendRecord("a", "p", "v"));
    writer.Finish();
    EXPECT_TRUE(block.GuardsIntact());
    EXPECT_TRUE(ReadAllRecords(block.data(), 100).empty());
    EXPECT_EQ(ReadNamespace(block.data(), 100), "");
    EXPECT_TRUE(ReadAllRecords(nullptr, 1024).empty());
}
