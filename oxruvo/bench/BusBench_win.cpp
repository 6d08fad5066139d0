// A posted command from a worker thread to a handler thread and a posted answer
// back, against a bare PostMessage round trip between the same two threads.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "CRUVOCommandHandler.h"

namespace {

// Private message numbers above WM_APP, handled only by BareWndProc.
constexpr UINT WM_BARE_PING = WM_APP + 1;
constexpr UINT WM_BARE_PONG = WM_APP + 2;

// The baseline: one plain window per thread; the server's answers every ping
// with a PostMessage to the client's window.
HWND g_hBareClient = nullptr;
// Only the client window's handler on the main thread changes it, and the main thread reads it in
// bareTrip, so it has no cross-thread access.
int g_nBarePongs = 0;

LRESULT CALLBACK BareWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_BARE_PING) {
        // A ping arrives at the server window on the server thread; the pong is posted to the
        // client window, so it is counted on the main thread.
        PostMessageA(g_hBareClient, WM_BARE_PONG, wParam, 0);
        return 0;
    }
    if (uMsg == WM_BARE_PONG) {
        ++g_nBarePongs;
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateBareWindow()
{
    // The function-local static is initialised once even though both threads call this, so the
    // class is registered a single time.
    static const ATOM atom = [] {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = BareWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "OxRUVOBenchBare";
        return RegisterClassExA(&wc);
    }();
    // A message-only window receives messages posted to it on the thread that created it.
    return atom ? CreateWindowExA(0, "OxRUVOBenchBare", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr)
                : nullptr;
}

// Runs on the handler thread; answers every "ping" with a posted "pong".
class CServer : public CRUVOCommandHandler {
public:
    int OnExecute(CRUVOParser* pParser) override
    {
        // From and to are swapped so the answer goes back to the sender, and seq is carried over.
        CRUVOParser answer(pParser->GetNameTo(), pParser->GetNameFrom(), "pong");
        answer.SetInt("seq", pParser->GetInt("seq"));
        PostExecute(&answer);
        return 1;
    }
};

// Runs on the worker thread; counts the answers.
class CClient : public CRUVOCommandHandler {
public:
    int OnExecute(CRUVOParser*) override
    {
        ++m_nAnswers;
        return 1;
    }
    int m_nAnswers = 0;
};

// hBareServer is written on the server thread before hReady is set, and main reads it only after
// the wait.
struct CServerThread {
    HANDLE hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD dwThreadID = 0;
    HWND hBareServer = nullptr;
};

DWORD WINAPI ServerMain(void* pParam)
{
    auto* pStart = static_cast<CServerThread*>(pParam);
    CServer server;
    server.SetHandlerName("benchserver");
    pStart->hBareServer = CreateBareWindow();
    MSG msg;
    SetEvent(pStart->hReady);
    // Ends on the WM_QUIT that main posts when done, then destroys the server's bare window.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    DestroyWindow(pStart->hBareServer);
    return 0;
}

// Batches of 200 round trips until at least 300 ms have passed; 60000 trips in 0.3 s gives
// 200000/s.
template <typename F>
double RoundTripsPerSecond(F&& roundTrip)
{
    using Clock = std::chrono::steady_clock;
    long long nTrips = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 200; ++i)
            roundTrip();
        nTrips += 200;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(300));
    return static_cast<double>(nTrips) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main()
{
    CServerThread start;
    HANDLE hServer = start.hReady ? CreateThread(nullptr, 0, ServerMain, &start, 0, &start.dwThreadID) : nullptr;
    if (!hServer) {
        // Nothing would ever signal the event.
        std::fprintf(stderr, "the server thread did not start (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(start.hReady, INFINITE);

    CClient client;
    client.SetHandlerName("benchclient");
    MSG msg;
    // Makes sure this thread has a message queue before anything is posted to it.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);

    g_hBareClient = CreateBareWindow();
    auto bareTrip = [&] {
        // Pumps this thread's messages until the pong is counted; a GetMessage result of 0 or -1
        // also ends the wait.
        const int nWanted = g_nBarePongs + 1;
        PostMessageA(start.hBareServer, WM_BARE_PING, 0, 0);
        while (g_nBarePongs < nWanted && GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
    };
    int nSeq = 0;
    auto busTrip = [&] {
        const int nWanted = client.m_nAnswers + 1;
        CRUVOParser ping("benchclient", "benchserver", "ping");
        ping.SetInt("seq", ++nSeq);
        // The loop below dispatches this thread's messages until the client's answer count rises
        // by one.
        client.PostExecute(&ping);
        while (client.m_nAnswers < nWanted && GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
    };
    // Alternating rounds, best of each: the machine is shared, so single runs are noisy.
    double dBare = 0, dBus = 0;
    for (int nRound = 0; nRound < 7; ++nRound) {
        dBare = std::max(dBare, RoundTripsPerSecond(bareTrip));
        dBus = std::max(dBus, RoundTripsPerSecond(busTrip));
    }

    std::printf("bare PostMessage round trip   %10.0f /s  %8.2f us\n", dBare, 1e6 / dBare);
    std::printf("posted command + answer       %10.0f /s  %8.2f us\n", dBus, 1e6 / dBus);
    // Time is 1/rate, so the rate ratio bare/bus is bus time over bare time: 100000/s bare against
    // 40000/s bus gives 2.50.
    std::printf("bus time / bare time          %10.2f  (goal: within 2x)\n", dBare / dBus);

    DestroyWindow(g_hBareClient);
    // The server's message loop ends on WM_QUIT, and the thread handle is closed only after the
    // thread has finished.
    PostThreadMessageA(start.dwThreadID, WM_QUIT, 0, 0);
    WaitForSingleObject(hServer, INFINITE);
    CloseHandle(hServer);
    CloseHandle(start.hReady);
    return 0;
}
