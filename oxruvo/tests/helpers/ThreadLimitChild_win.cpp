// Fills every thread slot of the command bus with a thread that holds a live
// handler, then constructs a handler on one more thread. That construction must
// show its message box and end the process with exit code 0; reaching the end
// of main is a failure (exit code 3).
#include <windows.h>

#include <cstdio>
#include <vector>

#include "CRUVOCommandHandler.h"

namespace {

HANDLE g_hRelease = nullptr;

struct CThreadStart {
    HANDLE hReady;
};

DWORD WINAPI HoldHandler(void* pParam)
{
    CRUVOCommandHandler handler;
    SetEvent(static_cast<CThreadStart*>(pParam)->hReady);
    WaitForSingleObject(g_hRelease, INFINITE);
    return 0;
}

DWORD WINAPI OneTooMany(void*)
{
    CRUVOCommandHandler handler;  // ends the process
    return 0;
}

}  // namespace

int main()
{
    g_hRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> arThreads;
    CThreadStart start{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    for (int i = 0; i < CRUVOCommandHandler::MAX_EMBED_WND; ++i) {
        HANDLE hThread = CreateThread(nullptr, 64 * 1024, HoldHandler, &start, 0, nullptr);
        if (!hThread)
            return 2;
        WaitForSingleObject(start.hReady, INFINITE);
        arThreads.push_back(hThread);
    }
    std::printf("slots full\n");
    std::fflush(stdout);

    HANDLE hLast = CreateThread(nullptr, 0, OneTooMany, nullptr, 0, nullptr);
    WaitForSingleObject(hLast, INFINITE);

    SetEvent(g_hRelease);
    WaitForMultipleObjects(1, &arThreads[0], TRUE, INFINITE);
    std::printf("the extra thread survived\n");
    return 3;
}
