// The thread-per-connection engine on real loopback sockets: identifiers,
// the slot table's capacity, the callback order of every way a connection
// ends, receive buffering, listening, thread starts that come late, and
// shutdown while traffic flows.
#include <gtest/gtest.h>

#include "oxruvo/tests/NetTestSupport_win.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CServerSock.h"

using nettest::CEvent;
using nettest::CEventLog;
using nettest::CTestClient;

// Every new thread runs this before its entry point (as the loader's thread
// attach), so a test can make thread starts late the way a loaded machine or
// a busy loader lock does.
namespace {
// Delay in milliseconds that every thread started from now on sleeps before its entry point; zero,
// the normal value, means no delay. It is atomic because it is set by the test thread and read by
// each starting thread.
std::atomic<DWORD> g_dwThreadStartDelayMs{0};
}

// Runs for every thread of the process, including the engine's own, the peer server's and the
// test's senders. Only the thread-attach notification is acted on, and the delay is read once, so
// resetting it to zero does not shorten a sleep that has already begun.
extern "C" void NTAPI DelayThreadStart(PVOID, DWORD dwReason, PVOID)
{
    // Process attach and detach and thread detach pass through untouched, so only thread starts
    // are slowed.
    if (dwReason == DLL_THREAD_ATTACH)
        if (const DWORD dwDelay = g_dwThreadStartDelayMs.load())
            Sleep(dwDelay);
}

#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma section(".CRT$XLY", read)
extern "C" {
// Placing the pointer in the .CRT$XLY section puts it in the TLS callback list that the loader
// walks for each new thread. The /INCLUDE of _tls_used makes sure the TLS directory is linked in
// at all.
__declspec(allocate(".CRT$XLY")) PIMAGE_TLS_CALLBACK g_pDelayThreadStart = DelayThreadStart;
}
#else
extern "C" {
// Same registration for GCC-style compilers. "used" keeps the otherwise unreferenced pointer from
// being discarded.
__attribute__((section(".CRT$XLY"), used)) PIMAGE_TLS_CALLBACK g_pDelayThreadStart = DelayThreadStart;
}
#endif

namespace {

// Distinct pointer values that are only compared, never dereferenced. They let a callback's user
// data show whether it came from an accepted or an outgoing connection.
void* const kAcceptUserData = reinterpret_cast<void*>(0xACCE);
void* const kConnectUserData = reinterpret_cast<void*>(0xC044);
// A value no socket handle takes (handles are multiples of 4), for slots a
// test fills without a connection.
constexpr unsigned int kNoSocket = 0x7FFFFFF1;

// Records every callback; consumes, echoes or counts as a test asks.
class CRecorder : public CServerSock {
public:
    // A null log is allowed. Callbacks are still counted, but events are not recorded.
    explicit CRecorder(CEventLog* pLog) : m_pLog(pLog) {}
    // Stops the engine from the derived destructor. If it were left to the base, running
    // connections could still call overrides whose members, such as m_consume and m_pLog, are
    // already destroyed.
    ~CRecorder() override { DestroySocket(); }

    using CServerSock::AllocSockData;
    using CServerSock::FreeSockData;
    using CServerSock::GetListenSock;
    using CServerSock::GetSubListenThreadCount;
    using CServerSock::ReallocBuffer;
    using CServerSock::ReduceBuffer;

    // When set, each data callback sends the received bytes straight back on the same connection
    // from inside the callback.
    bool m_bEcho = false;
    bool m_bKeepBytes = true;  // false: data events carry only the length
    // Bytes consumed of what is offered; by default all of them.
    std::function<int(const char*, int)> m_consume;

    // Counts every logged callback. Tests compare it before and after DestroySocket to detect
    // callbacks arriving late.
    std::atomic<long> m_nCallbacks{0};
    // Non-zero while any callback is executing. A data callback holds two guards at once, its own
    // and Log's, so only zero versus non-zero is meaningful.
    std::atomic<long> m_nInCallback{0};
    // Lets a test poll for a started listener without an event log.
    std::atomic<bool> m_bListening{false};

protected:
    void OnListenStarted() override
    {
        m_bListening = true;
        Log(CEvent("listenstarted"));
    }
    // Listen events are logged under socket 0, which is what KindsOf(0) collects in the listening
    // tests.
    void OnListenSockError(int nCode, int nError) override { Log(CEvent("listenerror", 0, nCode, nError)); }
    void OnListenEnded() override { Log(CEvent("listenended")); }
    // The returned pointer becomes the accepted connection's user data. Later callbacks for that
    // identifier are expected to carry it. The accepted event itself is logged without it.
    void* OnListenAccepted(unsigned int nSocketID) override
    {
        Log(CEvent("accepted", nSocketID));
        return kAcceptUserData;
    }
    void OnSocketOpened(unsigned int nSocketID, void* pUserData) override
    {
        Log(CEvent("opened", nSocketID, 0, 0, "", pUserData));
    }
    // Returns how many of the offered bytes were consumed. The buffering tests rely on the engine
    // offering the unconsumed rest again, together with newer bytes.
    int OnDataReceived(unsigned int nSocketID, char* pData, int nLength, void* pUserData) override
    {
        // Keeps m_nInCallback raised across the consume function and the echo, not just the
        // logging.
        CInCallback in(*this);
        CEvent event("data", nSocketID, nLength, 0, "", pUserData);
        if (m_bKeepBytes)
            event.data.assign(pData, static_cast<std::size_t>(nLength));
        Log(std::move(event));
        if (m_bEcho)
            SendSocket(nSocketID, pData, nLength);
        // Without a consume function every offered byte is taken, so each callback sees only new
        // data.
        return m_consume ? m_consume(pData, nLength) : nLength;
    }
    void OnAllDataSent(unsigned int nSocketID, void* pUserData) override
    {
        Log(CEvent("allsent", nSocketID, 0, 0, "", pUserData));
    }
    void OnErrorSocket(unsigned int nSocketID, int nCode, int nError, void* pUserData) override
    {
        Log(CEvent("error", nSocketID, nCode, nError, "", pUserData));
    }
    void OnSocketClosed(unsigned int nSocketID, void* pUserData) override
    {
        Log(CEvent("closed", nSocketID, 0, 0, "", pUserData));
    }

private:
    // RAII guard: the counter is raised on construction and lowered on destruction. It stays
    // balanced even if logging or the consume function throws.
    struct CInCallback {
        explicit CInCallback(CRecorder& owner) : m_owner(owner) { ++m_owner.m_nInCallback; }
        ~CInCallback() { --m_owner.m_nInCallback; }
        CRecorder& m_owner;
    };

