/*
 * Tests the exchange block codec: the 256-byte request header holding namespace and class name,
 * the 256-byte records behind it, the writer that appends records and closes them with an all-zero
 * end record, and the reader that stops at an empty property field or at the block's end. Each
 * test works in a GuardedBlock whose surrounding bytes must stay untouched, and a table of literal
 * offsets pins the layout apart from the codec's own constants. Blocks are mostly pre-filled with
 * 0xEE so bytes the code leaves alone can be told from bytes it cleared.
 */
#include "meltic/exchange/ExchangeBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace exchange;

namespace {

// A block with guard bytes on both sides, so a write outside it shows.
class GuardedBlock {
public:
    // 512 guard bytes on each side, so a stray write of up to 512 bytes past either end of the
    // block changes a guard.
    static constexpr std::size_t kGuard = 512;
    static constexpr unsigned char kGuardByte = 0xA5;

    // The vector starts as all guard bytes and only the middle size bytes are set to fill; data()
    // therefore points kGuard bytes into the vector.
    explicit GuardedBlock(std::size_t size, unsigned char fill = 0)
        : m_size(size), m_bytes(size + 2 * kGuard, kGuardByte)
    {
        std::memset(data(), fill, size);
    }
    unsigned char* data() { return m_bytes.data() + kGuard; }
    std::size_t size() const { return m_size; }
    // Checks both the leading kGuard bytes and the kGuard bytes that start right at the block's
    // end, kGuard + m_size.
    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (m_bytes[i] != kGuardByte || m_bytes[kGuard + m_size + i] != kGuardByte)
                return false;
        return true;
    }
    // Record k as the block format places it: behind the 256-byte request.
    unsigned char* Record(std::size_t k) { return data() + 256 + k * 256; }

private:
    std::size_t m_size;
    std::vector<unsigned char> m_bytes;
};

}  // namespace

TEST(ExchangeBlock, SizesAndCapacity)
{
    // Capacity is whole 256-byte units minus one for the request: 2560512 / 256 = 10002, so 10001
    // records. Invalid sizes still report what their whole units hold: 2560511 has 10001 units, so
    // 10000 records, while 0, 255 and 257 give 0 with no underflow below zero.
    struct Case {
        std::size_t size;
        bool valid;
        std::size_t capacity;
    } cases[] = {
        {2560512, true, 10001}, {256, true, 0},  {512, true, 1},  {768, true, 2},
        {0, false, 0},          {255, false, 0}, {257, false, 0}, {2560511, false, 10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidBlockSize(c.size), c.valid) << c.size;
        EXPECT_EQ(GetRecordCapacity(c.size), c.capacity) << c.size;
    }
    EXPECT_EQ(kKorvaneBlockSize, 2560512u) << "Korvane's block: the request and 10001 records";
}

namespace {

// The byte positions Korvane and Meltic agree on, written out as numbers: the
// codec's own constants must not be able to move a field unnoticed.
struct FieldAt {
    std::size_t offset;
    std::size_t size;
    const char* text;
};

// Record k starts at 256 + 256k and holds a 64-byte instance, a 64-byte property and a 128-byte
// value; record 1 therefore starts at 512 and its property at 576.
const FieldAt kAgreedLayout[] = {
    {0, 128, "root\\cimv2"},   // namespace
    {128, 128, "Win32_Disk"},  // class name
    {256, 64, "C:"},           // record 0: instance
    {320, 64, "Size"},         //           property
    {384, 128, "1024"},        //           value
    {512, 64, "D:"},           // record 1
    {576, 64, "FreeSpace"},
    {640, 128, "77"},
    {768, 64, ""},  // record 2: the end record
    {832, 64, ""},
    {896, 128, ""},
};

}  // namespace

TEST(ExchangeBlock, FieldsAreWrittenAtTheAgreedOffsets)
{
    // Five units give the request and room for four records, of which two records and the end
    // record are used.
    GuardedBlock block(5 * 256, 0xEE);
    ASSERT_TRUE(WriteRequest(block.data(), block.size(), "root\\cimv2", "Win32_Disk"));
    CExchangeBlockWriter writer(block.data(), block.size());
    ASSERT_TRUE(writer.AppendRecord("C:", "Size", "1024"));
    ASSERT_TRUE(writer.AppendRecord("D:", "FreeSpace", "77"));
    writer.Finish();

    for (const FieldAt& field : kAgreedLayout) {
        const std::string text(field.text);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + field.offset), text.size()), text)
            << "field at " << field.offset;
        // Every byte from the text's end to the field's end must be zero, which shows the 0xEE
        // fill was cleared and the end record's fields written whole.
        for (std::size_t i = text.size(); i < field.size; ++i)
            ASSERT_EQ(block.data()[field.offset + i], 0) << "field at " << field.offset << ", byte " << i;
    }
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, FieldsAreReadFromTheAgreedOffsets)
{
    GuardedBlock block(5 * 256);
    for (const FieldAt& field : kAgreedLayout)
        std::memcpy(block.data() + field.offset, field.text, std::strlen(field.text));
    // Text in record 3's property field behind the all-zero record 2; the reader must stop at
    // record 2 and return only two records.
    std::memcpy(block.data() + 1024 + 64, "behind", 6);  // record 3, after the end record

    EXPECT_EQ(ReadNamespace(block.data(), block.size()), "root\\cimv2");
    EXPECT_EQ(ReadClassName(block.data(), block.size()), "Win32_Disk");
    const std::vector<ExchangeRecord> records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strInstance, "C:");
    EXPECT_EQ(records[0].strProperty, "Size");
    EXPECT_EQ(records[0].strValue, "1024");
    EXPECT_EQ(records[1].strInstance, "D:");
    EXPECT_EQ(records[1].strProperty, "FreeSpace");
    EXPECT_EQ(records[1].strValue, "77");
}

