// Echo throughput of the framed engine against a raw blocking Winsock echo
// pair and an asio echo server, all driven by one and the same blocking
// client over loopback; then the most connections one engine holds at once
// and what a connection costs in memory.
#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"
#include "oxruvo/bench/BenchSockets_win.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CRUVOSocketThread.h"

#if defined(OXRUVO_BENCH_ASIO)
#include "oxruvo/bench/AsioEchoServer_win.h"
#endif

namespace {

using benchnet::FreePort;
using Clock = std::chrono::steady_clock;

// Each server gets several short turns, alternating with the others, and
// reports its median: load from elsewhere on the machine then hits all alike.
constexpr double kSecondsPerTurn = 0.4;
// Seven turns per server, so Median picks the middle one, index 3 after sorting.
constexpr int kTurns = 7;

// One turn's outcome; bOk stays false unless the timed loop completed, and then both rates are
// filled.
struct CFigures {
    bool bOk = false;
    double dMBps = 0;
    double dFramesPerSecond = 0;
};

// The one client: writes a batch of frames, reads their echo, and again.
CFigures RunClient(unsigned short nPort, std::size_t nPayload, int nDepth)
{
    CFigures figures;
    // A fresh connection per call; failure returns figures with bOk false.
    common::UniqueSocket s = benchnet::ConnectTo(nPort, 100);
    if (!s)
        return figures;
    std::string batch;
    // Builds nDepth frames back to back, all written in one send, so nDepth frames are in flight
    // at once.
    for (int i = 0; i < nDepth; ++i) {
        std::string frame(8 + nPayload, '\0');
        // Payload length in the first four header bytes, low byte first: e.g. 100 gives 100, 0, 0,
        // 0 and 65536 gives 0, 0, 1, 0.
        const auto n = static_cast<std::uint32_t>(nPayload);
        frame[0] = static_cast<char>(n);
        frame[1] = static_cast<char>(n >> 8);
        frame[2] = static_cast<char>(n >> 16);
        frame[3] = static_cast<char>(n >> 24);
        frame[4] = static_cast<char>(0xFF);
        frame[5] = static_cast<char>(0x80);
        // Letters offset by the frame index, so frames differ and a reordered echo fails the
        // check.
        for (std::size_t j = 0; j < nPayload; ++j)
            frame[8 + j] = static_cast<char>('a' + (i + j) % 26);
        batch += frame;
    }
    // Expects the batch back byte for byte, headers included, which is what the raw server sends.
    std::string echo(batch.size(), '\0');
    auto round = [&] {
        return net::SendAll(s.get(), batch.data(), batch.size()) && net::ReceiveExactly(s.get(), &echo[0], echo.size());
    };
    // The first round also proves that the echo is right.
    if (!round() || echo != batch)
        return figures;
    // Same round as the check, now counted: it runs until kSecondsPerTurn has passed, so dElapsed
    // is never zero below.
    long long nRounds = 0;
    const auto start = Clock::now();
    double dElapsed = 0;
    do {
        if (!round())
            return figures;
        ++nRounds;
        dElapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (dElapsed < kSecondsPerTurn);
    // Example: 1000 rounds of 32 frames in 0.4 s give 80000 frames/s; with 100-byte payloads that
    // is 8 MB/s, counting payload one way and no headers.
    const double dFrames = static_cast<double>(nRounds) * nDepth;
    figures.bOk = true;
    figures.dFramesPerSecond = dFrames / dElapsed;
    figures.dMBps = dFrames * static_cast<double>(nPayload) / dElapsed / 1e6;
    return figures;
}

// The baseline: one blocking thread echoing frames on one connection.
class CRawEchoServer {
public:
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
        m_listener.reset();
        m_thread.join();
    }

private:
    // One connection after the other, until the listener closes.
    void Serve()
    {
        // Accepts one connection after another, since every RunClient call opens a new one to the
        // same server.
        for (;;) {
            common::UniqueSocket s(accept(m_listener.get(), nullptr, nullptr));
            if (!s)
                return;
            net::SetNoDelay(s.get());
            EchoFrames(s.get());
        }
    }

    // Reads the 8-byte header, then exactly the payload it announces, and sends the whole frame
    // back in one call.
    static void EchoFrames(SOCKET s)
    {
        std::vector<char> frame(8);
        for (;;) {
            if (!net::ReceiveExactly(s, frame.data(), 8))
                return;
            // Byte 3 is widened to 32 bits before the shift, since an int shifted left 24 places
            // cannot hold values of 128 and above.
            const std::uint32_t nLength = static_cast<unsigned char>(frame[0]) |
                                          (static_cast<unsigned char>(frame[1]) << 8) |
                                          (static_cast<unsigned char>(frame[2]) << 16) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(frame[3])) << 24);
            // Resize keeps the 8 header bytes in place; capacity is not released when a later
            // frame is smaller.
            frame.resize(8 + nLength);
            if (!net::ReceiveExactly(s, frame.data() + 8, nLength) || !net::SendAll(s, frame.data(), frame.size()))
                return;
        }
    }

    common::UniqueSocket m_listener;
    std::thread m_thread;
};