    // Every override funnels through here, so m_nCallbacks counts all callback kinds alike.
    void Log(CEvent event)
    {
        CInCallback in(*this);
        ++m_nCallbacks;
        if (m_pLog)
            m_pLog->Add(std::move(event));
    }

    CEventLog* m_pLog;
};

// The far end of outgoing connections: accepts everything, greets each
// connection, keeps what it receives, floods on request. One thread serves
// all connections with non-blocking sockets.
class CPeerServer {
public:
    // The greeting, if any, is sent to each connection as soon as it is accepted, before anything
    // is read. In flood mode received bytes are dropped and 16 KiB blocks are written on every
    // pass.
    explicit CPeerServer(std::string greeting = "", bool bFlood = false)
        : m_greeting(std::move(greeting)), m_bFlood(bFlood)
    {
        // On any set-up failure the constructor returns early with port 0 and no thread. Stop and
        // the destructor still work in that state.
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // Port 0 lets the system pick a free port, read back afterwards into m_nPort.
        sockaddr_in address = net::LoopbackAddress(0);
        if (!m_listener || bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener.get(), SOMAXCONN) != 0)
            return;
        u_long nOn = 1;
        // Non-blocking, so the accept loop in Run ends as soon as no connection is pending instead
        // of stalling the thread.
        ioctlsocket(m_listener.get(), FIONBIO, &nOn);
        m_nPort = net::LocalPort(m_listener.get());
        // The thread starts last, once the listener and the port are ready.
        m_thread = std::thread([this] { Run(); });
    }
    ~CPeerServer() { Stop(); }

    unsigned short Port() const { return m_nPort; }

    std::size_t Accepted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_conns.size();
    }

    // Returns a copy taken under the lock, because Run appends concurrently. An index not yet
    // accepted gives an empty string.
    std::string Received(std::size_t nIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return nIndex < m_conns.size() ? m_conns[nIndex].received : std::string();
    }

    bool Ended(std::size_t nIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return nIndex < m_conns.size() && m_conns[nIndex].bEnded;
    }

    // Closing the socket here makes Run skip this connection from then on. The engine side sees an
    // orderly close.
    void Close(std::size_t nIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nIndex < m_conns.size())
            m_conns[nIndex].socket.reset();
    }

    // Sets the flag, joins, then closes every connection and the listener. A second call finds the
    // thread already joined and only clears empty members.
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_conns.clear();
        m_listener.reset();
    }

private:
    struct CConn {
        common::UniqueSocket socket;
        std::string received;
        bool bEnded = false;
    };

    // Holds the mutex for a whole pass over accept, read and flood, and drops it only while
    // idling. The accessors therefore see consistent state between passes.
    void Run()
    {
        static const std::string kFlood(16384, 'f');
        while (!m_bStop) {
            bool bBusy = false;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (;;) {
                // Drains every pending connection in one pass. On a non-blocking listener, accept
                // fails once none is waiting, which yields an empty socket.
                common::UniqueSocket accepted(accept(m_listener.get(), nullptr, nullptr));
                if (!accepted)
                    break;
                u_long nOn = 1;
                ioctlsocket(accepted.get(), FIONBIO, &nOn);
                if (!m_greeting.empty())
                    send(accepted.get(), m_greeting.data(), static_cast<int>(m_greeting.size()), 0);
                m_conns.emplace_back();
                m_conns.back().socket = std::move(accepted);
                bBusy = true;
            }
            for (CConn& conn : m_conns) {
                if (!conn.socket || conn.bEnded)
                    continue;
                // 64 KiB on the stack for each connection visited, so one recv can take a large
                // chunk of the engine's sends.
                char buffer[65536];
                const int nRead = recv(conn.socket.get(), buffer, sizeof(buffer), 0);
                if (nRead > 0) {
                    if (!m_bFlood)
                        conn.received.append(buffer, static_cast<std::size_t>(nRead));
                    bBusy = true;
                } else if (nRead == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                    conn.bEnded = true;
                }
                // A non-blocking send that fails because the send buffer is full is simply retried
                // on the next pass.
                if (m_bFlood && !conn.bEnded && send(conn.socket.get(), kFlood.data(), 16384, 0) > 0)
                    bBusy = true;
            }
            // Sleeps 1 ms only when a pass accepted, read and sent nothing. The lock is released
            // meanwhile so the accessors and Stop are not starved.
            if (!bBusy) {
                m_mutex.unlock();
                Sleep(1);
                m_mutex.lock();
            }
        }
    }

    common::UniqueSocket m_listener;
    unsigned short m_nPort = 0;
    std::string m_greeting;
    bool m_bFlood;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::vector<CConn> m_conns;
    std::thread m_thread;
};

