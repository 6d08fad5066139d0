// Any bytes as an exchange block and as Meltic's command line: the reader must
// stay inside the block, and a writer over a copy must stay inside it too.
#include "meltic/exchange/ExchangeBlock.h"
#include "meltic/exchange/MelticCommandLine.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace exchange;
    const std::vector<std::uint8_t> block(data, data + size);  // exact size, so ASan sees any overrun
    ReadNamespace(block.data(), block.size());
    ReadClassName(block.data(), block.size());
    const std::vector<ExchangeRecord> records = ReadAllRecords(block.data(), block.size());

    // Writing the records read back into a copy gives the same answer.
    std::vector<std::uint8_t> copy(block);
    CExchangeBlockWriter writer(copy.data(), copy.size());
    for (const ExchangeRecord& r : records)
        writer.AppendRecord(r.strInstance, r.strProperty, r.strValue);
    writer.Finish();
    const std::vector<ExchangeRecord> again = ReadAllRecords(copy.data(), copy.size());
    if (again.size() != records.size())
        __builtin_trap();
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A field the foreign writer filled to its end loses its last byte to the zero.
        if (records[i].strProperty.compare(0, again[i].strProperty.size(), again[i].strProperty) != 0)
            __builtin_trap();
    }

    MelticArguments args;
    ParseMelticCommandLine(std::string(reinterpret_cast<const char*>(data), size), args);
    return 0;
}
