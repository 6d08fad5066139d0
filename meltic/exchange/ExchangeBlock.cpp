/*
 * Reads and writes the exchange block with bounds taken only from the layout constants. WriteField
 * and ReadField keep every copy inside one field. WriteRequest fills the header, and
 * CExchangeBlockWriter appends records from index 0 and closes them with a zeroed record.
 * ReadRecords walks records until one whose property field starts with zero, or until the capacity
 * is reached. The two sides meet only through the block's bytes, so the end-record rule alone
 * tells the reader where the answer stops.
 */
#include "meltic/exchange/ExchangeBlock.h"

#include <algorithm>
#include <cstring>

namespace exchange {
namespace {

// Copies text into a field of fieldSize bytes: at most fieldSize - 1 bytes of
// text, the rest of the field zero, so no stale bytes survive behind the text.
void WriteField(unsigned char* field, std::size_t fieldSize, std::string_view text)
{
    // The cut at fieldSize - 1 leaves room for the zero. E.g. 70 bytes put into the 64-byte
    // instance field keep 63 bytes plus one zero. The cut counts bytes, not characters; callers
    // fit multi-byte text beforehand.
    const std::size_t length = std::min(text.size(), MaxTextLength(fieldSize));
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

// The text of a field up to its zero; a field without one is read to its end.
std::string_view ReadField(const unsigned char* field, std::size_t fieldSize)
{
    const void* zero = std::memchr(field, 0, fieldSize);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field) : fieldSize;
    return std::string_view(reinterpret_cast<const char*>(field), length);
}

}  // namespace

bool IsValidBlockSize(std::size_t blockSize)
{
    // The header is as large as one record, so the block must be whole records. E.g. 2,560,512
    // passes, while 300 fails.
    return blockSize >= kHeaderSize && blockSize % kRecordSize == 0;
}

std::size_t GetRecordCapacity(std::size_t blockSize)
{
    // Capacity is S / 256 - 1, e.g. 10001 for a block of 10002 * 256 bytes. A block below the
    // header size gives 0 instead of an unsigned wrap.
    return blockSize < kHeaderSize ? 0 : (blockSize - kHeaderSize) / kRecordSize;
}

bool WriteRequest(void* block, std::size_t blockSize, const std::string& strNamespace, const std::string& strClassName,
                  BlockContent content)
{
    // Every check comes before any write, so a refused request leaves the block untouched.
    if (!block || !IsValidBlockSize(blockSize) || strNamespace.size() > MaxTextLength(kNamespaceSize) ||
        strClassName.size() > MaxTextLength(kClassNameSize))
        return false;
    auto* bytes = static_cast<unsigned char*>(block);
    // Zeroing the whole block leaves no stale records behind the header; a block known to be zero
    // skips this pass.
    if (content == BlockContent::Unknown)
        std::memset(bytes, 0, blockSize);
    WriteField(bytes + kNamespaceOffset, kNamespaceSize, strNamespace);
    WriteField(bytes + kClassNameOffset, kClassNameSize, strClassName);
    return true;
}

std::string ReadNamespace(const void* block, std::size_t blockSize)
{
    if (!block || blockSize < kHeaderSize)
        return std::string();
    return std::string(ReadField(static_cast<const unsigned char*>(block) + kNamespaceOffset, kNamespaceSize));
}

std::string ReadClassName(const void* block, std::size_t blockSize)
{
    if (!block || blockSize < kHeaderSize)
        return std::string();
    return std::string(ReadField(static_cast<const unsigned char*>(block) + kClassNameOffset, kClassNameSize));
}

// A null block gets capacity 0, so IsFull holds from the start and neither AppendRecord nor Finish
// touches memory.
CExchangeBlockWriter::CExchangeBlockWriter(void* block, std::size_t blockSize)
    : m_pBlock(static_cast<unsigned char*>(block)), m_nCapacity(block ? GetRecordCapacity(blockSize) : 0)
{
}

unsigned char* CExchangeBlockWriter::RecordAt(std::size_t index) const
{
    return m_pBlock + kHeaderSize + index * kRecordSize;
}

bool CExchangeBlockWriter::AppendRecord(std::string_view instance, std::string_view property, std::string_view value)
{
    // A property whose first byte is zero would also read as the end record, so it is refused like
    // an empty one.
    if (IsFull() || property.empty() || property.front() == '\0')
        return false;
    unsigned char* record = RecordAt(m_nCount);
    WriteField(record + kInstanceOffset, kInstanceSize, instance);
    WriteField(record + kPropertyOffset, kPropertySize, property);
    WriteField(record + kValueOffset, kValueSize, value);
    ++m_nCount;
    return true;
}

void CExchangeBlockWriter::Finish()
{
    // A full block has no room behind its last record; the reader then stops at capacity instead.
    if (!IsFull())
        std::memset(RecordAt(m_nCount), 0, kRecordSize);
}

std::size_t ReadRecords(const void* block, std::size_t blockSize,
                        const std::function<bool(const ExchangeRecordView&)>& visit)
{
    if (!block)
        return 0;
    const auto* records = static_cast<const unsigned char*>(block) + kHeaderSize;
    const std::size_t capacity = GetRecordCapacity(blockSize);
    std::size_t count = 0;
    for (; count < capacity; ++count) {
        const unsigned char* record = records + count * kRecordSize;
        // Only the first byte of the property field marks the end, which matches what AppendRecord
        // refuses.
        if (record[kPropertyOffset] == 0)
            break;
        const ExchangeRecordView view{ReadField(record + kInstanceOffset, kInstanceSize),
                                      ReadField(record + kPropertyOffset, kPropertySize),
                                      ReadField(record + kValueOffset, kValueSize)};
        // The record that stopped the walk has been visited and is counted, so stopping at the
        // first record returns 1.
        if (!visit(view))
            return count + 1;
    }
    return count;
}

std::vector<ExchangeRecord> ReadAllRecords(const void* block, std::size_t blockSize)
{
    std::vector<ExchangeRecord> records;
    // Each view is copied into owned strings, so the result outlives the mapping.
    ReadRecords(block, blockSize, [&records](const ExchangeRecordView& view) {
        records.push_back({std::string(view.instance), std::string(view.property), std::string(view.value)});
        return true;
    });
    return records;
}

}  // namespace exchange
