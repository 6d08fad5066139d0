// The frame header on the wire, frame cutting of received bytes, the byte
// queue of the engines, and the dotted-address reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RUVOFrame.h"
#include "oxruvo/net/ByteQueue.h"
#include "oxruvo/net/FrameCutter.h"

namespace {

// Each int is cut to a char, so the values 0..255 become single bytes.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// Writes the header through EncodeFrameHeader and appends the payload. Passing another signature
// produces frames the cutter must reject.
std::string Frame(std::uint8_t byType, const std::string& payload, std::uint8_t byFlag = 0,
                  std::uint16_t wSignature = RUVO_FRAME_SIGNATURE)
{
    RUVOFrameHeader header;
    header.nLength = static_cast<std::uint32_t>(payload.size());
    header.wSignature = wSignature;
    header.byType = byType;
    header.byFlag = byFlag;
    unsigned char raw[RUVO_FRAME_HEADER_SIZE];
    EncodeFrameHeader(header, raw);
    return std::string(reinterpret_cast<char*>(raw), sizeof(raw)) + payload;
}

TEST(FrameHeader, BytesOnTheWire)
{
    // The cases show the length written low byte first: 0x01020304 goes out as 4, 3, 2, 1. The
    // type sits at byte 6 and the flag at byte 7.
    struct {
        std::uint32_t nLength;
        std::uint8_t byType;
        std::string wire;
    } const cases[] = {
        {0, FRAME_CLOSE, Bytes({0, 0, 0, 0, 0xFF, 0x80, 3, 0})},
        {5, FRAME_DATA, Bytes({5, 0, 0, 0, 0xFF, 0x80, 0, 0})},
        {0x01020304, FRAME_CHECK_ALIVE, Bytes({4, 3, 2, 1, 0xFF, 0x80, 1, 0})},
        {0xFFFFFFFF, FRAME_CHECK_ALIVE_ACK, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 2, 0})},
    };
    for (const auto& c : cases) {
        RUVOFrameHeader header;
        header.nLength = c.nLength;
        header.byType = c.byType;
        unsigned char raw[RUVO_FRAME_HEADER_SIZE];
        EncodeFrameHeader(header, raw);
        EXPECT_EQ(c.wire, std::string(reinterpret_cast<char*>(raw), sizeof(raw))) << c.nLength;
        // Decoding the wire bytes must give back the length, the type, the standard signature and
        // a zero flag.
        const RUVOFrameHeader back = DecodeFrameHeader(reinterpret_cast<const unsigned char*>(c.wire.data()));
        EXPECT_EQ(c.nLength, back.nLength);
        EXPECT_EQ(RUVO_FRAME_SIGNATURE, back.wSignature);
        EXPECT_EQ(c.byType, back.byType);
        EXPECT_EQ(0, back.byFlag);
    }
}

// Records each frame handed out, as "type/flag/payload", together with the cutter's final result.
struct CCut {
    std::vector<std::string> frames;  // "type/flag/payload"
    ruvo::CutResult result;
};

// nMax is the payload limit, 1000 by default. The callback returns false for frame types at or
// above nStopAtType (3 by default), which stops the cut with CutEnd::Stopped.
CCut Cut(const std::string& bytes, std::uint32_t nMax = 1000, int nStopAtType = 3)
{
    CCut cut;
    cut.result =
        ruvo::CutFrames(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nMax,
                        [&](const RUVOFrameHeader& h, const unsigned char* p) {
                            cut.frames.push_back(std::to_string(h.byType) + "/" + std::to_string(h.byFlag) + "/" +
                                                 std::string(reinterpret_cast<const char*>(p), h.nLength));
                            return h.byType < nStopAtType;
                        });
    return cut;
}

TEST(FrameCutting, WholeFramesAreHandedOutAndTheRestWaits)
{
    // Each frame is 11 bytes, an 8-byte header plus 3 payload bytes.
    const std::string two = Frame(0, "one") + Frame(0, "two", 7);
    struct {
        const char* pszWhat;
        std::string bytes;
        std::vector<std::string> frames;
        std::size_t nConsumed;
        ruvo::CutEnd end;
    } const cases[] = {
        {"nothing", "", {}, 0, ruvo::CutEnd::NeedMore},
        {"part of a header", Frame(0, "abc").substr(0, 7), {}, 0, ruvo::CutEnd::NeedMore},
        {"header without its payload", Frame(0, "abc").substr(0, 10), {}, 0, ruvo::CutEnd::NeedMore},
        {"two frames in order", two, {"0/0/one", "0/7/two"}, two.size(), ruvo::CutEnd::NeedMore},
        {"a frame and a part", Frame(0, "one") + Frame(0, "two").substr(0, 9), {"0/0/one"}, 11, ruvo::CutEnd::NeedMore},
        {"empty data frame", Frame(0, ""), {"0/0/"}, 8, ruvo::CutEnd::NeedMore},
        {"stop after a close frame",
         Frame(1, "") + Frame(3, "") + Frame(0, "x"),
         {"1/0/", "3/0/"},
         16,
         ruvo::CutEnd::Stopped},
        {"wrong signature", Frame(0, "ok") + Frame(0, "bad", 0, 0x80FE), {"0/0/ok"}, 10, ruvo::CutEnd::BadSignature},
        {"payload beyond the limit", Frame(0, std::string(1001, 'x')), {}, 0, ruvo::CutEnd::TooLong},
        {"payload at the limit",
         Frame(0, std::string(1000, 'x')),
         {"0/0/" + std::string(1000, 'x')},
         1008,
         ruvo::CutEnd::NeedMore},
    };
    // Consumed counts only bytes of whole frames. A frame plus a 9-byte part consumes 11. Frames
    // of type 1 and 3 consume 16, and the x frame is left unread. The good frame before a bad
    // signature consumes 10. A payload of exactly 1000 bytes passes and consumes 1008.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const CCut cut = Cut(c.bytes);
        EXPECT_EQ(c.frames, cut.frames);
        EXPECT_EQ(c.nConsumed, cut.result.nConsumed);
        EXPECT_EQ(c.end, cut.result.end);
    }
}

