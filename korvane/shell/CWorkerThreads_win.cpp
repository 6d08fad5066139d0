#include "korvane/shell/CWorkerThreads_win.h"
#include <windows.h>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <process.h>
#include <vector>
#include "common/win/UniqueAny.h"

namespace {
// Shared so that WaitAll can wait outside the lock while Start prunes ended
// workers: a handle is closed only when nobody waits on it any more.
using WorkerHandle = std::shared_ptr<const common::UniqueHandle>;

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}
std::vector<WorkerHandle>& Running()
{
    static std::vector<WorkerHandle> handles;
    return handles;
}

unsigned __stdcall Run(void* p)
{
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(p));
    (*job)();
    return 0;
}

// Forgets the workers that have ended.
void Prune()
{
    auto& v = Running();
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const WorkerHandle& h) { return WaitForSingleObject(h->get(), 0) == WAIT_OBJECT_0; }),
            v.end());
}
}  // namespace

bool CWorkerThreads::Start(std::function<void()> job, const std::function<void()>& beforeRun)
{
    WorkerHandle thread;
    try {
        auto block = std::make_unique<std::function<void()>>(std::move(job));
        std::lock_guard<std::mutex> guard(Lock());
        Prune();
        // Everything that may throw comes before the thread exists.
        Running().reserve(Running().size() + 1);
        auto handle = std::make_shared<common::UniqueHandle>();
        handle->reset(
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Run, block.get(), CREATE_SUSPENDED, nullptr)));
        if (!*handle)
            return false;
        block.release();  // the worker owns it now
        Running().push_back(handle);
        thread = handle;
    } catch (const std::bad_alloc&) {
        return false;  // memory short: the same answer as a thread that cannot start
    }
    if (beforeRun)
        beforeRun();
    ResumeThread(thread->get());
    return true;
}

bool CWorkerThreads::WaitAll(unsigned long timeoutMs)
{
    std::vector<WorkerHandle> handles;
    {
        std::lock_guard<std::mutex> guard(Lock());
        Prune();
        handles = Running();
    }
    const DWORD deadline = GetTickCount() + timeoutMs;
    for (const WorkerHandle& h : handles) {
        DWORD left = deadline - GetTickCount();
        if (int(left) < 0)
            left = 0;
        if (WaitForSingleObject(h->get(), left) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}
