// The WMI exchange block that Korvane and Meltic share through named memory.
//
// Layout (all texts zero-terminated bytes in the ANSI code page):
//   offset 0    128 bytes  namespace      (written by Korvane)
//   offset 128  128 bytes  class name     (written by Korvane)
//   offset 256 + 256*k     record k       (written by Meltic)
// A record holds the instance name (64 bytes), the property name (64 bytes) and
// the value text (128 bytes). A record whose property name is empty ends the
// answer; a block whose every record holds data is complete without one.
//
// This codec never reads or writes outside the block it is given, and never
// outside a field: texts longer than a field are cut to the field's size less
// the terminating zero.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

constexpr std::size_t kHeaderSize = 256;
constexpr std::size_t kRecordSize = 256;

constexpr std::size_t kNamespaceOffset = 0;
constexpr std::size_t kNamespaceSize = 128;
constexpr std::size_t kClassNameOffset = 128;
constexpr std::size_t kClassNameSize = 128;

constexpr std::size_t kInstanceOffset = 0;
constexpr std::size_t kInstanceSize = 64;
constexpr std::size_t kPropertyOffset = 64;
constexpr std::size_t kPropertySize = 64;
constexpr std::size_t kValueOffset = 128;
constexpr std::size_t kValueSize = 128;

// The block Korvane creates: the header and room for 10001 records.
constexpr std::size_t kKorvaneBlockSize = 10002 * kRecordSize;

// A block is whole records and at least the request header.
bool IsValidBlockSize(std::size_t blockSize);

// Records a block of that size holds, the end record included (S / 256 - 1).
std::size_t GetRecordCapacity(std::size_t blockSize);

// The longest text a field of that size keeps (one byte goes to the zero).
constexpr std::size_t MaxTextLength(std::size_t fieldSize)
{
    return fieldSize - 1;
}

struct ExchangeRecord {
    std::string strInstance;
    std::string strProperty;
    std::string strValue;
};

// Views into a block; valid as long as the block is mapped and unchanged.
struct ExchangeRecordView {
    std::string_view instance;
    std::string_view property;
    std::string_view value;
};

// How WriteRequest treats the bytes behind the request header.
enum class BlockContent {
    Unknown,  // zero-fill the whole block first
    Zeroed,   // a block the system has just created, already all zero: touch only the header
};

// Korvane's side: writes the request into a block whose every other byte is
// zero. Refuses (returning false and writing nothing) a block of invalid size
// or a namespace or class name that does not fit its field, so no request is
// ever cut short.
bool WriteRequest(void* block, std::size_t blockSize, const std::string& strNamespace, const std::string& strClassName,
                  BlockContent content = BlockContent::Unknown);

// Meltic's side: the request fields, each read up to its zero inside the field.
std::string ReadNamespace(const void* block, std::size_t blockSize);
std::string ReadClassName(const void* block, std::size_t blockSize);

// Writes records one after another from record 0.
class CExchangeBlockWriter {
public:
    CExchangeBlockWriter(void* block, std::size_t blockSize);

    // Writes the next record, each text cut to its field. Returns false and
    // writes nothing when the block is full, or when the property name is empty
    // (such a record would read as the end of the answer).
    bool AppendRecord(std::string_view instance, std::string_view property, std::string_view value);

    // Writes the end record behind the last data record when there is room; a
    // block that is full of data needs none.
    void Finish();

    std::size_t GetRecordCount() const { return m_nCount; }
    bool IsFull() const { return m_nCount >= m_nCapacity; }

private:
    unsigned char* RecordAt(std::size_t index) const;

    unsigned char* m_pBlock;
    std::size_t m_nCapacity;
    std::size_t m_nCount = 0;
};

// Calls visit for every data record up to the first end record or the end of
// the block, whichever comes first; visit returns false to stop early.
// Returns the number of records visited.
std::size_t ReadRecords(const void* block, std::size_t blockSize,
                        const std::function<bool(const ExchangeRecordView&)>& visit);

// The same records as owned texts.
std::vector<ExchangeRecord> ReadAllRecords(const void* block, std::size_t blockSize);

}  // namespace exchange