class ServerSock : public ::testing::Test {
protected:
    // Starts listening and waits until the engine accepts.
    unsigned short Listen(CRecorder& engine, int nSubListenThreads = 0, CEventLog* pLog = nullptr)
    {
        // Each looped case passes its own log. Otherwise the fixture's log is used.
        CEventLog& log = pLog ? *pLog : m_log;
        // The count before starting is taken first, so a restart waits for a new listenstarted
        // rather than an old one.
        const std::size_t nStarted = log.Of("listenstarted").size();
        const unsigned short nPort = nettest::FreePort();
        EXPECT_EQ(1, engine.ListenStart(nPort, nSubListenThreads));
        EXPECT_TRUE(log.WaitForCount("listenstarted", nStarted + 1));
        return nPort;
    }

    // Keeps Winsock initialised for the whole test, around every socket the test and its helpers
    // open.
    net::WinsockSession m_winsock;
    CEventLog m_log;
};

TEST_F(ServerSock, IdentifiersRunThroughThirtyOneGenerationsPerSlot)
{
    CRecorder engine(&m_log);
    // Allocates a slot with no real connection behind it. Its identifier is slot plus 2000 times
    // the generation, so slot 1 in generation 1 is 2001.
    const int nFirst = engine.AllocSockData(kNoSocket);
    ASSERT_EQ(1, nFirst) << "slot 0 is never used";
    EXPECT_EQ(1, engine.IsSocket(2001));
    EXPECT_EQ(kNoSocket, engine.GetRealSock(2001));
    EXPECT_EQ(0, engine.IsSocket(1)) << "the slot's generation 0 is not the current one";
    EXPECT_EQ(0, engine.IsSocket(0));
    EXPECT_EQ(2, engine.AllocSockData(kNoSocket));
    EXPECT_EQ(1, engine.IsSocket(2002));
    // Frees both test slots so the loop below always gets slot 1 back.
    engine.FreeSockData(2);
    engine.FreeSockData(1);
    EXPECT_EQ(0, engine.IsSocket(2001)) << "a freed slot's identifier";

    // Allocation k of a slot gets generation k mod 31: 1..30, then 0, then 1 again.
    unsigned int nPrevious = 2001;
    // For allocation k the expected identifier is 1 + (k mod 31) * 2000. k = 30 gives 60001, k =
    // 31 gives 1, and k = 32 gives 2001 again. Each new identifier must invalidate the one before
    // it.
    for (int k = 2; k <= 32; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(1, engine.AllocSockData(kNoSocket));
        const unsigned int nExpected = 1 + static_cast<unsigned int>(k % 31) * 2000;
        EXPECT_EQ(1, engine.IsSocket(nExpected));
        EXPECT_EQ(0, engine.IsSocket(nPrevious));
        engine.FreeSockData(1);
        nPrevious = nExpected;
    }
    EXPECT_EQ(2001u, nPrevious) << "the 32nd allocation repeats the first identifier";
}

TEST_F(ServerSock, EndedIdentifierIsRejectedByEveryOperation)
{
    CPeerServer peer;
    CRecorder engine(&m_log);
    // ConnectHost returns the identifier at once. The opened callback comes later from the
    // connection thread.
    const unsigned int nID = engine.ConnectHost("127.0.0.1", peer.Port(), kConnectUserData);
    ASSERT_EQ(2001u, nID) << "slot 1, first generation";
    ASSERT_TRUE(m_log.WaitForCount("opened", 1));
    EXPECT_NE(0u, engine.GetRealSock(nID));
    EXPECT_EQ(kConnectUserData, engine.GetUserData(nID));

    engine.DisconnectHost(nID);
    ASSERT_TRUE(m_log.WaitForCount("closed", 1));
    // The event count after the close is the baseline. Nothing below may add to it.
    const std::size_t nEvents = m_log.Size();
    EXPECT_EQ(0, engine.IsSocket(nID));
    EXPECT_EQ(0u, engine.GetRealSock(nID));
    EXPECT_EQ(nullptr, engine.GetUserData(nID));
    EXPECT_EQ(0, engine.SendSocket(nID, "x", 1));
    // A second disconnect of the ended identifier must be a no-op. The sleep gives any wrongly
    // produced callback time to arrive.
    engine.DisconnectHost(nID);
    Sleep(200);
    EXPECT_EQ(nEvents, m_log.Size()) << "an ended identifier produced a callback";
}