TEST(ExchangeBlock, RequestIsWrittenIntoAZeroedBlockAndReadBack)
{
    GuardedBlock block(4 * 256, 0xEE);
    ASSERT_TRUE(WriteRequest(block.data(), block.size(), "root\\cimv2", "Win32_Process"));
    EXPECT_EQ(ReadNamespace(block.data(), block.size()), "root\\cimv2");
    EXPECT_EQ(ReadClassName(block.data(), block.size()), "Win32_Process");
    // With the default content, WriteRequest clears everything behind the header, so no 0xEE
    // survives and the reader finds an end record in record 0.
    for (std::size_t i = 256; i < block.size(); ++i)
        ASSERT_EQ(block.data()[i], 0) << "byte " << i << " was not cleared";
    EXPECT_TRUE(ReadAllRecords(block.data(), block.size()).empty());
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, RequestIntoAZeroedBlockTouchesOnlyTheHeader)
{
    GuardedBlock block(4 * 256, 0xEE);
    // BlockContent::Zeroed leaves the records as they are: only the 256 header bytes are written,
    // and record 0 still holds 0xEE.
    ASSERT_TRUE(WriteRequest(block.data(), block.size(), "ns", "cls", BlockContent::Zeroed));
    EXPECT_EQ(ReadNamespace(block.data(), block.size()), "ns");
    EXPECT_EQ(ReadClassName(block.data(), block.size()), "cls");
    // Bytes 127 and 255 are the last of each header field; their being zero shows each field is
    // written to its full 128 bytes, not only up to the text's terminator.
    EXPECT_EQ(block.data()[127], 0) << "the header fields are written whole";
    EXPECT_EQ(block.data()[255], 0);
    EXPECT_EQ(block.data()[256], 0xEE);
}

TEST(ExchangeBlock, RequestThatDoesNotFitIsRefusedWithoutWriting)
{
    // 127 bytes plus the terminating zero fill a 128-byte header field exactly; 128 bytes leave no
    // room for the zero and are refused.
    const std::string fits(127, 'n');
    const std::string tooLong(128, 'n');
    struct Case {
        std::size_t size;
        std::string ns, cls;
        bool accepted;
    } cases[] = {
        {512, fits, fits, true},     {512, tooLong, "c", false},
        {512, "ns", tooLong, false}, {300, "ns", "c", false},  // not whole records
        {0, "ns", "c", false},
    };
    for (const Case& c : cases) {
        GuardedBlock block(c.size, 0xEE);
        EXPECT_EQ(WriteRequest(block.data(), c.size, c.ns, c.cls), c.accepted) << c.ns.size() << "/" << c.cls.size();
        if (c.accepted) {
            EXPECT_EQ(ReadNamespace(block.data(), c.size), c.ns);
            EXPECT_EQ(ReadClassName(block.data(), c.size), c.cls);
        } else {
            // A refused request leaves every byte at 0xEE, so the length and size checks all come
            // before any write.
            for (std::size_t i = 0; i < c.size; ++i)
                ASSERT_EQ(block.data()[i], 0xEE) << "refused request wrote byte " << i;
        }
        EXPECT_TRUE(block.GuardsIntact());
    }
}

TEST(ExchangeBlock, RecordsAreWrittenInOrderAndEndedByAnEndRecord)
{
    GuardedBlock block(8 * 256, 0xEE);  // stale bytes must not leak into the answer
    CExchangeBlockWriter writer(block.data(), block.size());
    ASSERT_TRUE(writer.AppendRecord("a", "p", "1"));
    ASSERT_TRUE(writer.AppendRecord("a", "q", ""));
    ASSERT_TRUE(writer.AppendRecord("", "p", "\xC7\xD1\xB1\xDB"));  // empty instance name, Korean value
    writer.Finish();

    const std::vector<ExchangeRecord> records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].strInstance, "a");
    EXPECT_EQ(records[0].strProperty, "p");
    EXPECT_EQ(records[0].strValue, "1");
    EXPECT_EQ(records[1].strValue, "");
    EXPECT_EQ(records[2].strInstance, "");
    EXPECT_EQ(records[2].strValue, "\xC7\xD1\xB1\xDB");
    // Record 3, right behind the three answers, is the end record and is zero in all 256 bytes,
    // not only in its property field.
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(block.Record(3)[i], 0) << "end record byte " << i;
    EXPECT_EQ(block.Record(4)[0], 0xEE) << "nothing is written behind the end record";
    EXPECT_TRUE(block.GuardsIntact());
}

