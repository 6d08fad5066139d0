#include "meltic/TimeLimit_win.h"

#include "common/win/UniqueAny.h"

#include <memory>

namespace {

DWORD WINAPI RunWork(LPVOID parameter)
{
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

}  // namespace

bool RunWithTimeLimit(std::function<void()> work, std::uint32_t timeLimitMs)
{
    // The thread owns the work, so a thread that outlives this call still has it.
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    const common::UniqueHandle thread(CreateThread(nullptr, 0, RunWork, owned.get(), 0, nullptr));
    if (!thread) {
        (*owned)();
        return true;
    }
    owned.release();
    return WaitForSingleObject(thread.get(), timeLimitMs) == WAIT_OBJECT_0;
}