// Every way a connection ends, on both kinds of connection, with the
// callbacks each one reports and the user data each callback carries.
TEST_F(ServerSock, EveryEndOfAConnectionReportsItsCallbacksInOrder)
{
    enum class End { PeerCloses, DisconnectHost, Reset };
    struct {
        bool bAccepted;
        End end;
        const char* pszKinds;
        int nErrorCode;
        int nError;
    } const cases[] = {
        {true, End::PeerCloses, "accepted opened data error closed", 105, 0},
        {true, End::DisconnectHost, "accepted opened data closed", 0, 0},
        {true, End::Reset, "accepted opened data error closed", 0, WSAESHUTDOWN},
        {false, End::PeerCloses, "opened data error closed", 105, 0},
        {false, End::DisconnectHost, "opened data closed", 0, 0},
        {false, End::Reset, "opened data error closed", 0, WSAESHUTDOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.bAccepted ? "accepted, " : "outgoing, ") << "kinds " << c.pszKinds);
        CEventLog log;
        CRecorder engine(&log);
        CTestClient client;
        // The peer's greeting "hi" is the first data an outgoing connection receives. Accepted
        // connections instead get the client's "hello".
        CPeerServer peer("hi");
        unsigned int nID = 0;
        void* pUserData = nullptr;
        if (c.bAccepted) {
            ASSERT_TRUE(client.Connect(Listen(engine, 0, &log)));
            ASSERT_TRUE(client.Send("hello"));
            ASSERT_TRUE(log.WaitForCount("data", 1));
            // Accepted connections have no identifier from the caller, so it is taken from the
            // accepted callback.
            nID = log.Of("accepted")[0].hSocket;
            pUserData = kAcceptUserData;
            // The accepting thread serves the connection.
            EXPECT_EQ(log.Of("accepted")[0].dwThread, log.Of("data")[0].dwThread);
        } else {
            nID = engine.ConnectHost("127.0.0.1", peer.Port(), kConnectUserData);
            ASSERT_NE(0u, nID);
            // Sent before the connection is up: it waits for the connection.
            EXPECT_EQ(1, engine.SendSocket(nID, "hello", 5));
            ASSERT_TRUE(log.WaitForCount("data", 1));
            ASSERT_TRUE(log.WaitFor([&] { return peer.Received(0) == "hello"; }));
            pUserData = kConnectUserData;
            EXPECT_EQ(GetCurrentThreadId(), log.Of("allsent")[0].dwThread);
        }
        EXPECT_EQ(c.bAccepted ? "hello" : "hi", log.Of("data")[0].data);

        switch (c.end) {
        case End::PeerCloses:
            if (c.bAccepted)
                client.Close();
            else
                peer.Close(0);
            break;
        case End::DisconnectHost:
            engine.DisconnectHost(nID);
            break;
        case End::Reset:
            // With exactly one connection open, the test expects 1 from this call and a reported
            // error with WSAESHUTDOWN.
            EXPECT_EQ(1, engine.ResetConnection(0));
            break;
        }
        ASSERT_TRUE(log.WaitForCount("closed", 1));
        // OnAllDataSent runs on the sender, in no fixed order with the rest
        // (even before OnSocketOpened: the sender goes on as soon as the
        // connection is up).
        std::string kinds;
        // Only this connection's events, without allsent, whose position relative to the others is
        // not fixed.
        for (const CEvent& event : log.Snapshot())
            if (event.hSocket == nID && event.kind != "allsent")
                kinds += (kinds.empty() ? "" : " ") + event.kind;
        EXPECT_EQ(c.pszKinds, kinds);
        // Accepted cases never send from the engine, so no allsent. Outgoing cases sent "hello"
        // exactly once.
        EXPECT_EQ(c.bAccepted ? 0u : 1u, log.Of("allsent").size());
        for (const CEvent& event : log.Snapshot()) {
            // The accepted event is skipped because the recorder logs it without user data. The
            // pointer it returns applies only to later callbacks.
            if (event.hSocket == nID && event.kind != "accepted") {
                EXPECT_EQ(pUserData, event.pUserData) << event.kind;
            }
        }
        // Only the PeerCloses and Reset cases carry an error, with a code in a and the Winsock
        // error in b.
        if (c.nErrorCode || c.nError) {
            ASSERT_EQ(1u, log.Of("error").size());
            EXPECT_EQ(c.nErrorCode, log.Of("error")[0].a);
            EXPECT_EQ(c.nError, log.Of("error")[0].b);
        }
        // A local end, by disconnect or reset, must also end the far side. When the peer closes,
        // the far side already knows.
        if (c.end != End::PeerCloses) {
            if (c.bAccepted)
                EXPECT_TRUE(client.WaitEnded());
            else
                EXPECT_TRUE(log.WaitFor([&] { return peer.Ended(0); }));
        }
    }
}

TEST_F(ServerSock, AcceptedClientThatStaysSilentIsDroppedAfterFiveSecondsWithoutCallbacks)
{
    CRecorder engine(&m_log);
    const unsigned short nPort = Listen(engine);
    // Only listen events precede this. The silent connection must add none, not even accepted.
    const std::size_t nListenEvents = m_log.Size();
    CTestClient silent;
    ASSERT_TRUE(silent.Connect(nPort));
    const DWORD dwStart = GetTickCount();
    ASSERT_TRUE(silent.WaitEnded(9000));
    // At least 4000 ms allows for tick-count granularity around the five-second drop.
    EXPECT_GE(GetTickCount() - dwStart, 4000u) << "dropped long before its five seconds";
    EXPECT_EQ(nListenEvents, m_log.Size()) << "the silent client produced callbacks";

    // The accepting thread serves the next client.
    CTestClient next;
    ASSERT_TRUE(next.Connect(nPort));
    ASSERT_TRUE(next.Send("x"));
    EXPECT_TRUE(m_log.WaitForCount("data", 1));
}

