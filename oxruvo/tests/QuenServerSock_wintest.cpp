// The pooled engine on real loopback sockets: hand-over, capacity, queued
// sends, local and remote closes, the reset handshake and listening.
#include <gtest/gtest.h>

#include "oxruvo/tests/NetTestSupport_win.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "CQuenServerSock.h"

using nettest::CEvent;
using nettest::CEventLog;
using nettest::CTestClient;

namespace {

// Marker returned from OnListenAccepted; the echo test checks that every later callback for the
// accepted connection, and GetUserData, hand back this same pointer.
void* const kAcceptUserData = reinterpret_cast<void*>(0x1234);

// Records every callback; echoes or consumes as a test asks.
class CRecorder : public CQuenServerSock {
public:
    // A worker count of zero or less skips InitThreads and leaves m_nInit at 0, so a test can
    // reach the engine's behaviour without threads, as the notice test does.
    explicit CRecorder(CEventLog& log, int nWorkers = 2, int nCapacity = 60) : m_log(log)
    {
        if (nWorkers > 0)
            m_nInit = InitThreads(nWorkers, nCapacity);
    }
    // Stops listening and destroys the sockets while this object's overrides and the reference to
    // m_log are still alive.
    ~CRecorder() override
    {
        ListenStop(0);
        DestroySocket();
    }

    int m_nInit = 0;
    // When set, each received chunk is sent straight back on the same socket from inside
    // OnDataReceived, before the consumed count is returned.
    bool m_bEcho = false;
    // Bytes consumed from what is offered; by default all of them.
    std::function<int(const std::string&)> m_consume;
    // Called with every received chunk before echo and consumption; tests use it to slow the
    // reader down or to ask for a reset from a worker.
    std::function<void(unsigned int, const std::string&)> m_onData;

protected:
    void OnListenStarted() override { m_log.Add({"listenstarted"}); }
    void OnListenSockError(int nCode, int nError) override { m_log.Add({"listenerror", 0, nCode, nError}); }
    void OnListenEnded() override { m_log.Add({"listenended"}); }
    // The pointer returned here becomes the connection's user data, passed to its later callbacks
    // and returned by GetUserData.
    void* OnListenAccepted(unsigned int hSocket) override
    {
        m_log.Add({"accepted", hSocket});
        return kAcceptUserData;
    }
    void OnSocketOpened(unsigned int hSocket, void* pUserData) override
    {
        m_log.Add({"opened", hSocket, 0, 0, "", pUserData});
    }
    // The return value is the number of offered bytes consumed; the unconsumed-bytes test shows
    // that bytes not consumed are offered again in front of new ones.
    int OnDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData) override
    {
        const std::string bytes(pData, static_cast<std::size_t>(nLength));
        m_log.Add({"data", hSocket, nLength, 0, bytes, pUserData});
        if (m_onData)
            m_onData(hSocket, bytes);
        if (m_bEcho)
            SendSocket(hSocket, pData, nLength);
        // Without m_consume every offered byte counts as consumed.
        return m_consume ? m_consume(bytes) : nLength;
    }
    void OnAllDataSent(unsigned int hSocket, void* pUserData) override
    {
        m_log.Add({"allsent", hSocket, 0, 0, "", pUserData});
    }
    void OnErrorSocket(unsigned int hSocket, int nCode, int nError, void* pUserData) override
    {
        m_log.Add({"error", hSocket, nCode, nError, "", pUserData});
    }
    void OnSocketClosed(unsigned int hSocket, void* pUserData) override
    {
        m_log.Add({"closed", hSocket, 0, 0, "", pUserData});
    }

private:
    CEventLog& m_log;
};

class QuenServerSock : public ::testing::Test {
protected:
    // Starts listening and waits until the engine accepts.
    unsigned short Listen(CRecorder& engine)
    {
        // ListenStart returning 1 does not mean the listener is up yet, so the helper waits for
        // the listenstarted callback before any client connects.
        const unsigned short nPort = nettest::FreePort();
        EXPECT_EQ(1, engine.ListenStart(nPort));
        EXPECT_TRUE(m_log.WaitForCount("listenstarted", 1));
        return nPort;
    }

