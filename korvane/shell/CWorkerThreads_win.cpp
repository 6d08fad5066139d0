#include "CWorkerThreads.h"
#include <windows.h>
#include <process.h>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}
std::vector<HANDLE>& Running()
{
    static std::vector<HANDLE> handles;
    return handles;
}

unsigned __stdcall Run(void* p)
{
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(p));
    (*job)();
    return 0;
}

// Forgets the handles of workers that have ended.
void Prune()
{
    auto& v = Running();
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](HANDLE h) {
                               if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
                               CloseHandle(h);
                               return true;
                           }),
            v.end());
}
}  // namespace

bool CWorkerThreads::Start(std::function<void()> job)
{
    auto block = std::make_unique<std::function<void()>>(std::move(job));
    std::lock_guard<std::mutex> guard(Lock());
    Prune();
    uintptr_t h = _beginthreadex(nullptr, 0, Run, block.get(), CREATE_SUSPENDED, nullptr);
    if (!h) return false;
    block.release();  // the worker owns it now
    Running().push_back(reinterpret_cast<HANDLE>(h));
    ResumeThread(reinterpret_cast<HANDLE>(h));
    return true;
}

bool CWorkerThreads::WaitAll(unsigned long timeoutMs)
{
    std::vector<HANDLE> handles;
    {
        std::lock_guard<std::mutex> guard(Lock());
        Prune();
        handles = Running();
    }
    const DWORD deadline = GetTickCount() + timeoutMs;
    for (HANDLE h : handles) {
        DWORD left = deadline - GetTickCount();
        if (int(left) < 0) left = 0;
        if (WaitForSingleObject(h, left) != WAIT_OBJECT_0) return false;
    }
    return true;
}
