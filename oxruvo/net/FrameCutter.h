// Cutting received bytes into whole frames, in place: the header is checked as
// soon as its 8 bytes are there, so a wrong signature or an oversized length
// ends the stream before a single payload byte is buffered for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RUVOFrame.h"

namespace ruvo {

enum class CutEnd {
    NeedMore,      // the rest is an incomplete frame; keep it and wait
    BadSignature,  // the next header does not carry the signature
    TooLong,       // the next header announces more than the limit
    Stopped,       // the frame handler asked to stop after a frame
};

struct CutResult {
    std::size_t nConsumed;  // bytes of whole frames handled
    CutEnd end;
};

// Calls onFrame(const RUVOFrameHeader&, const unsigned char* pPayload) for each
// whole frame at the front of the bytes, in order; onFrame returns false to
// stop after that frame.
template <typename OnFrame>
CutResult CutFrames(const unsigned char* pData, std::size_t nSize, std::uint32_t nMaxPayload, OnFrame&& onFrame)
{
    std::size_t nOffset = 0;
    for (;;) {
        const std::size_t nLeft = nSize - nOffset;
        if (nLeft < RUVO_FRAME_HEADER_SIZE)
            return {nOffset, CutEnd::NeedMore};
        const RUVOFrameHeader header = DecodeFrameHeader(pData + nOffset);
        if (header.wSignature != RUVO_FRAME_SIGNATURE)
            return {nOffset, CutEnd::BadSignature};
        if (header.nLength > nMaxPayload)
            return {nOffset, CutEnd::TooLong};
        if (nLeft - RUVO_FRAME_HEADER_SIZE < header.nLength)
            return {nOffset, CutEnd::NeedMore};
        const unsigned char* pPayload = pData + nOffset + RUVO_FRAME_HEADER_SIZE;
        nOffset += RUVO_FRAME_HEADER_SIZE + header.nLength;
        if (!onFrame(header, pPayload))
            return {nOffset, CutEnd::Stopped};
    }
}

}  // namespace ruvo