    net::WinsockSession m_winsock;
    CEventLog m_log;
};

TEST_F(QuenServerSock, AcceptedConnectionEchoesAndReportsPeerCloseAsError)
{
    CRecorder engine(m_log);
    engine.m_bEcho = true;
    const unsigned short nPort = Listen(engine);

    CTestClient client;
    ASSERT_TRUE(client.Connect(nPort));
    ASSERT_TRUE(m_log.WaitForCount("opened", 1));
    // The handle is taken from the first opened event, since the accept callback reports it on
    // another thread.
    const unsigned int hSocket = m_log.Of("opened")[0].hSocket;
    EXPECT_EQ(1, engine.IsSocket(hSocket));
    // For an accepted connection the handle and the real socket have the same value.
    EXPECT_EQ(hSocket, engine.GetRealSock(hSocket));
    EXPECT_EQ(kAcceptUserData, engine.GetUserData(hSocket));
    ASSERT_TRUE(client.Send("hello"));
    EXPECT_EQ("hello", client.Receive(5));

    client.Close();
    ASSERT_TRUE(m_log.WaitForCount("closed", 1));
    // A peer close is reported as an error before closed; a local DisconnectHost produces no error
    // event, as a later test checks.
    EXPECT_EQ("accepted opened data allsent error closed", m_log.KindsOf(hSocket));
    const CEvent error = m_log.Of("error")[0];
    EXPECT_EQ(105, error.a);
    EXPECT_EQ(0, error.b);
    for (const CEvent& event : m_log.Snapshot()) {
        if (event.kind != "accepted" && event.hSocket == hSocket) {
            EXPECT_EQ(kAcceptUserData, event.pUserData) << event.kind;
        }
    }
    // The accept thread asks for the user data; a worker serves the rest.
    EXPECT_NE(m_log.Of("accepted")[0].dwThread, m_log.Of("opened")[0].dwThread);
    // Once closed has been reported, the handle is no longer a socket and a send on it returns 0.
    EXPECT_EQ(0, engine.IsSocket(hSocket));
    EXPECT_EQ(0, engine.SendSocket(hSocket, "x", 1));
}

TEST_F(QuenServerSock, PeerCloseStillDeliversEverythingSentBeforeIt)
{
    CRecorder engine(m_log);
    std::atomic<std::size_t> nReceived{0};
    engine.m_onData = [&](unsigned int, const std::string& bytes) {
        // A slow reader: the close arrives while bytes still wait in the socket.
        if (nReceived == 0)
            Sleep(200);
        nReceived += bytes.size();
    };
    const unsigned short nPort = Listen(engine);

    CTestClient client;
    ASSERT_TRUE(client.Connect(nPort));
    // The whole 1,048,576-byte block is sent before Close, so nReceived must reach that count even
    // though the close arrives while the first callback sleeps 200 ms.
    const std::string block(1 << 20, 'z');
    ASSERT_TRUE(client.Send(block));
    client.Close();
    ASSERT_TRUE(m_log.WaitForCount("closed", 1));
    EXPECT_EQ(block.size(), nReceived.load());
}

