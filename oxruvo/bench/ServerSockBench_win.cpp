// The thread-per-connection engine: echo throughput of 64 KiB messages
// against a raw blocking Winsock echo pair, an asio echo server and the
// pooled engine, and connection set-up rate (connect, first byte, close)
// against the pooled engine and asio, all measured side by side in this run
// with one and the same client.
#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"
#include "oxruvo/bench/BenchSockets_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CQuenServerSock.h"
#include "CServerSock.h"
#if defined(OXRUVO_BENCH_ASIO)
#include "oxruvo/bench/AsioEchoServer_win.h"
#endif

namespace {

using benchnet::ConnectTo;
using benchnet::FreePort;
using Clock = std::chrono::steady_clock;

// Length of one turn: PerSecond keeps stepping until this many seconds have passed, so a turn
// lasts 0.4 s plus at most one step.
constexpr double kSecondsPerRun = 0.4;
// Alternating turns, the median of each: load from elsewhere on the shared
// machine hits all contenders alike.
constexpr int kRounds = 7;
// Size of each echo message and of the raw server's receive buffer, so one recv there takes at
// most one whole message.
constexpr std::size_t kMessage = 64 * 1024;

// Repeats a step for about a second; steps per second, 0 when a step failed.
double PerSecond(const std::function<bool()>& step)
{
    long long nSteps = 0;
    const auto start = Clock::now();
    double dElapsed = 0;
    // A do-while, so at least one step runs and dElapsed is at least kSecondsPerRun when the loop
    // ends; the division below therefore never sees zero.
    do {
        // One failed step voids the whole turn; the caller still adds this 0 to its CTurns, where
        // it pulls the median down.
        if (!step())
            return 0;
        ++nSteps;
        dElapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (dElapsed < kSecondsPerRun);
    // Example: 2000 steps in 0.41 s give about 4878 steps per second.
    return static_cast<double>(nSteps) / dElapsed;
}

// The median of one contender's turns.
class CTurns {
public:
    void Add(double dValue) { m_values.push_back(dValue); }
    std::size_t Count() const { return m_values.size(); }
    double Median() const
    {
        // A contender that never got a turn, such as an engine that could not listen, reads as 0.
        if (m_values.empty())
            return 0;
        // Sorts a copy so Median stays const and m_values keeps its order.
        std::vector<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        // Index size / 2: for the usual 7 turns that is index 3, the middle; for an even count it
        // is the upper of the two middle values.
        return sorted[sorted.size() / 2];
    }

private:
    std::vector<double> m_values;
};

// ---- the servers ----

// The baseline: one blocking thread echoing whatever arrives.
class CRawEchoServer {
public:
    // Serves nPort on loopback with a backlog of 4; listen runs before the thread starts, so a
    // client may connect as soon as the constructor returns.
    explicit CRawEchoServer(unsigned short nPort)
    {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(nPort);
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener.get(), 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CRawEchoServer()
    {
        // Closing the listener makes a pending accept fail so Serve returns; a Serve already
        // echoing only returns when its client closes, so the client socket must be gone before
        // this join.
        m_listener.reset();
        m_thread.join();
    }

private:
    void Serve()
    {
        // Serves exactly one connection: once it ends the thread finishes and no further
        // connection is accepted.
        common::UniqueSocket s(accept(m_listener.get(), nullptr, nullptr));
        if (!s)
            return;
        net::SetNoDelay(s.get());
        std::vector<char> buffer(kMessage);
        for (;;) {
            // Echoes whatever one recv delivers, from 1 byte up to 64 KiB, so a message may go
            // back in several pieces; n <= 0 means the peer closed or the call failed.
            const int n = recv(s.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0 || !net::SendAll(s.get(), buffer.data(), static_cast<std::size_t>(n)))
                return;
        }
    }

    common::UniqueSocket m_listener;
    std::thread m_thread;
};

// Both engines echo; or count a connection's first bytes and close it; or
// only count.
template <typename TEngine>
class CEcho : public TEngine {
public:
    // Chosen per test: Echo for throughput, FirstByteThenClose for outgoing set-ups, Count for the
    // memory test, where received bytes are only tallied.
    enum class Mode {
        Echo,
        FirstByteThenClose,
        Count,
    };
    // Stops the engine in the derived destructor, while the overridden callbacks and the counters
    // below still exist; once this body ends they are destroyed before the engine base is.
    ~CEcho() override
    {
        this->ListenStop(0);
        this->DestroySocket();
    }
    // Set to 1 by OnListenStarted; StartListening polls it from the benchmark thread.
    std::atomic<int> m_nListening{0};
    // Connections reported open; MemoryPerConnection waits for it to reach its count.
    std::atomic<long> m_nOpened{0};
    // Total bytes received in any mode; outgoing set-ups and the memory test each expect one byte
    // per connection.
    std::atomic<long> m_nReceived{0};
    // Plain, not atomic: each test sets it before making any connection.
    Mode m_mode = Mode::Echo;

protected:
    void OnListenStarted() override { m_nListening = 1; }
    void OnSocketOpened(unsigned int, void*) override { ++m_nOpened; }
    // Handles every received block by mode, counts its bytes and returns nLength, the full length
    // it was handed.
    int OnDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        if (m_mode == Mode::Echo)
            this->SendSocket(hSocket, pData, nLength);
        else if (m_mode == Mode::FirstByteThenClose)
            this->DisconnectHost(hSocket);
        // Counted after the echo or disconnect, in every mode, so a waiter sees the byte only once
        // it has been handled.
        m_nReceived += nLength;
        return nLength;
    }
};

// CServerSock with the shared echo callbacks; its sub-listen thread count is chosen per
// ListenStart call.
class CThreadEcho : public CEcho<CServerSock> {};

class CPooledEcho : public CEcho<CQuenServerSock> {
public:
    // Two worker threads, matching the "2 workers" labels printed in SetUp.
    CPooledEcho() { InitThreads(2, MAX_WORKER_CONNECTIONS); }
};

template <typename TEngine>
bool StartListening(TEngine& engine, unsigned short nPort, int nSubListenThreads)
{
    if (!engine.ListenStart(nPort, nSubListenThreads))
        return false;
    // Polls every 2 ms up to 500 times, about 1 s, for OnListenStarted; false when ListenStart
    // fails or the callback never comes.
    for (int i = 0; i < 500 && !engine.m_nListening; ++i)
        Sleep(2);
    return engine.m_nListening != 0;
}

// Accepts connections, sends each one byte and closes it: the far end of
// outgoing set-ups.
class CGreeter {
public:
    // Binds port 0 so the system picks a free port, read back with LocalPort; SOMAXCONN lets a
    // burst of set-ups queue.
    CGreeter()
    {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener.get(), SOMAXCONN);
        m_nPort = net::LocalPort(m_listener.get());
        m_thread = std::thread([this] {
            for (;;) {
                common::UniqueSocket s(accept(m_listener.get(), nullptr, nullptr));
                if (!s)
                    return;
                // One byte per connection, then the socket closes as s leaves scope;
                // OutgoingSetUpRate waits for exactly this byte.
                send(s.get(), "g", 1, 0);
            }
        });
    }
    ~CGreeter()
    {
        // Closing the listener makes the blocked accept fail, which ends the thread before the
        // join.
        m_listener.reset();
        m_thread.join();
    }
    unsigned short Port() const { return m_nPort; }

private:
    common::UniqueSocket m_listener;
    unsigned short m_nPort = 0;
    std::thread m_thread;
};

// Accepts connections and keeps them; can send each one byte.
class CHolder {
public:
    // Same listener as CGreeter, but accepted sockets are kept in m_accepted and stay open until
    // the holder is destroyed.
    CHolder()
    {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener.get(), SOMAXCONN);
        m_nPort = net::LocalPort(m_listener.get());
        m_thread = std::thread([this] {
            for (;;) {
                common::UniqueSocket s(accept(m_listener.get(), nullptr, nullptr));
                if (!s)
                    return;
                // Keeps the socket open; nothing is sent on it until SendEach.
                m_accepted.push_back(std::move(s));
            }
        });
    }
    ~CHolder()
    {
        // Ends the accept thread first; the kept sockets close afterwards, when m_accepted is
        // destroyed.
        m_listener.reset();
        m_thread.join();
    }
    unsigned short Port() const { return m_nPort; }
    // After the listener is done accepting, so the list no longer changes.
    void SendEach(std::size_t nCount)
    {
        // Bounded by both nCount and the accepted count, so asking for more than were accepted
        // sends only to those.
        for (std::size_t i = 0; i < nCount && i < m_accepted.size(); ++i)
            send(m_accepted[i].get(), "m", 1, 0);
    }

private:
    common::UniqueSocket m_listener;
    unsigned short m_nPort = 0;
    std::vector<common::UniqueSocket> m_accepted;
    std::thread m_thread;
};

