// The framed engine against an independent peer (tests/helpers/ruvo_peer.py):
// frames cut from any split, close reasons for every way a connection ends,
// keep-alive probes, records both ways, and shutdown under load.
#include <gtest/gtest.h>

#include "oxruvo/tests/NetTestSupport_win.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CRUVOSocketThread.h"

using nettest::CEvent;
using nettest::CEventLog;
using nettest::CPythonPeer;
using nettest::Hex;
using nettest::Unhex;

namespace {

// An arbitrary pointer value returned from the accept callback. It is never dereferenced, only
// compared, to show that it reaches every later callback for that connection.
void* const kAcceptUserData = reinterpret_cast<void*>(0x5150);

// Logs each engine callback as an event in a shared log, so tests can wait on and inspect the
// callbacks from the test thread.
class CFramedRecorder : public CRUVOSocketThread {
public:
    // InitThreads starts the given number of worker threads; the load test asks for 4 and the rest
    // use 2.
    explicit CFramedRecorder(CEventLog& log, int nWorkers = 2) : m_log(log) { InitThreads(nWorkers, 60); }
    // Stopping and destroying here, instead of leaving it to the base class's destructor, means
    // callbacks raised during shutdown still dispatch to these overrides while m_log is alive. The
    // load test relies on every close being logged by the time this returns.
    ~CFramedRecorder() override
    {
        ListenStop();
        DestroySocket();
    }

    using CRUVOSocketThread::SetKeepAliveTiming;
    using CRUVOSocketThread::SetMaxPayloadLength;

    // When set, each received frame is sent back on its connection from inside the callback.
    bool m_bEcho = false;
    bool m_bKeepData = true;  // false: count received bytes only
    // Added to by the engine's worker threads and read by the test thread, hence atomic.
    std::atomic<long long> m_nReceivedBytes{0};

protected:
    void OnRVListenStarted() override { m_log.Add({"listenstarted"}); }
    // The listen error code is carried in the event's b field.
    void OnRVListenError(int nError) override { m_log.Add({"listenerror", 0, nError}); }
    void OnRVListenEnded() override { m_log.Add({"listenended"}); }
    // The returned pointer becomes the connection's user data for all later callbacks on it.
    void* OnRVListenAccepted(unsigned int hSocket) override
    {
        m_log.Add({"accepted", hSocket});
        return kAcceptUserData;
    }
    void OnRVSocketOpened(unsigned int hSocket, void* pUserData) override
    {
        m_log.Add({"opened", hSocket, 0, 0, "", pUserData});
    }
    void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData) override
    {
        m_nReceivedBytes += nLength;
        // In a "data" event, a holds the length and b holds 1 when the pointer was non-null. The
        // bytes are copied by length, so zero bytes inside a frame are kept.
        if (m_bKeepData)
            m_log.Add({"data", hSocket, nLength, pData ? 1 : 0, std::string(pData ? pData : "", nLength), pUserData});
        if (m_bEcho)
            SendSocket(hSocket, pData, nLength);
    }
    void OnRVAllDataSent(unsigned int hSocket, void* pUserData) override
    {
        if (m_bKeepData)
            m_log.Add({"allsent", hSocket, 0, 0, "", pUserData});
    }
    void OnRVSocketClosed(unsigned int hSocket, int nReason, int nDetail, void* pUserData) override
    {
        // In a "closed" event, a holds the reason and b the detail.
        m_log.Add({"closed", hSocket, nReason, nDetail, "", pUserData});
    }

private:
    CEventLog& m_log;
};

// Wine's ntdll exports wine_get_version and Windows' ntdll does not, so a non-null address means
// the tests are running under Wine.
bool RunsUnderWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

class RUVOSocketThread : public ::testing::Test {
protected:
    // Every test here needs the Python peer, so the test fails at once if the peer did not start.
    void SetUp() override { ASSERT_TRUE(m_peer.Ready()) << "the Python peer did not start"; }

    // This helper only suits an engine's first listen on this fixture's log, because it waits for
    // the first "listenstarted" event overall.
    unsigned short Listen(CFramedRecorder& engine)
    {
        const unsigned short nPort = nettest::FreePort();
        EXPECT_EQ(1, engine.ListenStart(nPort));
        EXPECT_TRUE(m_log.WaitForCount("listenstarted", 1));
        return nPort;
    }