TEST_F(QuenServerSock, UnconsumedBytesAreOfferedAgainWithTheNewOnes)
{
    CRecorder engine(m_log);
    // Keeps everything until 10 bytes are there, then takes more than offered.
    engine.m_consume = [](const std::string& bytes) {
        // Trace: "abcd" (4 bytes) returns 0 and is kept; the next offer is "abcdefghijkl" (12
        // bytes) and returns 17, more than offered; the following offer is just "XY", so an
        // over-large count drops only what was offered.
        return bytes.size() < 10 ? 0 : static_cast<int>(bytes.size()) + 5;
    };
    const unsigned short nPort = Listen(engine);

    CTestClient client;
    ASSERT_TRUE(client.Connect(nPort));
    ASSERT_TRUE(m_log.WaitForCount("opened", 1));
    ASSERT_TRUE(client.Send("abcd"));
    ASSERT_TRUE(m_log.WaitForCount("data", 1));
    ASSERT_TRUE(client.Send("efghijkl"));
    // Waits for an offer of at least 12 bytes, the 4 kept plus the 8 new.
    ASSERT_TRUE(m_log.WaitFor([&] { return !m_log.Of("data").empty() && m_log.Of("data").back().data.size() >= 12; }));
    ASSERT_TRUE(client.Send("XY"));
    ASSERT_TRUE(m_log.WaitFor([&] { return m_log.Of("data").back().data == "XY"; }));

    std::string joined;
    for (const CEvent& event : m_log.Of("data"))
        joined += event.data + "|";
    // Pieces may arrive together, but every offer starts with what was kept.
    EXPECT_TRUE(joined == "abcd|abcdefghijkl|XY|" || joined == "abcdefghijkl|XY|") << joined;
}

TEST_F(QuenServerSock, CapacityIsWorkersTimesConnectionsPerWorker)
{
    struct {
        int nWorkers;
        int nAskedCapacity;
        int nServed;
    } const cases[] = {{2, 2, 4}, {1, 100, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nWorkers << " workers, capacity " << c.nAskedCapacity);
        // Each case gets its own log and engine, so counts never mix; the engine is destroyed at
        // the end of each pass.
        CEventLog log;
        CRecorder engine(log, c.nWorkers, c.nAskedCapacity);
        const unsigned short nPort = nettest::FreePort();
        ASSERT_EQ(1, engine.ListenStart(nPort));
        ASSERT_TRUE(log.WaitForCount("listenstarted", 1));

        std::vector<std::unique_ptr<CTestClient>> clients;
        for (int i = 0; i < c.nServed; ++i) {
            clients.push_back(std::make_unique<CTestClient>());
            ASSERT_TRUE(clients.back()->Connect(nPort));
        }
        // All served connections must be opened before the extra one is tried, so it meets a full
        // pool.
        ASSERT_TRUE(log.WaitForCount("opened", static_cast<std::size_t>(c.nServed)));

        CTestClient extra;
        ASSERT_TRUE(extra.Connect(nPort));
        // TCP accepts the extra connection, but the engine ends it without calling
        // OnListenAccepted, so the accepted count stays at the capacity.
        EXPECT_TRUE(extra.WaitEnded()) << "the connection beyond capacity stays open";
        EXPECT_EQ(static_cast<std::size_t>(c.nServed), log.Of("accepted").size());
        // An outgoing connect is refused with INVALID_SOCKET while the pool is full, and it
        // reports no opened event either.
        EXPECT_EQ(static_cast<unsigned int>(INVALID_SOCKET), engine.ConnectHost("127.0.0.1", nPort, nullptr));
        EXPECT_EQ(static_cast<std::size_t>(c.nServed), log.Of("opened").size());
    }
}