// The process's committed private memory. Wine reports no private usage, so
// the address space is walked region by region.
double CommittedBytes()
{
    double dCommitted = 0;
    MEMORY_BASIC_INFORMATION info;
    // Starts at address null and jumps to the end of each region reported, covering the address
    // space until VirtualQuery fails.
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof(info)) == sizeof(info);
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        // Counts only private committed regions: reserved or free space and mapped images are left
        // out.
        if (info.Type == MEM_PRIVATE && info.State == MEM_COMMIT)
            dCommitted += static_cast<double>(info.RegionSize);
        // Stops if base plus size wraps past the end of the address space, where p would otherwise
        // restart low.
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < p)
            break;
    }
    return dCommitted;
}

// ---- the measurements ----

// Messages per second through one connection, one message in flight.
double EchoRate(unsigned short nPort)
{
    // A fresh connection per turn; 0 if it cannot connect.
    common::UniqueSocket s = ConnectTo(nPort);
    if (!s)
        return 0;
    std::string message(kMessage, '\0');
    // Each byte is derived from its index, so a lost, shifted or reordered piece of the echo fails
    // the comparison below.
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 31 + i / 977);
    std::string echo(kMessage, '\0');
    // Sends the whole message and waits for all of it to come back before the next, so exactly one
    // message is in flight.
    auto step = [&] {
        return net::SendAll(s.get(), message.data(), message.size()) &&
               net::ReceiveExactly(s.get(), &echo[0], echo.size());
    };
    // The first message also proves that the echo is right.
    if (!step() || echo != message)
        return 0;
    // The check round is not timed; each timed step is one 64 KiB message there and back.
    return PerSecond(step);
}