    // The socket of the n-th connection the engine reported open.
    unsigned int Opened(std::size_t n)
    {
        EXPECT_TRUE(m_log.WaitForCount("opened", n + 1));
        const auto opened = m_log.Of("opened");
        // Returns 0 when the wait ran out before n + 1 connections opened.
        return opened.size() > n ? opened[n].hSocket : 0;
    }

    // The close report of the n-th opened connection (socket values are reused).
    CEvent ClosedOfOpened(std::size_t n, DWORD dwTimeout = 10000)
    {
        // Scans for the n-th "opened" event, then for the first later "closed" event on the same
        // socket. For n = 1, if the second "opened" has socket H, an earlier close of a reused H
        // is skipped.
        CEvent found;
        EXPECT_TRUE(m_log.WaitFor(
            [&] {
                std::size_t nOpened = 0;
                bool bAfter = false;
                unsigned int hSocket = 0;
                for (const CEvent& event : m_log.Snapshot()) {
                    if (event.kind == "opened" && nOpened++ == n) {
                        bAfter = true;
                        hSocket = event.hSocket;
                    } else if (bAfter && event.kind == "closed" && event.hSocket == hSocket) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            dwTimeout))
            << "connection " << n << " was not reported closed";
        return found;
    }

    // Declared first, so Winsock is set up before the peer and the log and torn down after them.
    net::WinsockSession m_winsock;
    CPythonPeer m_peer;
    CEventLog m_log;
};

TEST_F(RUVOSocketThread, EveryWayAPeerEndsAConnectionHasItsReason)
{
    // Each peer script ends the connection in one way, and the engine must report the listed
    // reason and detail.
    struct {
        std::string steps;
        int nReason;
        int nDetail;
    } const cases[] = {
        {"badsig;waitclose 5000", RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_INVALID_PACKET},
        {"frame 4 0 6162;waitclose 5000", RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_INVALID_PACKET},
        {"hugelength 67108865;waitclose 5000", RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_INVALID_PACKET},
        {"hugelength 4294967295;waitclose 5000", RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_INVALID_PACKET},
        {"frame 3 0;waitclose 5000", RVSOCK_CLOSED_BY_PEER, RVSOCK_DETAIL_PEER_CLOSED},
        {"frame 0 0 6869;close", RVSOCK_CLOSED_BY_PEER, RVSOCK_DETAIL_PEER_CLOSED},
        {"frame 0 0 6869;sleep 100;reset", RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_HOST_RESET},
    };
    CFramedRecorder engine(m_log);
    const unsigned short nPort = Listen(engine);
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        const int nId = m_peer.Connect(nPort, c.steps);
        Opened(n);
        // n counts connections across all cases, because one engine and one log serve the whole
        // table.
        const CEvent closed = ClosedOfOpened(n++);
        // Wine reports a reset that comes after the last byte as an orderly
        // close: no error in the close event, none from the socket, recv 0.
        const bool bWineReset =
            c.nDetail == RVSOCK_DETAIL_HOST_RESET && RunsUnderWine() && closed.b == RVSOCK_DETAIL_PEER_CLOSED;
        EXPECT_EQ(bWineReset ? RVSOCK_CLOSED_BY_PEER : c.nReason, closed.a);
        EXPECT_EQ(bWineReset ? RVSOCK_DETAIL_PEER_CLOSED : c.nDetail, closed.b);
        EXPECT_EQ(kAcceptUserData, closed.pUserData);
        // A "timeout" in the peer's results means its wait ran out before the engine closed the
        // connection.
        const auto results = m_peer.Results(nId);
        for (const std::string& line : results)
            EXPECT_EQ(std::string::npos, line.find("timeout")) << "the engine kept the connection: " << line;
    }
}

TEST_F(RUVOSocketThread, FramesAreDeliveredWholeInOrderAndOnce)
{
    CFramedRecorder engine(m_log);
    const unsigned short nPort = Listen(engine);
    // 40 bytes are sent one byte at a time and must still arrive as one frame.
    const std::string split(40, 's');
    // One frame in 1-byte pieces, two frames in one write, a flagged data
    // frame (dropped), an empty data frame.
    const int nId =
        m_peer.Connect(nPort, "pieces 1 2 " + Hex(split) + ";twoframes " + Hex("first") + " " + Hex("second") +
                                  ";frame 0 1 " + Hex("flagged") + ";frame 0 0;sleep 300;close");
    const unsigned int hSocket = Opened(0);
    ClosedOfOpened(0);
    m_peer.Results(nId);

    const auto data = m_log.Of("data", hSocket);
    // The flagged frame is dropped, which leaves four events: the split frame, "first", "second"
    // and the empty frame.
    ASSERT_EQ(4u, data.size());
    EXPECT_EQ(split, data[0].data);
    EXPECT_EQ("first", data[1].data);
    EXPECT_EQ("second", data[2].data);
    // The two frames that came in one write are delivered in order on the same thread.
    EXPECT_EQ(data[1].dwThread, data[2].dwThread);
    // For the empty frame both the length in a and the pointer flag in b are 0.
    EXPECT_EQ(0, data[3].a);
    EXPECT_EQ(0, data[3].b) << "an empty frame gives a null pointer";
    for (const CEvent& event : data)
        EXPECT_EQ(kAcceptUserData, event.pUserData);
}

TEST_F(RUVOSocketThread, ProbesAreAnsweredAndControlFramesGiveNoAllDataSent)
{
    CFramedRecorder engine(m_log);
    engine.SetKeepAliveTiming(30000, 10000, 4, 300, 20);
    const unsigned short nPort = Listen(engine);
    // The first frame the peer sends is the probe, and the first result is the engine's answer to
    // it.
    const int nId = m_peer.Connect(nPort, "frame 1 0;expect 3000;expect 3000;expect 3000;expect 3000;frame 0 0 " +
                                              Hex("late") + ";waitclose 5000");
    const unsigned int hSocket = Opened(0);
    EXPECT_EQ("frame 2 0 -", m_peer.NextResult(nId)) << "the probe's answer";

    // SendSocket returns 1 for an accepted send; the peer sees one data frame, and one "allsent"
    // event follows.
    EXPECT_EQ(1, engine.SendSocket(hSocket, "data", 4));
    EXPECT_EQ("frame 0 0 " + Hex("data"), m_peer.NextResult(nId));
    ASSERT_TRUE(m_log.WaitForCount("allsent", 1));
    // SendCheckAlive sends the same kind of frame the peer used as its probe.
    EXPECT_EQ(1, engine.SendCheckAlive(hSocket));
    EXPECT_EQ("frame 1 0 -", m_peer.NextResult(nId));
    // A polite close: the close frame goes out, later sends are refused and
    // the peer's late bytes dropped; the engine cuts the connection itself.
    engine.DisconnectHost(hSocket, 1);
    EXPECT_EQ("frame 3 0 -", m_peer.NextResult(nId));
    // After the polite close, SendSocket is refused with 0, while SendClose is still accepted.
    EXPECT_EQ(0, engine.SendSocket(hSocket, "more", 4));
    EXPECT_EQ(1, engine.SendClose(hSocket));
    const CEvent closed = ClosedOfOpened(0);
    EXPECT_EQ(RVSOCK_CLOSED_BY_ME, closed.a);
    EXPECT_EQ(RVSOCK_DETAIL_CLOSED_BY_ME, closed.b);
    const std::string end = m_peer.NextResult(nId);
    // The peer's last result reports the connection closed.
    EXPECT_EQ(0u, end.find("closed ")) << end;

    // Only the single data send produced "allsent": the probe answer, the probe and the close
    // frame produced none. No frame from the peer, including "late", reached OnRVDataReceived.
    EXPECT_EQ(1u, m_log.Of("allsent").size());
    EXPECT_TRUE(m_log.Of("data").empty());
}

TEST_F(RUVOSocketThread, UnansweredProbesEndTheConnectionAndAnswersKeepItAlive)
{
    CFramedRecorder engine(m_log);
    // Shorter timings, so that unanswered probes end a connection well inside the 15-second waits
    // below.
    engine.SetKeepAliveTiming(200, 150, 4, 5000, 20);
    const unsigned short nPort = Listen(engine);

    const int nSilent = m_peer.Connect(nPort, "waitclose 15000");
    Opened(0);
    const CEvent silentEnd = ClosedOfOpened(0, 15000);
    EXPECT_EQ(RVSOCK_CLOSED_BY_ERROR, silentEnd.a);
    EXPECT_EQ(RVSOCK_DETAIL_NO_ALIVE_ANSWER, silentEnd.b);
    const std::string seen = m_peer.NextResult(nSilent);
    // The silent peer's result lists the frames it received.
    EXPECT_NE(std::string::npos, seen.find(" 1,1,1,1")) << "four probes, no other frame: " << seen;

    const DWORD dwStart = GetTickCount();
    const int nAnswering = m_peer.Connect(nPort, "answer 1500;waitclose 15000");
    Opened(1);
    const CEvent answeredEnd = ClosedOfOpened(1, 15000);
    // GetTickCount values are unsigned, so the difference stays correct across a wrap. The peer
    // answers for 1500 ms, so the connection must outlive that span.
    EXPECT_GE(GetTickCount() - dwStart, 1500u) << "ended while the peer answered";
    EXPECT_EQ(RVSOCK_DETAIL_NO_ALIVE_ANSWER, answeredEnd.b);
    const std::string answered = m_peer.NextResult(nAnswering);
    EXPECT_EQ(0u, answered.find("answered ")) << answered;
    // Skips the 9 characters of "answered " to reach the number of probes answered, which must be
    // at least 3 in 1500 ms.
    EXPECT_GE(std::atoi(answered.c_str() + 9), 3);
    // Neither probes nor answers produce "allsent".
    EXPECT_TRUE(m_log.Of("allsent").empty());
}

TEST_F(RUVOSocketThread, LocalEndsAreClosedByMe)
{
    CFramedRecorder engine(m_log);
    const unsigned short nPort = Listen(engine);
    const int nFirst = m_peer.Connect(nPort, "waitclose 5000");
    const unsigned int hFirst = Opened(0);
    // DisconnectHost with 0 also counts as a close by me, and sends on the socket are refused
    // straight after the call.
    engine.DisconnectHost(hFirst, 0);
    EXPECT_EQ(0, engine.SendSocket(hFirst, "x", 1));
    EXPECT_EQ(RVSOCK_DETAIL_CLOSED_BY_ME, ClosedOfOpened(0).b);

    const int nSecond = m_peer.Connect(nPort, "waitclose 5000");
    Opened(1);
    // ResetConnection(0) ends the second connection, which is also reported as closed by me.
    engine.ResetConnection(0);
    const CEvent reset = ClosedOfOpened(1);
    EXPECT_EQ(RVSOCK_CLOSED_BY_ME, reset.a);
    EXPECT_EQ(RVSOCK_DETAIL_CLOSED_BY_ME, reset.b);
    // Both peers see an orderly end of stream.
    for (int nId : {nFirst, nSecond})
        EXPECT_EQ(0u, m_peer.NextResult(nId).find("closed eof"));
}

TEST_F(RUVOSocketThread, ASubclassMayLowerThePayloadLimit)
{
    CFramedRecorder engine(m_log);
    engine.SetMaxPayloadLength(16);
    const unsigned short nPort = Listen(engine);
    // The 16-byte frame meets the limit and is delivered. The 17-byte frame ends the connection as
    // an invalid packet, and only the first frame reaches the log.
    m_peer.Connect(nPort, "frame 0 0 " + Hex(std::string(16, 'a')) + ";frame 0 0 " + Hex(std::string(17, 'b')) +
                              ";waitclose 5000");
    EXPECT_EQ(RVSOCK_DETAIL_INVALID_PACKET, ClosedOfOpened(0).b);
    ASSERT_EQ(1u, m_log.Of("data").size());
    EXPECT_EQ(std::string(16, 'a'), m_log.Of("data")[0].data);
}

// A record that uses each kind of item checked below: header, return value, text, binary data with
// a zero byte and packet-text characters, and a nested record.
CRUVOParser SampleRecord()
{
    CRUVOParser record("Me", "You", "Report");
    record.SetReturnInt(12);
    record.SetString("Text", "hello");
    record.SetData("bin", std::string("\0&=?:\xFF", 6).data(), 6);
    CRUVOParser inner("c", "d", "e");
    inner.SetString("k", "v");
    record.SetRUVOParser("inner", &inner);
    return record;
}

TEST_F(RUVOSocketThread, RecordsCrossInBothDirections)
{
    CFramedRecorder engine(m_log);
    const unsigned short nPort = Listen(engine);
    // The peer first waits for a record, then sends its own with from a, to b, command cmd, return
    // value 7 and two items.
    const int nId = m_peer.Connect(nPort, "expectrecord 5000;record a b cmd 7 text=" + Hex("hello") +
                                              ",bin=" + Hex(std::string("\0&=?", 4)) + ";sleep 300;close");
    const unsigned int hSocket = Opened(0);

    CRUVOParser sent = SampleRecord();
    int nLength = 0;
    // The packet is built only to learn its length, which must match the length the peer saw; it
    // is freed at once.
    char* pPacket = sent.newGetPacketData(nLength);
    sent.deletePacketData(pPacket);
    // Given a record pointer, SendSocket sends the record's packet text as one frame.
    ASSERT_EQ(1, engine.SendSocket(hSocket, &sent));
    // "record <from|to|command|return> <length> <last byte> <name=value,...>"
    char szFields[256] = {}, szItems[1024] = {};
    int nGotLength = 0, nLastByte = -1;
    const std::string line = m_peer.NextResult(nId);
    // All four fields must parse; the header and the item names and values arrive hex-coded, in
    // the format shown above.
    ASSERT_EQ(4, std::sscanf(line.c_str(), "record %255s %d %d %1023s", szFields, &nGotLength, &nLastByte, szItems))
        << line;
    EXPECT_EQ("me|you|report|12", Unhex(szFields));
    EXPECT_EQ(nLength, nGotLength);
    EXPECT_EQ(0, nLastByte) << "the packet text travels with its 0 byte";
    CRUVOParser inner("c", "d", "e");
    inner.SetString("k", "v");
    // Items are compared with how they were set, in the order bin, inner, text; the nested record
    // travels as its own packet text.
    EXPECT_EQ(Hex("bin") + "=" + Hex(std::string("\0&=?:\xFF", 6)) + "," + Hex("inner") + "=" +
                  Hex(inner.GetPacketData()) + "," + Hex("text") + "=" + Hex("hello"),
              std::string(szItems));

    ClosedOfOpened(0);
    const auto data = m_log.Of("data");
    ASSERT_EQ(1u, data.size());
    CRUVOParser received;
    // The peer's record arrives as a single data frame whose bytes parse as a packet.
    EXPECT_EQ(1, received.SetPacketData(data[0].data.data(), static_cast<int>(data[0].data.size())));
    EXPECT_STREQ("a", received.GetNameFrom());
    EXPECT_STREQ("b", received.GetNameTo());
    EXPECT_STREQ("cmd", received.GetCommand());
    EXPECT_EQ(7, received.GetReturnInt());
    EXPECT_STREQ("hello", received.GetString("text"));
    int nBin = 0;
    const char* pBin = received.GetData("BIN", nBin);
    EXPECT_EQ(std::string("\0&=?", 4), std::string(pBin, nBin));
}

TEST_F(RUVOSocketThread, OutgoingConnectionsEchoSendRecordsAndReportRefusal)
{
    CFramedRecorder engine(m_log);
    void* const pUserData = reinterpret_cast<void*>(0x600D);
    int nEcho = 0;
    const unsigned short nEchoPort = m_peer.Listen("echo 5000", nEcho);
    // ConnectHost returns the new connection's socket, which is neither 0 nor INVALID_SOCKET, and
    // GetUserData reports the user data passed here.
    const unsigned int hEcho = engine.ConnectHost("127.0.0.1", nEchoPort, pUserData);
    ASSERT_NE(0u, hEcho);
    ASSERT_NE(static_cast<unsigned int>(INVALID_SOCKET), hEcho);
    EXPECT_EQ(pUserData, engine.GetUserData(hEcho));
    // 1 MiB, which is cut across many reads yet must come back as one frame between the small
    // ones.
    const std::string big(1 << 20, 'B');
    const std::vector<std::string> messages = {"one", "two", big, "three"};
    for (const std::string& message : messages)
        EXPECT_EQ(1, engine.SendSocket(hEcho, message.data(), static_cast<int>(message.size())));
    ASSERT_TRUE(m_log.WaitForCount("data", messages.size(), 15000, hEcho));
    const auto echoed = m_log.Of("data", hEcho);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].size(), echoed[i].data.size()) << i;
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing the megabyte strings.
        EXPECT_TRUE(messages[i] == echoed[i].data) << i;
        EXPECT_EQ(pUserData, echoed[i].pUserData);
    }
    // A record comes back from the echo whole: the engine parses what it sent.
    CRUVOParser sample = SampleRecord();
    ASSERT_EQ(1, engine.SendSocket(hEcho, &sample));
    ASSERT_TRUE(m_log.WaitForCount("data", messages.size() + 1, 5000, hEcho));
    const std::string text = m_log.Of("data", hEcho).back().data;
    CRUVOParser back;
    EXPECT_EQ(1, back.SetPacketData(text.data(), static_cast<int>(text.size())));
    EXPECT_STREQ("me", back.GetNameFrom());
    EXPECT_STREQ("report", back.GetCommand());
    EXPECT_EQ(12, back.GetReturnInt());
    EXPECT_STREQ("hello", back.GetString("text"));
    int nBin = 0;
    const char* pBin = back.GetData("bin", nBin);
    EXPECT_EQ(std::string("\0&=?:\xFF", 6), std::string(pBin, nBin));
    EXPECT_STREQ("v", back.GetRUVOParser("inner").GetString("k"));

    engine.DisconnectHost(hEcho, 0);
    // The echo connection is the first "opened" event in this test's log.
    EXPECT_EQ(RVSOCK_DETAIL_CLOSED_BY_ME, ClosedOfOpened(0).b);

    int nRecord = 0;
    const unsigned short nRecordPort = m_peer.Listen("expectrecord 5000;expect 5000;waitclose 5000", nRecord);
    CRUVOParser record = SampleRecord();
    // ConnectAndSendSocket connects and sends the record in one call. The peer then sees the
    // record, followed by the same close frame that DisconnectHost(h, 1) produced in the probe
    // test.
    const unsigned int hRecord = engine.ConnectAndSendSocket("127.0.0.1", nRecordPort, &record, 1, pUserData);
    ASSERT_NE(0u, hRecord);
    EXPECT_EQ(0u, m_peer.NextResult(nRecord).find("record " + Hex("me|you|report|12")));
    EXPECT_EQ("frame 3 0 -", m_peer.NextResult(nRecord));

    // Nothing listens on the free port, so the connection is refused. ConnectHost still returns a
    // handle, and the failure arrives later as a "closed" event.
    const unsigned int hRefused = engine.ConnectHost("127.0.0.1", nettest::FreePort(), pUserData);
    ASSERT_NE(0u, hRefused);
    ASSERT_TRUE(m_log.WaitFor([&] {
        const auto closed = m_log.Of("closed");
        return !closed.empty() && closed.back().a == RVSOCK_CONNECT_FAILED;
    }));
    const CEvent refused = m_log.Of("closed").back();
    EXPECT_EQ(RVSOCK_DETAIL_PORT_NOT_OPEN, refused.b);
    EXPECT_EQ(pUserData, refused.pUserData);
    // The refused handle still had an "opened" event before its close.
    EXPECT_EQ("opened closed", m_log.KindsOf(refused.hSocket));
}

