// Frame cutting as the engine does it (arbitrary bytes arriving in arbitrary
// pieces, the unconsumed rest kept and offered again) against a plain
// reference cutter that reads the whole stream at once.
//
// Input: byte 0 picks the payload limit, bytes 1-2 seed the piece sizes, the
// rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oxruvo/net/FrameCutter.h"

namespace {

struct CFrame {
    std::uint8_t byType;
    std::uint8_t byFlag;
    std::string payload;
    bool operator==(const CFrame& o) const { return byType == o.byType && byFlag == o.byFlag && payload == o.payload; }
};

enum class End { NeedMore, BadSignature, TooLong, Stopped };

struct COutcome {
    std::vector<CFrame> frames;
    End end = End::NeedMore;
    std::size_t nRest = 0;  // bytes left unconsumed at the end
};

// Frame types from 3 on stop the reading, as a close or an invalid frame does.
bool Continues(std::uint8_t byType)
{
    return byType < 3;
}

COutcome ReferenceCut(const std::uint8_t* p, std::size_t n, std::uint32_t nMax)
{
    COutcome outcome;
    std::size_t i = 0;
    for (;;) {
        if (n - i < 8) {
            outcome.end = End::NeedMore;
            break;
        }
        const std::uint32_t nLength = p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (std::uint32_t(p[i + 3]) << 24);
        if (p[i + 4] != 0xFF || p[i + 5] != 0x80) {
            outcome.end = End::BadSignature;
            break;
        }
        if (nLength > nMax) {
            outcome.end = End::TooLong;
            break;
        }
        if (n - i - 8 < nLength) {
            outcome.end = End::NeedMore;
            break;
        }
        outcome.frames.push_back({p[i + 6], p[i + 7], std::string(reinterpret_cast<const char*>(p + i + 8), nLength)});
        i += 8 + nLength;
        if (!Continues(p[i - nLength - 2])) {
            outcome.end = End::Stopped;
            break;
        }
    }
    outcome.nRest = n - i;
    return outcome;
}

COutcome StreamingCut(const std::uint8_t* p, std::size_t n, std::uint32_t nMax, std::uint32_t nSeed)
{
    COutcome outcome;
    std::string pending;
    std::size_t nFed = 0;
    while (nFed < n) {
        nSeed = nSeed * 1103515245u + 12345u;
        const std::size_t nPiece = (nSeed >> 16) % 8 == 0 ? 1 + (nSeed >> 8) % 4096 : 1 + (nSeed >> 16) % 13;
        const std::size_t nTake = nPiece < n - nFed ? nPiece : n - nFed;
        pending.append(reinterpret_cast<const char*>(p + nFed), nTake);
        nFed += nTake;
        // An exact-size copy, so any read past the pending bytes is caught.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[pending.size() ? pending.size() : 1]);
        std::memcpy(exact.get(), pending.data(), pending.size());
        const ruvo::CutResult result =
            ruvo::CutFrames(exact.get(), pending.size(), nMax, [&](const RUVOFrameHeader& h, const unsigned char* pl) {
                outcome.frames.push_back(
                    {h.byType, h.byFlag, std::string(reinterpret_cast<const char*>(pl), h.nLength)});
                return Continues(h.byType);
            });
        if (result.nConsumed > pending.size())
            __builtin_trap();
        pending.erase(0, result.nConsumed);
        if (result.end != ruvo::CutEnd::NeedMore) {
            outcome.end = result.end == ruvo::CutEnd::BadSignature ? End::BadSignature
                          : result.end == ruvo::CutEnd::TooLong    ? End::TooLong
                                                                   : End::Stopped;
            outcome.nRest = pending.size() + (n - nFed);
            return outcome;
        }
    }
    outcome.end = End::NeedMore;
    outcome.nRest = pending.size();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 3 || nSize > (1u << 16))
        return 0;
    const std::uint32_t nMax = pData[0] == 0xFF ? (64u << 20) : 4u * pData[0];
    const std::uint32_t nSeed = pData[1] | (pData[2] << 8);
    const std::uint8_t* pStream = pData + 3;
    const std::size_t nStream = nSize - 3;

    const COutcome reference = ReferenceCut(pStream, nStream, nMax);
    const COutcome streamed = StreamingCut(pStream, nStream, nMax, nSeed);
    if (!(reference.frames == streamed.frames) || reference.end != streamed.end || reference.nRest != streamed.nRest)
        __builtin_trap();
    return 0;
}