// Connect, send a byte, read its echo, close.
double AcceptedSetUpRate(unsigned short nPort)
{
    // Each step is a whole fresh connection: connect, one byte out, its echo back, and close when
    // s leaves the lambda; a failed connect returns false and voids the turn.
    return PerSecond([nPort] {
        common::UniqueSocket s = ConnectTo(nPort);
        char byte = 'x';
        return s && net::SendAll(s.get(), &byte, 1) && net::ReceiveExactly(s.get(), &byte, 1);
    });
}

// ConnectHost, wait for the peer's first byte (the engine then closes).
template <typename TEngine>
double OutgoingSetUpRate(TEngine& engine, unsigned short nPort)
{
    // Set before the first ConnectHost: each connection's first data is counted, then the engine
    // disconnects it.
    engine.m_mode = TEngine::Mode::FirstByteThenClose;
    return PerSecond([&] {
        // The greeter sends one byte per connection, so the step is done when the total grows by
        // one; e.g. 41 received so far means waiting for 42.
        const long nWanted = engine.m_nReceived + 1;
        const unsigned int hSocket = engine.ConnectHost("127.0.0.1", nPort, nullptr);
        // Both 0 and INVALID_SOCKET narrowed to unsigned int are taken as a failed connect.
        if (hSocket == 0 || hSocket == static_cast<unsigned int>(INVALID_SOCKET))
            return false;
        const auto start = Clock::now();
        // Spins with Sleep(0), which only yields, to keep the wait short; more than 5 s without
        // the byte fails the turn.
        while (engine.m_nReceived < nWanted) {
            if (Clock::now() - start > std::chrono::seconds(5))
                return false;
            Sleep(0);
        }
        return true;
    });
}