TEST(ExchangeBlock, EmptyAnswerIsAnEndRecordInRecordZero)
{
    GuardedBlock block(3 * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    writer.Finish();
    // Finish with no records writes the end record into record 0, so byte 64, its property field,
    // is zero and the reader returns nothing.
    EXPECT_EQ(block.Record(0)[64], 0) << "the property field of record 0 is empty";
    EXPECT_TRUE(ReadAllRecords(block.data(), block.size()).empty());
}

TEST(ExchangeBlock, EmptyPropertyNameIsRefusedBecauseItWouldEndTheAnswer)
{
    GuardedBlock block(3 * 256);
    CExchangeBlockWriter writer(block.data(), block.size());
    // An empty property field is what marks the end record, so such a record would cut the answer
    // short when read; AppendRecord refuses it and counts nothing.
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
    // Clearing bytes 64 to 127 of record 1 turns it into an end mark, so the reader returns only
    // record 0 even though record 2 still holds data.
    std::memset(block.Record(1) + 64, 0, 64);  // an empty property field ends the answer
    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strValue, "1");
}

TEST(ExchangeBlock, FullBlockIsWrittenAndReadToItsEndWithoutEndRecord)
{
    const std::size_t capacity = 5;
    // Six units are the request and five records. Of nine appends five succeed; Finish then has no
    // unit left for an end record, and the reader stops at the block's end instead.
    GuardedBlock block((capacity + 1) * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    std::size_t written = 0;
    for (int i = 0; i < 9; ++i)
        written += writer.AppendRecord("i" + std::to_string(i), "p", std::to_string(i)) ? 1 : 0;
    writer.Finish();  // no room left: must not write behind the block
    EXPECT_EQ(written, capacity);
    EXPECT_TRUE(writer.IsFull());
    EXPECT_TRUE(block.GuardsIntact());

    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), capacity);
    EXPECT_EQ(records.back().strInstance, "i4");
}

TEST(ExchangeBlock, OverlongTextsAreCutInsideTheirFields)
{
    // Each text exceeds its field, so each is cut to the field size minus one, 63, 63 and 127
    // bytes, with a zero in the field's last byte at 319, 383 and 511.
    const std::string instance(200, 'I'), property(200, 'P'), value(300, 'V');
    GuardedBlock block(3 * 256, 0xEE);
    CExchangeBlockWriter writer(block.data(), block.size());
    ASSERT_TRUE(writer.AppendRecord(instance, property, value));
    ASSERT_TRUE(writer.AppendRecord("next", "p", "v"));
    writer.Finish();

    // Each field keeps its text and its terminating zero; none runs into the next.
    const unsigned char* bytes = block.data();
    for (std::size_t i = 256; i < 319; ++i)
        ASSERT_EQ(bytes[i], 'I') << i;
    EXPECT_EQ(bytes[319], 0);
    for (std::size_t i = 320; i < 383; ++i)
        ASSERT_EQ(bytes[i], 'P') << i;
    EXPECT_EQ(bytes[383], 0);
    for (std::size_t i = 384; i < 511; ++i)
        ASSERT_EQ(bytes[i], 'V') << i;
    EXPECT_EQ(bytes[511], 0);
    // Comparing five bytes includes the terminating zero of "next".
    EXPECT_EQ(std::memcmp(bytes + 512, "next", 5), 0) << "record 1 starts at 512";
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
    // Every byte of record 0 is 'x', so no field has a zero and each is read to its full width,
    // 64, 64 and 128; with room for one record only, the reader stops at the block's end.
    std::memset(block.Record(0), 'x', 256);
    const auto records = ReadAllRecords(block.data(), block.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strInstance.size(), 64u);
    EXPECT_EQ(records[0].strProperty.size(), 64u);
    EXPECT_EQ(records[0].strValue.size(), 128u);
}

TEST(ExchangeBlock, BlocksTooSmallForRecordsAreHandledSafely)
{
    // 256 bytes hold the request alone, so the capacity is 0: AppendRecord fails and Finish writes
    // nothing. Sizes below 256 and a null pointer yield empty results.
    GuardedBlock block(256);
    CExchangeBlockWriter writer(block.data(), block.size());
    EXPECT_FALSE(writer.AppendRecord("a", "p", "v"));
    writer.Finish();
    EXPECT_TRUE(block.GuardsIntact());
    EXPECT_TRUE(ReadAllRecords(block.data(), 100).empty());
    EXPECT_EQ(ReadNamespace(block.data(), 100), "");
    EXPECT_TRUE(ReadAllRecords(nullptr, 1024).empty());
}