// A listener whose accept queue is full leaves a new connect pending, so the
// engine has to queue what is sent meanwhile.
class CFullListener {
public:
    CFullListener()
    {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // A backlog of 1 lets only a few connects complete before the queue is full.
        listen(m_listener.get(), 1);
        m_nPort = net::LocalPort(m_listener.get());
        // Up to 8 non-blocking connects, each given 300 ms to become writable; the first that does
        // not complete marks the accept queue as full and ends the loop.
        for (int i = 0; i < 8; ++i) {
            common::UniqueSocket filler(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            u_long nNonBlocking = 1;
            ioctlsocket(filler.get(), FIONBIO, &nNonBlocking);
            sockaddr_in target = net::LoopbackAddress(m_nPort);
            connect(filler.get(), reinterpret_cast<sockaddr*>(&target), sizeof(target));
            fd_set set;
            FD_ZERO(&set);
            FD_SET(filler.get(), &set);
            timeval tv = {0, 300000};
            // Winsock ignores select's first argument; a result of 1 means the single socket
            // became writable, that is, its connect completed.
            const bool bConnected = select(0, nullptr, &set, nullptr, &tv) == 1;
            // Every filler, the pending one included, is kept open for the listener's lifetime so
            // the queue stays full.
            m_fillers.push_back(std::move(filler));
            if (!bConnected) {
                m_bFull = true;
                break;
            }
        }
    }

    bool IsFull() const { return m_bFull; }
    unsigned short Port() const { return m_nPort; }

    // Accepts everything for a while and returns the bytes of the connection
    // that carried any.
    std::string AcceptAndRead(std::size_t nExpected, DWORD dwTimeout)
    {
        std::vector<common::UniqueSocket> accepted;
        std::string bytes;
        const DWORD dwStart = GetTickCount();
        // Runs until nExpected bytes arrive or dwTimeout passes; the unsigned tick difference
        // stays right across a GetTickCount wrap.
        while (GetTickCount() - dwStart < dwTimeout && bytes.size() < nExpected) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_listener.get(), &set);
            for (auto& s : accepted)
                FD_SET(s.get(), &set);
            // A 100 ms select keeps the time-out check running even when nothing happens.
            timeval tv = {0, 100000};
            if (select(0, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            // Fillers and the engine's connection are accepted alike; only a connection that sends
            // adds bytes, so the result is the engine's data.
            if (FD_ISSET(m_listener.get(), &set))
                accepted.emplace_back(accept(m_listener.get(), nullptr, nullptr));
            for (auto& s : accepted) {
                if (!FD_ISSET(s.get(), &set))
                    continue;
                char buffer[65536];
                const int n = recv(s.get(), buffer, sizeof(buffer), 0);
                if (n > 0)
                    bytes.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return bytes;
    }

private:
    common::UniqueSocket m_listener;
    std::vector<common::UniqueSocket> m_fillers;
    unsigned short m_nPort = 0;
    bool m_bFull = false;
};

TEST_F(QuenServerSock, BytesSentBeforeTheConnectionOpensAreQueuedUpToTheLimit)
{
    CFullListener peer;
    ASSERT_TRUE(peer.IsFull()) << "could not fill the accept queue of the test listener";
    CRecorder engine(m_log);
    // The peer's accept queue is full, so the connect stays pending: the handle exists, but no
    // opened event comes yet.
    const unsigned int hSocket = engine.ConnectHost("127.0.0.1", peer.Port(), nullptr);
    ASSERT_NE(0u, hSocket);
    ASSERT_NE(static_cast<unsigned int>(INVALID_SOCKET), hSocket);

    std::string expected;
    for (int i = 0; i < 2; ++i) {
        const std::string block(65536, static_cast<char>('a' + i));
        // Two 65536-byte blocks put 131072 bytes in the queue before the connection opens.
        EXPECT_EQ(1, engine.SendSocket(hSocket, block.data(), static_cast<int>(block.size())));
        expected += block;
    }
    // 131072 bytes queued: one more send is taken, the next is refused.
    EXPECT_EQ(1, engine.SendSocket(hSocket, "!", 1));
    expected += "!";
    EXPECT_EQ(0, engine.SendSocket(hSocket, "?", 1));
    // While the connect is pending the engine reports nothing for this handle.
    EXPECT_EQ("", m_log.KindsOf(hSocket));

    // Accepting frees the queue, the engine's connect completes and the 131073 queued bytes must
    // arrive in send order within 15 s.
    EXPECT_EQ(expected, peer.AcceptAndRead(expected.size(), 15000));
    ASSERT_TRUE(m_log.WaitForCount("allsent", 1));
    // opened comes only once the peer accepts, followed by allsent once the queue is drained.
    EXPECT_EQ("opened allsent", m_log.KindsOf(hSocket));
}

TEST_F(QuenServerSock, DisconnectHostClosesWithoutAnErrorReport)
{
    CRecorder engine(m_log);
    const unsigned short nPort = Listen(engine);
    CTestClient client;
    ASSERT_TRUE(client.Connect(nPort));
    ASSERT_TRUE(m_log.WaitForCount("opened", 1));
    const unsigned int hSocket = m_log.Of("opened")[0].hSocket;

    // A local close: the handle stops being a socket at once, before the closed callback arrives.
    engine.DisconnectHost(hSocket);
    EXPECT_EQ(0, engine.IsSocket(hSocket));
    EXPECT_EQ(0, engine.SendSocket(hSocket, "x", 1));
    ASSERT_TRUE(m_log.WaitForCount("closed", 1));
    EXPECT_TRUE(client.WaitEnded());
    // Unlike a peer close, no error event comes between opened and closed.
    EXPECT_EQ("accepted opened closed", m_log.KindsOf(hSocket));
    engine.DisconnectHost(hSocket);  // a second time: nothing happens
}

TEST_F(QuenServerSock, RefusedConnectReportsOpenedErrorAndClosed)
{
    CRecorder engine(m_log);
    void* const pUserData = reinterpret_cast<void*>(0x77);
    const unsigned short nPort = nettest::FreePort();
    const DWORD dwCaller = GetCurrentThreadId();
    // Nothing listens on the free port, so the connect is refused; ConnectHost may return
    // INVALID_SOCKET for a failure it sees at once, or a handle for one seen later, and both paths
    // report opened, error and closed.
    const unsigned int hSocket = engine.ConnectHost("127.0.0.1", nPort, pUserData);
    ASSERT_NE(0u, hSocket);
    ASSERT_TRUE(m_log.WaitForCount("closed", 1));

    const std::vector<CEvent> events = m_log.Snapshot();
    // Exactly three events: an outgoing connection has no accepted event.
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("opened", events[0].kind);
    EXPECT_EQ("error", events[1].kind);
    EXPECT_EQ(110, events[1].a);
    EXPECT_EQ(WSAECONNREFUSED, events[1].b);
    EXPECT_EQ("closed", events[2].kind);
    for (const CEvent& event : events)
        EXPECT_EQ(pUserData, event.pUserData);
    // Failing at once is reported on the caller's thread, later on a worker.
    if (hSocket == static_cast<unsigned int>(INVALID_SOCKET))
        EXPECT_EQ(dwCaller, events[0].dwThread);
    else
        EXPECT_NE(dwCaller, events[0].dwThread);
}

TEST_F(QuenServerSock, ResetClosesEveryConnectionAndTheWorkersServeOn)
{
    CRecorder engine(m_log);
    engine.m_bEcho = true;
    const unsigned short nPort = Listen(engine);
    std::vector<std::unique_ptr<CTestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<CTestClient>());
        ASSERT_TRUE(clients.back()->Connect(nPort));
    }
    ASSERT_TRUE(m_log.WaitForCount("opened", 4));

    // Closes all four open connections; none of them reports an error event.
    EXPECT_EQ(1, engine.ResetConnection(0));
    ASSERT_TRUE(m_log.WaitForCount("closed", 4));
    EXPECT_TRUE(m_log.Of("error").empty());
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitEnded());