// One turn of a client against an engine listening on a fresh port.
template <typename TEngine>
void EngineTurn(CTurns& turns, int nSubListenThreads, double (*pfnClient)(unsigned short))
{
    // A new engine each turn, destroyed at the end of it, so no turn inherits another's
    // connections or threads.
    TEngine server;
    const unsigned short nPort = FreePort();
    // A failed listen adds no turn, so the median is taken over fewer turns, or reads 0 with none.
    if (StartListening(server, nPort, nSubListenThreads))
        turns.Add(pfnClient(nPort));
}

// One turn of a client against the asio echo server, when it is built.
void AsioTurn(CTurns& turns, double (*pfnClient)(unsigned short))
{
#if defined(OXRUVO_BENCH_ASIO)
    const unsigned short nPort = FreePort();
    CAsioEchoServer server(nPort, CAsioEchoServer::Kind::Raw);
    if (server.IsRunning())
        turns.Add(pfnClient(nPort));
#else
    (void)turns;
    (void)pfnClient;
#endif
}

void PrintRatio(const char* pszWhat, double dValue, double dBase, const char* pszGoal)
{
    // Prints 0.00 when the base median is 0, e.g. when every baseline turn failed; otherwise value
    // over base.
    std::printf("  %-44s %6.2f%s\n", pszWhat, dBase > 0 ? dValue / dBase : 0.0, pszGoal);
}

// asio's figures, or why there are none.
template <typename TPrint>
void PrintAsio(const CTurns& turns, TPrint print)
{
#if defined(OXRUVO_BENCH_ASIO)
    // AsioTurn adds a turn only while the server runs, so an empty list means it never listened.
    if (turns.Count() > 0)
        print();
    else
        std::printf("  asio echo server: could not listen\n");
#else
    (void)turns;
    (void)print;
    std::printf("  asio echo server: not built (libasio-dev is missing)\n");
#endif
}

void Echo()
{
    std::printf("echo of 64 KiB messages, one connection, one message in flight, median of %d turns of %.1f s:\n",
                kRounds, kSecondsPerRun);
    // One list of turns per contender, filled in the same order each round: raw, asio, thread
    // engine, pooled engine.
    CTurns raw, thread, pooled, asio;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        {
            const unsigned short nPort = FreePort();
            // Own scope: EchoRate has already closed its client socket, so the server's thread
            // ends and is joined before the next contender runs.
            CRawEchoServer server(nPort);
            raw.Add(EchoRate(nPort));
        }
        AsioTurn(asio, EchoRate);
        EngineTurn<CThreadEcho>(thread, 0, EchoRate);
        EngineTurn<CPooledEcho>(pooled, 0, EchoRate);
    }
    auto print = [](const char* pszWhat, double dRate) {
        // Counts both directions: e.g. 1000 messages/s is 1000 x 2 x 65536 bytes, about 131.1
        // MB/s.
        std::printf("  %-44s %8.0f messages/s %8.1f MB/s\n", pszWhat, dRate, dRate * 2 * kMessage / 1e6);
    };
    print("raw blocking Winsock echo pair", raw.Median());
    print("thread-per-connection engine (CServerSock)", thread.Median());
    print("pooled engine (CQuenServerSock)", pooled.Median());
    PrintAsio(asio, [&] { print("asio echo server (IOCP)", asio.Median()); });
    // The goal text is only printed beside the ratio; nothing here checks it.
    PrintRatio("CServerSock / raw pair", thread.Median(), raw.Median(), "  (goal: at least 0.70)");
    PrintRatio("CQuenServerSock / raw pair", pooled.Median(), raw.Median(), "");
    PrintAsio(asio, [&] { PrintRatio("CServerSock / asio", thread.Median(), asio.Median(), ""); });
    std::printf("\n");
}