TEST(FrameCutting, AnOversizedLengthIsRejectedFromTheHeaderAlone)
{
    // Only the 8 header bytes are there; nothing waits for 4 GiB.
    const std::string header = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0});
    // The limit is 64u<<20 = 67108864 bytes. A header announcing 0xFFFFFFFF is rejected at once,
    // and nothing is consumed.
    const CCut cut = Cut(header, 64u << 20);
    EXPECT_EQ(ruvo::CutEnd::TooLong, cut.result.end);
    EXPECT_EQ(0u, cut.result.nConsumed);
}

TEST(FrameCutting, EverySplitOfAStreamGivesTheSameFrames)
{
    // 13 + 8 + 48 + 8 = 77 bytes, and every split point from 0 to 77 is tried.
    const std::string stream = Frame(0, "first") + Frame(1, "") + Frame(0, std::string(40, 'q'), 2) + Frame(2, "");
    const CCut whole = Cut(stream);
    ASSERT_EQ(4u, whole.frames.size());
    for (std::size_t nSplit = 0; nSplit <= stream.size(); ++nSplit) {
        // What the engine does: offer what is pending, keep what is not consumed.
        std::vector<std::string> frames;
        std::string pending;
        for (const std::string& piece : {stream.substr(0, nSplit), stream.substr(nSplit)}) {
            pending += piece;
            const CCut cut = Cut(pending);
            frames.insert(frames.end(), cut.frames.begin(), cut.frames.end());
            // Unconsumed bytes stay pending and are offered again, together with the next piece.
            pending.erase(0, cut.result.nConsumed);
        }
        EXPECT_EQ(whole.frames, frames) << "split at " << nSplit;
        // After both pieces, every byte must have gone into a frame.
        EXPECT_TRUE(pending.empty());
    }
}

TEST(ByteQueue, AppendsAtTheBackConsumesFromTheFrontAndFreesWhenEmpty)
{
    ruvo::CByteQueue queue;
    EXPECT_TRUE(queue.Empty());
    // A new queue holds no storage at all.
    EXPECT_EQ(0u, queue.Capacity());
    ASSERT_TRUE(queue.Append("hello world", 11));
    // Drops "hello " from the front.
    queue.Consume(6);
    EXPECT_EQ("world", std::string(queue.Data(), queue.Size()));

    // Growing past the first block keeps the bytes in order.
    const std::string big(ruvo::CByteQueue::kGrowthStep + 100, 'b');
    ASSERT_TRUE(queue.Append(big.data(), big.size()));
    EXPECT_EQ("world" + big, std::string(queue.Data(), queue.Size()));

    // PrepareTail(3) makes room for 3 bytes. CommitTail(2) adds only 2 of them to the contents.
    char* pTail = queue.PrepareTail(3);
    ASSERT_NE(nullptr, pTail);
    pTail[0] = 'x';
    pTail[1] = 'y';
    queue.CommitTail(2);
    EXPECT_EQ("world" + big + "xy", std::string(queue.Data(), queue.Size()));

    // Consuming more than Size empties the queue and releases its storage, so Capacity falls back
    // to 0.
    queue.Consume(queue.Size() + 10);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(0u, queue.Capacity());
}

TEST(IPStringToAddr, DottedTextToNetworkOrderWithoutLookup)
{
    struct {
        const char* pszText;
        unsigned long nAddress;
    } const cases[] = {
        {"127.0.0.1", 0x0100007Ful},
        {"192.168.0.10", 0x0A00A8C0ul},
        {"10.0.0.1", 0x0100000Aul},
        {" 10.0.0.1", 0x0100000Aul},
        {"300.1.2.3", 0x0302012Cul},  // each field cut to 8 bits
        {"-1.0.0.1", 0x010000FFul},
        {"1.2.3", 0x00030201ul},               // missing fields stay 0
        {"1.2.3.4.5", 0x04030201ul},           // scanning stops at the fourth byte
        {"1.2.3           .4", 0x00030201ul},  // a dot beyond 16 characters is not seen
        {"0.1.2.3", 0ul},                      // a first field of 0 gives 0
        {"localhost", 0ul},
        {"", 0ul},
        {nullptr, 0ul},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nAddress, IPStringToAddr(c.pszText)) << (c.pszText ? c.pszText : "(null)");
}

}  // namespace