    // A reset with nothing open must still return 1, and the connections after it are echoed, so
    // the workers keep serving.
    EXPECT_EQ(1, engine.ResetConnection(0));  // nothing open: a quick second round
    for (int i = 0; i < 4; ++i) {
        CTestClient client;
        ASSERT_TRUE(client.Connect(nPort));
        ASSERT_TRUE(client.Send("again"));
        EXPECT_EQ("again", client.Receive(5));
    }
}

TEST_F(QuenServerSock, ResetAskedFromACallbackStrandsNoWorker)
{
    CRecorder engine(m_log);
    engine.m_onData = [&](unsigned int, const std::string& bytes) {
        if (bytes == "reset")
            engine.ResetConnection(0);  // on a worker, which cannot answer in time
    };
    engine.m_bEcho = true;
    const unsigned short nPort = Listen(engine);
    CTestClient first, second;
    ASSERT_TRUE(first.Connect(nPort));
    ASSERT_TRUE(second.Connect(nPort));
    ASSERT_TRUE(m_log.WaitForCount("opened", 2));
    ASSERT_TRUE(first.Send("reset"));
    // The second connection, which sent nothing, is closed by the reset as well.
    ASSERT_TRUE(m_log.WaitForCount("closed", 2));
    EXPECT_TRUE(first.WaitEnded());
    EXPECT_TRUE(second.WaitEnded());

    // Both workers came back: every new connection is served.
    for (int i = 0; i < 4; ++i) {
        CTestClient client;
        ASSERT_TRUE(client.Connect(nPort));
        ASSERT_TRUE(client.Send("ok"));
        EXPECT_EQ("ok", client.Receive(2)) << i;
    }
}