void SetUp()
{
    std::printf("connection set-up (connect, first byte, close), one client after the other, median of %d turns of "
                "%.1f s:\n",
                kRounds, kSecondsPerRun);
    // Incoming set-ups for three contenders, outgoing ones for the two engines.
    CTurns threadIn, pooledIn, asioIn, threadOut, pooledOut;
    // One greeter serves every outgoing turn, so its port stays the same for the whole test.
    CGreeter greeter;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        AsioTurn(asioIn, AcceptedSetUpRate);
        // 3 sub-listen threads for CServerSock, 0 for the pooled engine, matching the printed
        // labels.
        EngineTurn<CThreadEcho>(threadIn, 3, AcceptedSetUpRate);
        EngineTurn<CPooledEcho>(pooledIn, 0, AcceptedSetUpRate);
        {
            // A fresh engine per outgoing turn, destroyed before the next contender so its
            // connections are gone.
            CThreadEcho engine;
            threadOut.Add(OutgoingSetUpRate(engine, greeter.Port()));
        }
        {
            CPooledEcho engine;
            pooledOut.Add(OutgoingSetUpRate(engine, greeter.Port()));
        }
    }
    std::printf("  %-44s %8.0f /s\n", "accepted: CServerSock (3 sub-listen threads)", threadIn.Median());
    std::printf("  %-44s %8.0f /s\n", "accepted: CQuenServerSock (2 workers)", pooledIn.Median());
    PrintAsio(asioIn, [&] { std::printf("  %-44s %8.0f /s\n", "accepted: asio echo server (IOCP)", asioIn.Median()); });
    std::printf("  %-44s %8.0f /s\n", "outgoing: CServerSock (a thread each)", threadOut.Median());
    std::printf("  %-44s %8.0f /s\n", "outgoing: CQuenServerSock (2 workers)", pooledOut.Median());
    PrintRatio("accepted: CServerSock / CQuenServerSock", threadIn.Median(), pooledIn.Median(), "");
    PrintAsio(asioIn, [&] { PrintRatio("accepted: CServerSock / asio", threadIn.Median(), asioIn.Median(), ""); });
    PrintRatio("outgoing: CServerSock / CQuenServerSock", threadOut.Median(), pooledOut.Median(), "");
    std::printf("\n");
}

void MemoryPerConnection(int nConnections)
{
    std::printf("committed memory per outgoing connection, %d connections:\n", nConnections);
    CHolder holder;
    // Declared after the holder, so it is destroyed first, closing the engine's ends while the
    // holder still keeps its own.
    CThreadEcho engine;
    // Count mode: the byte each connection later receives is only tallied, neither echoed nor
    // answered with a close.
    engine.m_mode = CThreadEcho::Mode::Count;
    // Baseline taken before any connection exists, so both figures below are growth only.
    const double dBefore = CommittedBytes();
    // Stops at the first ConnectHost that returns 0; the figures below still divide by
    // nConnections.
    for (int i = 0; i < nConnections; ++i)
        if (engine.ConnectHost("127.0.0.1", holder.Port(), nullptr) == 0)
            break;
    // Waits up to 2000 x 5 ms, about 10 s, for every connection to report open.
    for (int i = 0; i < 2000 && engine.m_nOpened < nConnections; ++i)
        Sleep(5);
    const double dIdle = CommittedBytes();
    Sleep(200);  // the holder has accepted them all
    // One byte to each held socket, so every engine connection receives data once.
    holder.SendEach(static_cast<std::size_t>(nConnections));
    // Each connection gets exactly one byte, so the byte total reaching nConnections means all
    // have received; again at most about 10 s.
    for (int i = 0; i < 2000 && engine.m_nReceived < nConnections; ++i)
        Sleep(5);
    const double dBusy = CommittedBytes();
    // Bytes to KiB per connection: e.g. 51,200,000 bytes over 200 connections is 51200000 / 204800
    // = 250 KiB.
    const double dPer = 1024.0 * nConnections;
    std::printf("  opened %ld, received on %ld\n", engine.m_nOpened.load(), engine.m_nReceived.load());
    std::printf("  idle:               %8.0f KiB\n", (dIdle - dBefore) / dPer);
    std::printf("  after first bytes:  %8.0f KiB\n", (dBusy - dBefore) / dPer);
    std::printf("\n");
}

}  // namespace

int main()
{
    net::WinsockSession winsock;
    // Every test needs Winsock, so a failed start ends the run with exit code 1 before any test.
    if (!winsock.IsReady()) {
        std::fprintf(stderr, "Winsock did not start\n");
        return 1;
    }
    // Tests run one after the other, each creating and tearing down its own servers.
    Echo();
    SetUp();
    MemoryPerConnection(200);
    return 0;
}
