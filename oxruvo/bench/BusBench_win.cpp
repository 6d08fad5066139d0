// A posted command from a worker thread to a handler thread and a posted answer
// back, against a bare PostMessage round trip between the same two threads.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "CRUVOCommandHandler.h"

namespace {

constexpr UINT WM_BARE_PING = WM_APP + 1;
constexpr UINT WM_BARE_PONG = WM_APP + 2;

// Runs on the handler thread; answers every "ping" with a posted "pong".
class CServer : public CRUVOCommandHandler
{
public:
    int OnExecute(CRUVOParser* pParser) override
    {
        CRUVOParser answer(pParser->GetNameTo(), pParser->GetNameFrom(), "pong");
        answer.SetInt("seq", pParser->GetInt("seq"));
        PostExecute(&answer);
        return 1;
    }
};

// Runs on the worker thread; counts the answers.
class CClient : public CRUVOCommandHandler
{
public:
    int OnExecute(CRUVOParser*) override
    {
        ++m_nAnswers;
        return 1;
    }
    int m_nAnswers = 0;
};

struct CServerThread
{
    HANDLE hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD dwThreadID = 0;
};

DWORD WINAPI ServerMain(void* pParam)
{
    auto* pStart = static_cast<CServerThread*>(pParam);
    CServer server;
    server.SetHandlerName("benchserver");
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue before anyone posts
    SetEvent(pStart->hReady);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_BARE_PING && !msg.hwnd)
            PostThreadMessageA(static_cast<DWORD>(msg.wParam), WM_BARE_PONG, 0, 0);
        else
            DispatchMessageA(&msg);
    }
    return 0;
}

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
    } while (now - start < std::chrono::milliseconds(1500));
    return static_cast<double>(nTrips) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main()
{
    CServerThread start;
    HANDLE hServer = CreateThread(nullptr, 0, ServerMain, &start, 0, &start.dwThreadID);
    WaitForSingleObject(start.hReady, INFINITE);

    CClient client;
    client.SetHandlerName("benchclient");
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);

    const double dBare = RoundTripsPerSecond([&] {
        PostThreadMessageA(start.dwThreadID, WM_BARE_PING, GetCurrentThreadId(), 0);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_BARE_PONG)
                break;
            DispatchMessageA(&msg);
        }
    });

    int nSeq = 0;
    const double dBus = RoundTripsPerSecond([&] {
        const int nWanted = client.m_nAnswers + 1;
        CRUVOParser ping("benchclient", "benchserver", "ping");
        ping.SetInt("seq", ++nSeq);
        client.PostExecute(&ping);
        while (client.m_nAnswers < nWanted && GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
    });

    std::printf("bare PostMessage round trip   %10.0f /s  %8.2f us\n", dBare, 1e6 / dBare);
    std::printf("posted command + answer       %10.0f /s  %8.2f us\n", dBus, 1e6 / dBus);
    std::printf("bus time / bare time          %10.2f  (goal: within 2x)\n", dBare / dBus);

    PostThreadMessageA(start.dwThreadID, WM_QUIT, 0, 0);
    WaitForSingleObject(hServer, INFINITE);
    CloseHandle(hServer);
    CloseHandle(start.hReady);
    return 0;
}
