// The RUVO frame: an 8-byte header in front of every payload on the wire.
//
//   offset 0  4 bytes  payload length, unsigned, little-endian
//   offset 4  2 bytes  signature 0x80FF (the bytes FF 80)
//   offset 6  1 byte   frame type (FRAME_DATA ... FRAME_CLOSE)
//   offset 7  1 byte   flag, 0 in every frame sent
//
// Also IPStringToAddr, the dotted-text address reader the socket classes share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OxRUVODefs.h"

enum RUVOFrameType : std::uint8_t {
    FRAME_DATA = 0,
    FRAME_CHECK_ALIVE = 1,
    FRAME_CHECK_ALIVE_ACK = 2,
    FRAME_CLOSE = 3,
};

constexpr std::uint16_t RUVO_FRAME_SIGNATURE = 0x80FF;
constexpr std::size_t RUVO_FRAME_HEADER_SIZE = 8;

struct RUVOFrameHeader {
    std::uint32_t nLength = 0;
    std::uint16_t wSignature = RUVO_FRAME_SIGNATURE;
    std::uint8_t byType = FRAME_DATA;
    std::uint8_t byFlag = 0;
};

inline void EncodeFrameHeader(const RUVOFrameHeader& header, unsigned char* pOut)
{
    pOut[0] = static_cast<unsigned char>(header.nLength);
    pOut[1] = static_cast<unsigned char>(header.nLength >> 8);
    pOut[2] = static_cast<unsigned char>(header.nLength >> 16);
    pOut[3] = static_cast<unsigned char>(header.nLength >> 24);
    pOut[4] = static_cast<unsigned char>(header.wSignature);
    pOut[5] = static_cast<unsigned char>(header.wSignature >> 8);
    pOut[6] = header.byType;
    pOut[7] = header.byFlag;
}

inline RUVOFrameHeader DecodeFrameHeader(const unsigned char* pIn)
{
    RUVOFrameHeader header;
    header.nLength = static_cast<std::uint32_t>(pIn[0]) | (static_cast<std::uint32_t>(pIn[1]) << 8) |
                     (static_cast<std::uint32_t>(pIn[2]) << 16) | (static_cast<std::uint32_t>(pIn[3]) << 24);
    header.wSignature = static_cast<std::uint16_t>(pIn[4] | (pIn[5] << 8));
    header.byType = pIn[6];
    header.byFlag = pIn[7];
    return header;
}

// Dotted IPv4 text to an address in network order, without any name lookup.
// The first field lands in the lowest byte; a first field of 0 (or a host name)
// gives 0. Each field is read as atoi reads it and cut to 8 bits.
OXRUVO_API unsigned long IPStringToAddr(const char* pszAddress);