// A connection that never sent anything is unknown to the application. A
// local close makes it known first, so it still ends with OnSocketClosed
// and whatever the application attached to it is not lost.
TEST_F(ServerSock, ClosingAnAcceptedConnectionBeforeItsFirstDataReportsItFirst)
{
    struct {
        bool bReset;
        const char* pszKinds;
    } const cases[] = {{false, "accepted closed"}, {true, "accepted error closed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszKinds);
        CEventLog log;
        CRecorder engine(&log);
        CTestClient silent;
        ASSERT_TRUE(silent.Connect(Listen(engine, 0, &log)));
        // The first connection of a new engine takes slot 1, generation 1.
        ASSERT_TRUE(log.WaitFor([&] { return engine.IsSocket(2001) == 1; }));
        if (c.bReset)
            engine.ResetConnection(0);
        else
            engine.DisconnectHost(2001);
        // The 3000 ms limit is shorter than the five-second drop, so the close seen here comes
        // from the local call, not the timeout.
        ASSERT_TRUE(log.WaitForCount("closed", 1, 3000));
        EXPECT_EQ(c.pszKinds, log.KindsOf(2001));
        // The user data from OnListenAccepted still reaches OnSocketClosed, even though no data
        // ever arrived.
        EXPECT_EQ(kAcceptUserData, log.Of("closed")[0].pUserData);
        if (c.bReset) {
            EXPECT_EQ(0, log.Of("error")[0].a);
            EXPECT_EQ(WSAESHUTDOWN, log.Of("error")[0].b);
        }
        EXPECT_TRUE(silent.WaitEnded());
    }
}

TEST_F(ServerSock, MessageFarLargerThanTheBufferIsDeliveredWholeOnceComplete)
{
    // Seven and a half times the starting buffer, in a pattern that shows
    // any byte out of place.
    std::string message(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 7 + i / 251);
    const std::string tail = "tail";

    CRecorder engine(&m_log);
    // Logging each offer's bytes would copy megabytes per callback, so only lengths are logged.
    engine.m_bKeepBytes = false;
    // Written by the connection thread, read once bDone is set.
    std::string complete;
    std::vector<int> arOffered;
    std::atomic<bool> bWhole{false}, bDone{false};
    // Takes nothing until one offer holds exactly the whole message, which makes the engine keep
    // and grow its pending bytes. After that, the next offer is appended after a "+" and marks
    // completion.
    engine.m_consume = [&](const char* pData, int nLength) {
        arOffered.push_back(nLength);
        if (!bWhole && static_cast<std::size_t>(nLength) == message.size()) {
            complete.assign(pData, static_cast<std::size_t>(nLength));
            bWhole = true;
            return nLength;
        }
        if (bWhole) {
            complete += "+" + std::string(pData, static_cast<std::size_t>(nLength));
            bDone = true;
        }
        return bWhole ? nLength : 0;
    };
    CTestClient client;
    ASSERT_TRUE(client.Connect(Listen(engine)));
    ASSERT_TRUE(client.Send(message));
    ASSERT_TRUE(m_log.WaitFor([&] { return bWhole.load(); }, 20000));
    // The tail is sent only after the message was taken, so it must arrive as an offer of its own.
    ASSERT_TRUE(client.Send(tail));
    ASSERT_TRUE(m_log.WaitFor([&] { return bDone.load(); }));
    EXPECT_TRUE(complete == message + "+tail") << "the message did not arrive whole and in order";
    // Every offer held everything kept so far plus what came since.
    for (std::size_t i = 1; i + 1 < arOffered.size(); ++i)
        EXPECT_GT(arOffered[i], arOffered[i - 1]);
}

TEST_F(ServerSock, UnconsumedBytesAreOfferedAgainAndOverConsumptionEmptiesThePending)
{
    CRecorder engine(&m_log);
    // Keeps everything until 10 bytes are there, then takes more than offered.
    engine.m_consume = [](const char*, int nLength) { return nLength < 10 ? 0 : nLength + 5; };
    CTestClient client;
    ASSERT_TRUE(client.Connect(Listen(engine)));
    ASSERT_TRUE(client.Send("abcd"));
    ASSERT_TRUE(m_log.WaitForCount("data", 1));
    ASSERT_TRUE(client.Send("efghijkl"));
    ASSERT_TRUE(m_log.WaitFor([&] { return m_log.Of("data").back().data.size() >= 12; }));
    ASSERT_TRUE(client.Send("XY"));
    ASSERT_TRUE(m_log.WaitFor([&] { return m_log.Of("data").back().data == "XY"; }));

    std::string joined;
    for (const CEvent& event : m_log.Of("data"))
        joined += event.data + "|";
    EXPECT_EQ("abcd|abcdefghijkl|XY|", joined);
}

TEST_F(ServerSock, BufferFunctionsKeepThePendingBytes)
{
    CRecorder engine(nullptr);
    struct {
        bool bGrow;
        int nOldSize;
        int nPending;
        int nExtraOrWanted;
        int nNewSize;
        bool bSameBuffer;
    } const cases[] = {
        {true, 409600, 409000, 0, 819200, false},
        {true, 819200, 3, 100, 1228900, false},
        {false, 819200, 3, 409600, 409600, false},
        {false, 819200, 500000, 409600, 819200, true},  // pending bytes would not fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.bGrow ? "grow " : "reduce ") << c.nOldSize << " holding " << c.nPending);
        // The buffers come from malloc and the result is released with free, so both functions are
        // used on malloc'd memory here.
        auto* pOld = static_cast<char*>(std::malloc(static_cast<std::size_t>(c.nOldSize)));
        for (int i = 0; i < c.nPending; ++i)
            pOld[i] = static_cast<char>(i % 253);
        // For ReduceBuffer the in-out size carries the wanted size in. For ReallocBuffer the extra
        // size is also passed separately.
        int nSize = c.nExtraOrWanted;
        // Growth in these cases is old size plus 409600 plus extra: 409600 + 409600 + 0 = 819200,
        // and 819200 + 409600 + 100 = 1228900. Reducing below the pending count keeps the same
        // buffer and size.
        char* pNew = c.bGrow ? engine.ReallocBuffer(pOld, c.nPending, c.nOldSize, c.nExtraOrWanted, &nSize)
                             : engine.ReduceBuffer(pOld, c.nPending, c.nOldSize, &nSize);
        ASSERT_NE(nullptr, pNew);
        EXPECT_EQ(c.nNewSize, nSize);
        EXPECT_EQ(c.bSameBuffer, pNew == pOld);
        bool bKept = true;
        for (int i = 0; i < c.nPending && bKept; ++i)
            bKept = pNew[i] == static_cast<char>(i % 253);
        EXPECT_TRUE(bKept);
        std::free(pNew);
    }
}

TEST_F(ServerSock, FailedConnectReportsErrorThenClosed)
{
    struct {
        const char* pszAddress;
        unsigned short nPort;
        int nError;  // 0: any error
    } const cases[] = {
        {"127.0.0.1", nettest::FreePort(), WSAECONNREFUSED},
        {"no.such.host", 80, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszAddress);
        CEventLog log;
        CRecorder engine(&log);
        const unsigned int nID = engine.ConnectHost(c.pszAddress, c.nPort, kConnectUserData);
        // A non-zero identifier shows the failure is reported later through callbacks, not by the
        // return value.
        ASSERT_NE(0u, nID) << "the failure is reported by the connection thread";
        ASSERT_TRUE(log.WaitForCount("closed", 1));
        EXPECT_EQ("error closed", log.KindsOf(nID));
        const CEvent error = log.Of("error")[0];
        EXPECT_EQ(110, error.a);
        if (c.nError)
            EXPECT_EQ(c.nError, error.b);
        else
            EXPECT_NE(0, error.b);
        // Every event in this log belongs to the failed connection, so all of them must carry its
        // user data.
        for (const CEvent& event : log.Snapshot())
            EXPECT_EQ(kConnectUserData, event.pUserData);
    }
}

TEST_F(ServerSock, ListeningStartsOnceStopsAndStartsAgain)
{
    CRecorder engine(&m_log);
    EXPECT_EQ(0, engine.IsListenActive());
    // Stopping when not listening returns 0 and logs nothing.
    EXPECT_EQ(0, engine.ListenStop(0));
    const unsigned short nPort = Listen(engine, 3);
    EXPECT_EQ(1, engine.IsListenActive());
    EXPECT_NE(0u, engine.GetListenSock());
    EXPECT_EQ(3, engine.GetSubListenThreadCount());
    EXPECT_EQ(0, engine.ListenStart(nPort, 0)) << "a second ListenStart while listening";
    EXPECT_EQ(3, engine.GetSubListenThreadCount());

    EXPECT_EQ(1, engine.ListenStop(0));
    ASSERT_TRUE(m_log.WaitForCount("listenended", 1));
    // IsListenActive may still be 1 briefly after listenended, hence the wait.
    ASSERT_TRUE(m_log.WaitFor([&] { return engine.IsListenActive() == 0; }));
    EXPECT_EQ(0u, engine.GetListenSock());
    EXPECT_EQ(0, engine.ListenStop(0));
    CTestClient refused;
    EXPECT_FALSE(refused.Connect(nPort));

    // A fresh port from Listen, because the old one may still be unusable right after closing.
    const unsigned short nAgain = Listen(engine, 0);
    CTestClient client;
    ASSERT_TRUE(client.Connect(nAgain));
    ASSERT_TRUE(client.Send("again"));
    EXPECT_TRUE(m_log.WaitForCount("data", 1));

    // A port that is taken: the set-up failure ends listening by itself.
    CEventLog log;
    CRecorder second(&log);
    // ListenStart returns 1 even though the port is taken. The failure arrives afterwards as
    // listenerror followed by listenended.
    ASSERT_EQ(1, second.ListenStart(nAgain, 0));
    ASSERT_TRUE(log.WaitForCount("listenended", 1));
    EXPECT_EQ("listenerror listenended", log.KindsOf(0));
    EXPECT_EQ(101, log.Of("listenerror")[0].a);
    EXPECT_EQ(WSAEADDRINUSE, log.Of("listenerror")[0].b);
    EXPECT_TRUE(log.WaitFor([&] { return second.IsListenActive() == 0; }));
}

TEST_F(ServerSock, SubListenThreadsBoundHowManyAcceptedClientsAreServedAtOnce)
{
    for (const int nSubListen : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << nSubListen << " sub-listen threads");
        CEventLog log;
        CRecorder engine(&log);
        const unsigned short nPort = Listen(engine, nSubListen, &log);
        // Each accepting thread, the main one plus the sub-listen ones, serves one client at a
        // time. With 2 sub-listen threads, 3 are served and a fourth client waits.
        const std::size_t nServed = static_cast<std::size_t>(nSubListen) + 1;
        std::vector<std::unique_ptr<CTestClient>> clients;
        for (std::size_t i = 0; i <= nServed; ++i) {
            clients.push_back(std::make_unique<CTestClient>());
            ASSERT_TRUE(clients.back()->Connect(nPort));
            ASSERT_TRUE(clients.back()->Send("x"));
        }
        ASSERT_TRUE(log.WaitForCount("opened", nServed));
        // Gives the extra client time to be wrongly served before the count is checked.
        Sleep(500);
        EXPECT_EQ(nServed, log.Of("opened").size()) << "more clients served than accepting threads";

        // Closing one served client frees its thread, which must then take the waiting client.
        clients.front()->Close();
        EXPECT_TRUE(log.WaitForCount("opened", nServed + 1)) << "the waiting client was not served";
    }
}