// Destroys an engine while its connections send, and checks that nothing
// reaches the log after the destructor and every connection was reported.
void DestroyWhileSending(CPythonPeer& peer, CEventLog& log, int nConnections)
{
    const std::string payload(1024, 'L');
    // The counts are taken first so this function can run more than once against one log.
    const std::size_t nClosedBefore = log.Count("closed");
    const std::size_t nOpenedBefore = log.Count("opened");
    auto pEngine = std::make_unique<CFramedRecorder>(log, 4);
    // Counting bytes only keeps megabytes of payload out of the log.
    pEngine->m_bKeepData = false;
    const unsigned short nPort = nettest::FreePort();
    ASSERT_EQ(1, pEngine->ListenStart(nPort));
    // The log is shared between rounds, so the start is confirmed by more starts than ends rather
    // than by a fixed count.
    ASSERT_TRUE(log.WaitFor([&] { return log.Count("listenstarted") > log.Count("listenended"); }));
    // Clients come in groups no larger than the listen backlog (20), so the
    // system does not turn any away before the engine sees it.
    std::vector<int> ids;
    for (int i = 0; i < nConnections; ++i) {
        ids.push_back(peer.Connect(nPort, "flood 30000 20 " + Hex(payload)));
        if (ids.size() % 16 == 0 || i + 1 == nConnections) {
            ASSERT_TRUE(log.WaitForCount("opened", nOpenedBefore + ids.size(), 30000))
                << log.Count("opened") - nOpenedBefore << " of " << ids.size() << " opened";
        }
    }
    // Waits until more than 4 MiB has arrived, so the engine is busy when it is destroyed.
    ASSERT_TRUE(log.WaitFor([&] { return pEngine->m_nReceivedBytes > 4 * 1024 * 1024; }, 30000));

    // By the time the destructor returns it must have reported every connection closed.
    pEngine.reset();
    const std::size_t nEvents = log.Size();
    EXPECT_EQ(nClosedBefore + nConnections, log.Count("closed"));
    // After 300 ms the log must not have grown.
    Sleep(300);
    EXPECT_EQ(nEvents, log.Size()) << "a callback came after the destructor";
    for (int nId : ids) {
        // Each peer reports that its flood was cut ("broken") and then finishes with "end".
        const std::string result = peer.NextResult(nId, 20000);
        EXPECT_EQ(0u, result.find("flooded ")) << result;
        EXPECT_NE(std::string::npos, result.find("broken")) << result;
        EXPECT_EQ("end", peer.NextResult(nId, 5000));
    }
}

