// RequestPacket against the framed engine, next to the same request and
// answer bytes over plain blocking Winsock calls, in the same run against the
// same server; and what a connection set-up costs within a request.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CRUVOBlockedSocket.h"
#include "CRUVOSocketThread.h"
#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

namespace {

// Answers every request with its reply record.
class CEchoServer : public CRUVOSocketThread {
public:
    CEchoServer()
    {
        InitThreads(2, 60);
        // Manual-reset, so Start still sees the signal if a listen callback sets it before the
        // wait begins.
        m_hStarted.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    ~CEchoServer() override
    {
        ListenStop();
        DestroySocket();
    }

    // Listens on a port that was free a moment ago; 0 when that failed.
    unsigned short Start()
    {
        // Port 0 makes the system choose a free port; the probe closes at the end of the block so
        // ListenStart can bind that port, and if something else takes it first, Start returns 0.
        unsigned short nPort = 0;
        {
            common::UniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            sockaddr_in address = net::LoopbackAddress(0);
            if (probe && bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                nPort = net::LocalPort(probe.get());
        }
        // Returns 0 if no port was found, ListenStart did not return 1, neither listen callback
        // fired within 5 s, or the error callback fired.
        if (nPort == 0 || ListenStart(nPort) != 1 || WaitForSingleObject(m_hStarted.get(), 5000) != WAIT_OBJECT_0 ||
            m_bListenFailed)
            return 0;
        return nPort;
    }

protected:
    void OnRVListenStarted() override { SetEvent(m_hStarted.get()); }
    void OnRVListenError(int) override
    {
        m_bListenFailed = true;
        SetEvent(m_hStarted.get());
    }
    // The reply is the received record marked as a return with value 1, sent on the same socket;
    // clients accept an answer only when GetReturnInt() is 1.
    void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        CRUVOParser record;
        record.SetPacketData(pData, nLength);
        record.SetReturn();
        record.SetReturnInt(1);
        SendSocket(hSocket, &record);
    }

private:
    common::UniqueEvent m_hStarted;
    // Atomic because the engine's callback sets it on another thread, and Start reads it after the
    // event wait.
    std::atomic<bool> m_bListenFailed{false};
};

// Accepts connections and closes them at once: the floor of a TCP set-up
// here, with no engine behind it.
class CPlainListener {
public:
    CPlainListener()
    {
        m_socket.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(0);
        // On failure m_nPort stays 0 and no thread starts, so the destructor has nothing to join.
        if (!m_socket || bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_socket.get(), 64) != 0)
            return;
        m_nPort = net::LocalPort(m_socket.get());
        m_thread = std::thread([this] { AcceptAndClose(); });
    }
    ~CPlainListener()
    {
        // The loop checks the flag after each 50 ms select timeout, so the join waits about that
        // long at most.
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    unsigned short Port() const { return m_nPort; }

private:
    void AcceptAndClose()
    {
        while (!m_bStop) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_socket.get(), &set);
            timeval tv = {0, 50000};
            // With one socket in the set, 1 means a connection is pending; the temporary closes
            // the accepted socket at the end of the statement.
            if (select(0, &set, nullptr, nullptr, &tv) == 1)
                common::UniqueSocket(accept(m_socket.get(), nullptr, nullptr));
        }
    }

    common::UniqueSocket m_socket;
    unsigned short m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

CRUVOParser MakeRequest()
{
    CRUVOParser request("benchclient", "benchserver", "getinfo");
    request.SetString("host", "127.0.0.1");
    request.SetInt("seq", 12345);
    request.SetString("text", std::string(64, 't').c_str());
    return request;
}

// An 8-byte header and then the record text: bytes 0 and 1 hold the length little-endian (300
// gives 0x2C, 0x01), bytes 2 and 3 stay zero, and bytes 4 and 5 carry fixed values.
std::string FrameOf(CRUVOParser& record)
{
    int nLength = 0;
    char* pText = record.newGetPacketData(nLength);
    std::string frame(8, '\0');
    frame[0] = static_cast<char>(nLength);
    frame[1] = static_cast<char>(nLength >> 8);
    frame[4] = static_cast<char>(0xFF);
    frame[5] = static_cast<char>(0x80);
    frame.append(pText, static_cast<std::size_t>(nLength));
    // The buffer from newGetPacketData is returned through the same record's deletePacketData.
    record.deletePacketData(pText);
    return frame;
}

common::UniqueSocket ConnectBlocking(unsigned short nPort)
{
    common::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = net::LoopbackAddress(nPort);
    // A lost answer must not hang the run.
    const DWORD dwTimeout = 5000;
    // The receive timeout is set before connecting; a failure of either step empties the socket,
    // so callers only test it for validity.
    if (s && (setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout),
                         sizeof(dwTimeout)) != 0 ||
              connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0))
        s.reset();
    return s;
}

// One request frame out, one answer frame in, on a blocking socket.
bool RawExchange(SOCKET s, const std::string& frame, std::string& answer)
{
    // A single send on a blocking socket; a short count counts as a failure.
    if (send(s, frame.data(), static_cast<int>(frame.size()), 0) != static_cast<int>(frame.size()))
        return false;
    char header[8];
    if (!net::ReceiveExactly(s, header, 8))
        return false;
    // The answer length is taken from header bytes 0 to 2, little-endian; byte 3 is ignored, and
    // only the body is kept in answer.
    const int nLength = static_cast<unsigned char>(header[0]) | (static_cast<unsigned char>(header[1]) << 8) |
                        (static_cast<unsigned char>(header[2]) << 16);
    answer.resize(static_cast<std::size_t>(nLength));
    return net::ReceiveExactly(s, &answer[0], static_cast<std::size_t>(nLength));
}