class CFramedEcho : public CRUVOSocketThread {
public:
    // nWorkers worker threads; Capacity passes its own count so all of them fill up.
    explicit CFramedEcho(int nWorkers = 2) { InitThreads(nWorkers, 60); }
    ~CFramedEcho() override
    {
        // Stopped here while the overridden callbacks and counters still exist, before the base
        // destructor runs.
        ListenStop();
        DestroySocket();
    }
    // Incremented per opened connection; Capacity waits on it.
    std::atomic<int> m_nOpened{0};
    std::atomic<int> m_nListening{0};

protected:
    void OnRVListenStarted() override { m_nListening = 1; }
    void OnRVSocketOpened(unsigned int, void*) override { ++m_nOpened; }
    void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        // Sends back exactly the data handed to the callback.
        SendSocket(hSocket, pData, nLength);
    }
};

void Print(const char* pszWhat, const CFigures& figures)
{
    // A failed median prints as failed rather than as zeros.
    if (figures.bOk)
        std::printf("  %-34s %9.1f MB/s %10.0f frames/s\n", pszWhat, figures.dMBps, figures.dFramesPerSecond);
    else
        std::printf("  %-34s failed\n", pszWhat);
}

double Ratio(const CFigures& a, const CFigures& b)
{
    // 0 unless both are valid and b is above zero; e.g. 90000 over 100000 frames/s gives 0.90.
    return a.bOk && b.bOk && b.dFramesPerSecond > 0 ? a.dFramesPerSecond / b.dFramesPerSecond : 0;
}

// The median turn of one server.
CFigures Median(std::vector<CFigures> turns)
{
    // One failed turn makes the whole server count as failed.
    for (const CFigures& turn : turns)
        if (!turn.bOk)
            return CFigures();
    // No turns, as for an asio server that never ran, also counts as failed.
    if (turns.empty())
        return CFigures();
    // Sorted by frames per second; the MB/s printed comes from that same turn.
    std::sort(turns.begin(), turns.end(),
              [](const CFigures& a, const CFigures& b) { return a.dFramesPerSecond < b.dFramesPerSecond; });
    return turns[turns.size() / 2];
}

void EchoComparison(std::size_t nPayload, int nDepth, const char* pszSize)
{
    std::printf("echo of %s frames, %d in flight, one connection; median of %d turns of %.1f s each:\n", pszSize,
                nDepth, kTurns, kSecondsPerTurn);
    // Each server is started once and serves all its turns; every turn is a new client connection.
    const unsigned short nRawPort = FreePort();
    CRawEchoServer raw(nRawPort);
    CFramedEcho framed;
    const unsigned short nFramedPort = FreePort();
    framed.ListenStart(nFramedPort);
    // Polls every 5 ms until OnRVListenStarted has run.
    while (!framed.m_nListening)
        Sleep(5);
#if defined(OXRUVO_BENCH_ASIO)
    const unsigned short nAsioPort = FreePort();
    auto pAsio = std::make_unique<CAsioEchoServer>(nAsioPort, CAsioEchoServer::Kind::Framed);
    const bool bAsio = pAsio->IsRunning();
#endif
    std::vector<CFigures> rawTurns, framedTurns, asioTurns;
    // A server whose turn fails still gets its later turns, but Median then reports it as failed.
    for (int i = 0; i < kTurns; ++i) {
        rawTurns.push_back(RunClient(nRawPort, nPayload, nDepth));
        framedTurns.push_back(RunClient(nFramedPort, nPayload, nDepth));
#if defined(OXRUVO_BENCH_ASIO)
        // Without a running asio server no turn is added, and Median of the empty list prints as
        // failed.
        if (bAsio)
            asioTurns.push_back(RunClient(nAsioPort, nPayload, nDepth));
#endif
    }
    const CFigures rawFigures = Median(rawTurns);
    const CFigures framedFigures = Median(framedTurns);
    Print("raw blocking Winsock echo pair", rawFigures);
    Print("framed engine (CRUVOSocketThread)", framedFigures);
#if defined(OXRUVO_BENCH_ASIO)
    // The asio server is stopped before its figures are printed; its turns are already recorded.
    pAsio.reset();
    const CFigures asioFigures = Median(asioTurns);
    Print("asio echo server (IOCP)", asioFigures);
    std::printf("  ratios: framed/raw %.2f, framed/asio %.2f\n\n", Ratio(framedFigures, rawFigures),
                Ratio(framedFigures, asioFigures));
#else
    std::printf("  asio echo server: not built (libasio-dev is missing)\n");
    std::printf("  ratio: framed/raw %.2f\n\n", Ratio(framedFigures, rawFigures));
#endif
}

