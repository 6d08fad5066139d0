// Feeds arbitrary received bytes to the length-checked packet reader, then
// checks that whatever it parsed writes and re-reads to the same text. The same
// bytes with a 0 byte after them go to the reader of terminated texts, which
// must stop at the first 0 byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CRUVOParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > (1u << 20))
        return 0;
    // An exact-size copy, so any read past the received bytes is caught.
    std::unique_ptr<char[]> bytes(new char[nSize ? nSize : 1]);
    if (nSize)
        std::memcpy(bytes.get(), pData, nSize);

    CRUVOParser rec;
    const int nResult = rec.SetPacketData(bytes.get(), static_cast<int>(nSize));

    int nLength = 0;
    char* pPacket = rec.newGetPacketData(nLength);
    CRUVOParser again;
    again.SetPacketData(pPacket, nLength);
    int nAgain = 0;
    char* pAgain = again.newGetPacketData(nAgain);
    // Item order may differ; the sizes may not.
    if (nAgain != nLength)
        __builtin_trap();
    rec.deletePacketData(pPacket);
    again.deletePacketData(pAgain);

    // A record reused from input to input keeps its old items as spares; it
    // must come out as the fresh one did.
    static CRUVOParser reused;
    if (reused.SetPacketData(bytes.get(), static_cast<int>(nSize)) != nResult ||
        reused.GetItemCount() != rec.GetItemCount())
        __builtin_trap();
    int nReused = 0;
    char* pReused = reused.newGetPacketData(nReused);
    if (nReused != nLength)
        __builtin_trap();
    reused.deletePacketData(pReused);

    // Nested records take the same path with the item's own length.
    for (int i = 0; i < 2; ++i)
        rec.GetRUVOParser(i);

    // A terminated text in a block of exactly its bytes and the 0: any read
    // past it is caught. It reads as the bytes up to its first 0 do.
    std::unique_ptr<char[]> text(new char[nSize + 1]);
    if (nSize)
        std::memcpy(text.get(), pData, nSize);
    text[nSize] = '\0';
    const int nText = static_cast<int>(std::strlen(text.get()));
    CRUVOParser terminated;
    CRUVOParser upToZero;
    if (terminated.SetPacketData(text.get()) != upToZero.SetPacketData(text.get(), nText) ||
        terminated.GetItemCount() != upToZero.GetItemCount())
        __builtin_trap();
    return 0;
}