TEST_F(QuenServerSock, ListenStartBeforeInitThreadsShowsTheNotice)
{
    // Zero workers: InitThreads is never called.
    CRecorder engine(m_log, 0);
    int nResult = -1;
    // ListenStart runs on its own thread because it shows a notice box and waits for an answer;
    // AnswerNoticeBox answers it and returns the box's text.
    std::thread caller([&] { nResult = engine.ListenStart(nettest::FreePort(), 0); });
    const std::wstring texts = nettest::AnswerNoticeBox();
    caller.join();
    // The shown text must contain the expected notice; the message streams only the text length on
    // failure.
    EXPECT_NE(std::wstring::npos, texts.find(L"InitThreads \uBD80\uD130 \uD638\uCD9C\uD560 \uAC83!!!")) << texts.size();
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(0, engine.IsListenActive());
    // Without InitThreads, ListenStart returns 0, nothing listens and DestroySocket returns 0.
    EXPECT_EQ(0, engine.DestroySocket());
}

TEST_F(QuenServerSock, ListenFailureKeepsTheListeningStateUntilListenStop)
{
    // Another socket holds the port.
    common::UniqueSocket holder(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Bound on every local address, so the engine's listen on the same port fails.
    sockaddr_in address = net::Ipv4Address(htonl(INADDR_ANY), 0);
    ASSERT_EQ(0, bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(holder.get(), 1));
    const unsigned short nPort = net::LocalPort(holder.get());

    CRecorder engine(m_log);
    ASSERT_EQ(1, engine.ListenStart(nPort));
    ASSERT_TRUE(m_log.WaitForCount("listenended", 1));
    ASSERT_EQ(1u, m_log.Of("listenerror").size());
    EXPECT_EQ(101, m_log.Of("listenerror")[0].a);
    EXPECT_EQ(WSAEADDRINUSE, m_log.Of("listenerror")[0].b);
    // After the failed listen the engine still reports itself as listening and refuses a second
    // ListenStart until ListenStop, which returns 1 once and 0 after that.
    EXPECT_EQ(1, engine.IsListenActive());
    EXPECT_EQ(0, engine.ListenStart(nPort));
    EXPECT_EQ(1, engine.ListenStop(0));
    EXPECT_EQ(0, engine.IsListenActive());
    EXPECT_EQ(0, engine.ListenStop(0));

    // Freeing the port lets the same engine listen and serve again.
    holder.reset();
    ASSERT_EQ(1, engine.ListenStart(nPort));
    ASSERT_TRUE(m_log.WaitForCount("listenstarted", 1));
    CTestClient client;
    EXPECT_TRUE(client.Connect(nPort));
    EXPECT_TRUE(m_log.WaitForCount("opened", 1));
    EXPECT_EQ(1, engine.ListenStop(0));
    // Two listenended events: one from the failed attempt, one from this ListenStop.
    EXPECT_EQ(2u, m_log.Of("listenended").size());
    CTestClient late;
    // After ListenStop nothing accepts on the port, so the connect fails.
    EXPECT_FALSE(late.Connect(nPort));
}

}  // namespace