// The table holds 1999 connections. Part of it is filled with real
// connections, each on its own thread; the rest directly, as a subclass may.
TEST_F(ServerSock, FullTableClosesFurtherClientsSilentlyAndRefusesConnectHost)
{
    // Under Wine a thread takes at least 2 MiB of the address space whatever
    // stack it asks for, so only about half the table fits in one 32-bit
    // process with real threads.
    constexpr int kRealConnections = 1000;
    CPeerServer peer;
    CEventLog log;
    CRecorder engine(&log);
    engine.m_bKeepBytes = false;
    std::vector<unsigned int> arIDs;
    for (int i = 0; i < kRealConnections; ++i) {
        const unsigned int nID = engine.ConnectHost("127.0.0.1", peer.Port(), nullptr);
        ASSERT_NE(0u, nID) << "connection " << i;
        arIDs.push_back(nID);
    }
    ASSERT_TRUE(log.WaitForCount("opened", kRealConnections, 60000));
    std::vector<int> arFilled;
    // Fills the rest of the table directly until allocation returns a negative value, meaning no
    // slot is left.
    for (int nSlot; (nSlot = engine.AllocSockData(kNoSocket)) >= 0;)
        arFilled.push_back(nSlot);
    EXPECT_EQ(1999u - kRealConnections, arFilled.size());
    // Declared after the engine, so the filled slots are freed before the engine is destroyed,
    // even when an assertion returns early.
    const auto release = common::MakeScopeGuard([&] {
        for (const int nSlot : arFilled)
            engine.FreeSockData(nSlot);
    });

    const unsigned short nPort = Listen(engine, 0, &log);
    const std::size_t nEvents = log.Size();
    CTestClient extra;
    ASSERT_TRUE(extra.Connect(nPort));
    ASSERT_TRUE(extra.Send("x"));
    // The client beyond the table must be closed by the engine without any callback.
    EXPECT_TRUE(extra.WaitEnded()) << "the client beyond the table stays open";
    EXPECT_EQ(0u, engine.ConnectHost("127.0.0.1", peer.Port(), nullptr));
    EXPECT_EQ(nEvents, log.Size()) << "a refused connection produced callbacks";

    // Freeing one filled slot must let the next ConnectHost take it.
    engine.FreeSockData(arFilled.back());
    arFilled.pop_back();
    EXPECT_NE(0u, engine.ConnectHost("127.0.0.1", peer.Port(), nullptr)) << "a freed slot is taken again";
    for (const unsigned int nID : arIDs)
        ASSERT_EQ(1, engine.IsSocket(nID));
}