// Runs operation in batches of 20 until at least 300 ms have passed, then returns operations per
// second: 6000 in 0.3 s gives 20000/s. Failed calls go into the rate all the same, and nFailed
// accumulates across calls.
template <typename F>
double PerSecond(F&& operation, int& nFailed)
{
    using Clock = std::chrono::steady_clock;
    long long nDone = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 20; ++i)
            if (!operation())
                ++nFailed;
        nDone += 20;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(300));
    return static_cast<double>(nDone) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main()
{
    net::WinsockSession winsock;
    CEchoServer server;
    // Start is called only once Winsock is ready; otherwise the port stays 0 and the run ends.
    const unsigned short nPort = winsock.IsReady() ? server.Start() : 0;
    if (nPort == 0) {
        std::fprintf(stderr, "the server did not start listening\n");
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(nPort);
    CRUVOParser request = MakeRequest();
    const std::string frame = FrameOf(request);
    // Indices follow the printout below: 0 raw, 1 RequestPacket, 2 bare set-up, 3 raw kept, 4
    // kept, 5 engine set-up.
    int arFailed[6] = {};

    auto requestPacket = [&] {
        CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(address.c_str(), &request, nullptr, 5000);
        return answer.GetReturnInt() == 1;
    };
    // A new connection for each exchange, closed when s goes out of scope; it is paired with
    // RequestPacket against the same server.
    auto rawRequest = [&] {
        common::UniqueSocket s = ConnectBlocking(nPort);
        std::string answer;
        return s && RawExchange(s.get(), frame, answer);
    };
    CPlainListener plain;
    // Connect and close only: the returned socket is a temporary, dropped at once.
    auto tcpSetUp = [&] { return ConnectBlocking(plain.Port()).valid(); };
    auto engineSetUp = [&] { return ConnectBlocking(nPort).valid(); };

    // These two connections are opened once and reused by every kept exchange, so those rates
    // leave out the connection set-up.
    CRUVOBlockedSocket kept;
    common::UniqueSocket rawKept = ConnectBlocking(nPort);
    if (!kept.Connect(address.c_str(), 5000) || !rawKept) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    auto keptExchange = [&] {
        CRUVOParser answer;
        return kept.SendSocket(&request, 5000) && kept.RecvSocket(&answer, 5000) && answer.GetReturnInt() == 1;
    };
    auto rawKeptExchange = [&] {
        std::string answer;
        return RawExchange(rawKept.get(), frame, answer);
    };

    // Alternating rounds, best of each: the machine is shared, so single runs are noisy.
    double dRequest = 0, dRaw = 0, dSetUp = 0, dEngineSetUp = 0, dKept = 0, dRawKept = 0;
    // Five rounds, with the kinds alternating inside each round and the highest rate of each kept.
    for (int nRound = 0; nRound < 5; ++nRound) {
        dRaw = std::max(dRaw, PerSecond(rawRequest, arFailed[0]));
        dRequest = std::max(dRequest, PerSecond(requestPacket, arFailed[1]));
        dSetUp = std::max(dSetUp, PerSecond(tcpSetUp, arFailed[2]));
        dEngineSetUp = std::max(dEngineSetUp, PerSecond(engineSetUp, arFailed[5]));
        dRawKept = std::max(dRawKept, PerSecond(rawKeptExchange, arFailed[3]));
        dKept = std::max(dKept, PerSecond(keptExchange, arFailed[4]));
    }
    if (arFailed[0] + arFailed[1] + arFailed[2] + arFailed[3] + arFailed[4] + arFailed[5] > 0)
        std::printf("failed: raw %d, RequestPacket %d, set-up %d, raw kept %d, kept %d, engine set-up %d "
                    "(counted all the same)\n",
                    arFailed[0], arFailed[1], arFailed[2], arFailed[3], arFailed[4], arFailed[5]);

    // Microseconds per operation are 1e6 / rate, so 20000/s gives 50 us; every rate is above zero
    // because each measurement counts at least 20 operations.
    const double dRequestUs = 1e6 / dRequest, dKeptUs = 1e6 / dKept;
    std::printf("request frame of %u bytes; the answer is the same record with a return value\n",
                static_cast<unsigned>(frame.size()));
    std::printf("against the framed engine (2 workers):\n");
    std::printf("  raw blocking connect+send+recv+close  %8.0f /s  %8.1f us\n", dRaw, 1e6 / dRaw);
    std::printf("  RequestPacket                         %8.0f /s  %8.1f us\n", dRequest, dRequestUs);
    std::printf("  RequestPacket rate / raw rate         %8.2f  (goal: at least 0.50)\n", dRequest / dRaw);
    std::printf("  raw exchange on a kept connection     %8.0f /s  %8.1f us\n", dRawKept, 1e6 / dRawKept);
    std::printf("  Send+RecvSocket on a kept connection  %8.0f /s  %8.1f us  (rate / raw rate %.2f)\n", dKept, dKeptUs,
                dKept / dRawKept);
    std::printf("  raw blocking connect+close            %8.0f /s  %8.1f us\n", dEngineSetUp, 1e6 / dEngineSetUp);
    // RequestPacket time minus kept-exchange time is taken as the set-up and close cost: 80 us
    // against 30 us gives 50.0 us, which is 62 %.
    std::printf("  connection set-up and close within a RequestPacket: %.1f us (%.0f %%)\n", dRequestUs - dKeptUs,
                100.0 * (dRequestUs - dKeptUs) / dRequestUs);
    std::printf("blocking connect+close against a bare listener: %.1f us\n", 1e6 / dSetUp);
    return 0;
}