// Committed private memory of the process. Wine reports no private usage, so
// there the address space is walked region by region.
SIZE_T PrivateBytes()
{
    // counters.cb must be set; the EX structure is passed through the base pointer to get
    // PrivateUsage.
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    // A zero PrivateUsage falls back to the region walk below.
    if (counters.PrivateUsage > 0)
        return counters.PrivateUsage;
    SIZE_T nCommitted = 0;
    MEMORY_BASIC_INFORMATION info;
    // Walks from address null, one region at a time, until VirtualQuery fails, summing private
    // committed regions; the wrap check stops at the end of the address space.
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof(info)) == sizeof(info);
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            nCommitted += info.RegionSize;
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < p)
            break;
    }
    return nCommitted;
}

// Opens clients until one is turned away; returns how many the engine holds.
void Capacity(int nWorkers)
{
    // Expected capacity: workers times the per-worker limit of CQuenServerSock.
    const int nCapacity = nWorkers * CQuenServerSock::MAX_WORKER_CONNECTIONS;
    std::printf("connections held by one engine, %d workers:\n", nWorkers);
    CFramedEcho server(nWorkers);
    const unsigned short nPort = FreePort();
    server.ListenStart(nPort);
    while (!server.m_nListening)
        Sleep(5);
    std::vector<common::UniqueSocket> clients;
    const SIZE_T nBefore = PrivateBytes();
    for (int i = 0; i < nCapacity; ++i) {
        // Each result is kept, connected or not, so clients.size() counts attempts.
        clients.push_back(benchnet::ConnectTo(nPort, 100));
        // Clients in groups the listen backlog holds.
        if (clients.size() % 16 == 0)
            for (int nWait = 0; nWait < 500 && server.m_nOpened < static_cast<int>(clients.size()); ++nWait)
                Sleep(2);
    }
    // Final wait, up to 1000 x 5 ms, about 5 s, for the engine to report every connection open.
    for (int nWait = 0; nWait < 1000 && server.m_nOpened < nCapacity; ++nWait)
        Sleep(5);
    // Measured while all clients are still open, so nAfter - nBefore covers both ends of every
    // connection.
    const SIZE_T nAfter = PrivateBytes();
    // One more is closed right after it is accepted.
    common::UniqueSocket extra = benchnet::ConnectTo(nPort, 100);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(extra.get(), &set);
    // Waits up to 5 s for the extra socket to become readable.
    timeval tv = {5, 0};
    char byte;
    // Turned away means readable and then recv returns 0 (closed) or fails; a readable socket
    // carrying data counts as not closed.
    const bool bTurnedAway = select(0, &set, nullptr, nullptr, &tv) == 1 && recv(extra.get(), &byte, 1, 0) <= 0;
    std::printf("  held at once: %d (workers x %d = %d); the next one %s\n", server.m_nOpened.load(),
                static_cast<int>(CQuenServerSock::MAX_WORKER_CONNECTIONS), nCapacity,
                bTurnedAway ? "is closed at once" : "was NOT closed");
    // Example: 256 connections adding 2,560,000 bytes print 10000 bytes each.
    std::printf("  private memory per open connection: %.0f bytes (engine side and client socket together)\n",
                static_cast<double>(nAfter - nBefore) / nCapacity);
}

// The same number of connections between plain sockets, for comparison.
void RawSocketMemory(int nConnections)
{
    common::UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = net::LoopbackAddress(0);
    bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Backlog 64; connect and accept alternate, so at most one connection waits in the backlog.
    listen(listener.get(), 64);
    const unsigned short nPort = net::LocalPort(listener.get());
    std::vector<common::UniqueSocket> ends;
    const SIZE_T nBefore = PrivateBytes();
    for (int i = 0; i < nConnections; ++i) {
        ends.push_back(benchnet::ConnectTo(nPort, 100));
        // Both ends of each pair are kept, so every connection stays open until the vector is
        // destroyed.
        ends.emplace_back(accept(listener.get(), nullptr, nullptr));
    }
    const SIZE_T nAfter = PrivateBytes();
    // Divided by pairs, so the figure covers client and server socket together, comparable to
    // Capacity's.
    std::printf("  plain socket pairs for comparison: %.0f bytes per connection (both ends)\n\n",
                static_cast<double>(nAfter - nBefore) / nConnections);
}

}  // namespace

int main()
{
    net::WinsockSession winsock;
    if (!winsock.IsReady()) {
        std::fprintf(stderr, "Winsock did not start\n");
        return 1;
    }
    // Large frames with 2 in flight, then small frames with 32 in flight.
    EchoComparison(64 * 1024, 2, "64 KiB");
    EchoComparison(100, 32, "100-byte");
    Capacity(4);
    // The same connection count as Capacity's four workers.
    RawSocketMemory(4 * CQuenServerSock::MAX_WORKER_CONNECTIONS);
    return 0;
}