TEST_F(ServerSock, ThreadThatStartsLateIsAbandonedAndReleasesItsSlotWhenItRuns)
{
    CPeerServer peer;
    // Resets the delay even if an assertion leaves the loop early, so later tests start threads
    // normally.
    const auto restore = common::MakeScopeGuard([] { g_dwThreadStartDelayMs = 0; });
    for (const bool bDestroyAtOnce : {true, false}) {
        SCOPED_TRACE(bDestroyAtOnce ? "destroyed at once" : "slot taken again");
        CEventLog log;
        auto pEngine = std::make_unique<CRecorder>(&log);
        // The connection thread will sleep 1600 ms before its entry point.
        g_dwThreadStartDelayMs = 1600;
        const DWORD dwStart = GetTickCount();
        // The test expects ConnectHost to give up waiting for the late thread and return 0, after
        // at least 900 ms.
        EXPECT_EQ(0u, pEngine->ConnectHost("127.0.0.1", peer.Port(), kConnectUserData));
        // Reset straight away: the late thread is already sleeping, and threads started later must
        // not be delayed.
        g_dwThreadStartDelayMs = 0;
        EXPECT_GE(GetTickCount() - dwStart, 900u);
        EXPECT_EQ(0, pEngine->IsSocket(2001)) << "the abandoned identifier is still valid";

        if (bDestroyAtOnce) {
            // Joins the late thread instead of killing it.
            EXPECT_EQ(0, pEngine->DestroySocket());
            EXPECT_GE(GetTickCount() - dwStart, 1500u);
        } else {
            // Lets the late thread finish its delay and release slot 1.
            Sleep(1500);
            // Slot 1 was released by the late thread: its next generation.
            EXPECT_EQ(4001u, pEngine->ConnectHost("127.0.0.1", peer.Port(), kConnectUserData));
            ASSERT_TRUE(log.WaitForCount("opened", 1));
            ASSERT_TRUE(log.WaitFor([&] { return peer.Accepted() >= 1; }));
            Sleep(200);
            // A second accepted connection at the peer would mean the abandoned thread still
            // connected.
            EXPECT_EQ(1u, peer.Accepted()) << "the abandoned thread connected after all";
        }
        pEngine.reset();
        // The abandoned identifier must not appear in any callback, before or after destruction.
        EXPECT_EQ("", log.KindsOf(2001));
    }
}