TEST_F(RUVOSocketThread, DestroyedUnderLoadNoCallbackFollowsAndNoHandleLeaks)
{
    // A small round first: Winsock, the threading runtime and the log make
    // their handles on first use.
    DestroyWhileSending(m_peer, m_log, 8);
    // Handles are counted after the warm-up round, so the larger round must leave the count
    // unchanged.
    const DWORD dwHandlesBefore = nettest::HandleCount();
    ASSERT_GT(dwHandlesBefore, 0u);
    DestroyWhileSending(m_peer, m_log, 200);
    EXPECT_EQ(dwHandlesBefore, nettest::HandleCount());
}

TEST(RUVOSocketThreadTexts, CloseReasonTexts)
{
    // Converts a wide literal to the process's ANSI code page, the form GetErrorString is compared
    // in, so each expected text is written once as Unicode escapes.
    auto ansi = [](const wchar_t* pszText) {
        char szText[256] = {};
        WideCharToMultiByte(CP_ACP, 0, pszText, -1, szText, sizeof(szText), nullptr, nullptr);
        return std::string(szText);
    };
    EXPECT_EQ(ansi(L"\uC5F0\uACB0\uC774 \uB098\uC5D0\uC758\uD574 \uC815\uC0C1\uC801\uC73C\uB85C "
                   L"\uB04A\uACBC\uC2B5\uB2C8\uB2E4."),
              CRUVOSocketThread::GetErrorString(-10000));
    EXPECT_EQ(ansi(L"CHECK ALIVE\uC758 \uC751\uB2F5\uC774 \uC624\uC9C8 \uC558\uC558\uC2B5\uB2C8\uB2E4."),
              CRUVOSocketThread::GetErrorString(-10023));
    EXPECT_EQ(ansi(L"\uC798\uBABB\uB41C Packet\uC744 \uC218\uC2E0\uD558\uC600\uC2B5\uB2C8\uB2E4."),
              CRUVOSocketThread::GetErrorString(-10025));
    // Codes -10004 to -10000, -10012 to -10010 and -10027 to -10020 (16 in all) have a text; every
    // other code in the range gives an empty string.
    for (int nCode = -10027; nCode <= -10000; ++nCode) {
        const bool bListed = nCode >= -10004 || (nCode >= -10012 && nCode <= -10010) || nCode <= -10020;
        EXPECT_EQ(bListed, !CRUVOSocketThread::GetErrorString(nCode).empty()) << nCode;
    }
    // Zero and positive codes outside the engine's own range give an empty string.
    EXPECT_EQ("", CRUVOSocketThread::GetErrorString(0));
    EXPECT_EQ("", CRUVOSocketThread::GetErrorString(10054));
}

}  // namespace