TEST_F(ServerSock, DestroySocketWhileConnectionsSendLeavesNoCallbackAndNoHandle)
{
    constexpr int kOutgoing = 100;
    constexpr int kAccepted = 4;
    // One short round first, with as many threads of the test's own as the
    // measured one, so that what Winsock and the runtime set up once (the
    // thread library keeps the records of ended threads for reuse) is not
    // counted as a leak.
    auto round = [](int nOutgoing, int nAccepted, bool bCheck) {
        // Flood mode keeps data arriving on every outgoing connection, so callbacks are running
        // when DestroySocket is called.
        CPeerServer peer("", true);
        auto pEngine = std::make_unique<CRecorder>(nullptr);
        CRecorder& engine = *pEngine;
        engine.m_bKeepBytes = false;
        const unsigned short nPort = nettest::FreePort();
        // nAccepted - 1 sub-listen threads plus the main one, so every client is served at once.
        EXPECT_EQ(1, engine.ListenStart(nPort, nAccepted - 1));
        // Waits up to 5 s (500 polls of 10 ms) for listening to start.
        for (int i = 0; i < 500 && !engine.m_bListening; ++i)
            Sleep(10);
        std::vector<unsigned int> arIDs;
        for (int i = 0; i < nOutgoing; ++i)
            arIDs.push_back(engine.ConnectHost("127.0.0.1", peer.Port(), nullptr));
        std::vector<std::unique_ptr<CTestClient>> clients;
        std::vector<std::thread> clientSenders;
        std::atomic<bool> bStopClients{false};
        for (int i = 0; i < nAccepted; ++i) {
            clients.push_back(std::make_unique<CTestClient>());
            EXPECT_TRUE(clients.back()->Connect(nPort));
            CTestClient* pClient = clients.back().get();
            // Each client sends until its send fails, which happens once the engine's end is gone,
            // or until told to stop.
            clientSenders.emplace_back([pClient, &bStopClients] {
                const std::string block(4096, 'c');
                while (!bStopClients && pClient->Send(block)) {
                }
            });
        }
        // The application sends on every outgoing connection meanwhile.
        std::atomic<bool> bStopSenders{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
            senders.emplace_back([&, t] {
                const std::string block(8192, 's');
                for (std::size_t i = t; !bStopSenders; i = (i + 4) % arIDs.size())
                    engine.SendSocket(arIDs[i], block.data(), static_cast<int>(block.size()));
            });
        Sleep(bCheck ? 1500 : 300);
        if (bCheck) {
            // More than four callbacks per outgoing connection shows that traffic was really
            // flowing at destruction time.
            EXPECT_GT(engine.m_nCallbacks.load(), nOutgoing * 4) << "hardly any traffic before the end";
        }

        EXPECT_EQ(0, engine.DestroySocket());
        EXPECT_EQ(0, engine.m_nInCallback.load()) << "a callback still running after DestroySocket";
        const long nCallbacks = engine.m_nCallbacks;
        // Waits for any callback that might still arrive late.
        Sleep(bCheck ? 1000 : 100);
        EXPECT_EQ(nCallbacks, engine.m_nCallbacks.load()) << "callbacks after DestroySocket";
        bStopSenders = true;
        for (std::thread& sender : senders)
            sender.join();
        // The senders kept calling SendSocket after destruction. The count must still not move.
        EXPECT_EQ(nCallbacks, engine.m_nCallbacks.load()) << "SendSocket called back after DestroySocket";
        // The engine's end of their connections is gone, so their sends fail.
        bStopClients = true;
        for (std::thread& sender : clientSenders)
            sender.join();
        clients.clear();
        pEngine.reset();
    };
    // A warm-up round with the same number of test threads, so one-time allocations are not
    // counted as a leak.
    round(2, kAccepted, false);
    // The handle count is taken between the rounds. The measured round must leave it unchanged.
    const DWORD dwBefore = nettest::HandleCount();
    round(kOutgoing, kAccepted, true);
    EXPECT_EQ(dwBefore, nettest::HandleCount()) << "handles left behind";
}

}  // namespace
