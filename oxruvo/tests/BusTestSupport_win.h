// Test support for the bus: threads that run message loops, and a handler that
// records what reaches it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CRUVOCommandHandler.h"
#include "common/win/UniqueAny.h"

namespace bustest {

// A thread with a message loop; Run executes code on it and waits for it.
class CLoopThread {
public:
    CLoopThread()
    {
        m_ready.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_thread.reset(CreateThread(nullptr, 0, &CLoopThread::Main, this, 0, &m_dwThreadID));
        WaitForSingleObject(m_ready.get(), INFINITE);
    }

    ~CLoopThread()
    {
        PostThreadMessageA(m_dwThreadID, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread.get(), 10000);
    }

    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    void Run(const std::function<void()>& fn)
    {
        const common::UniqueEvent done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        CTask task{fn, done.get()};
        PostThreadMessageA(m_dwThreadID, kRunMessage, 0, reinterpret_cast<LPARAM>(&task));
        WaitForSingleObject(done.get(), INFINITE);
    }

    // Waits until everything posted to this thread before the call has run.
    void Drain()
    {
        Run([] {});
    }

    DWORD Id() const { return m_dwThreadID; }

private:
    static constexpr UINT kRunMessage = WM_APP + 0x300;

    struct CTask {
        const std::function<void()>& fn;
        HANDLE hDone;
    };

    static DWORD WINAPI Main(void* pParam)
    {
        auto* pThis = static_cast<CLoopThread*>(pParam);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(pThis->m_ready.get());
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && msg.message == kRunMessage) {
                auto* pTask = reinterpret_cast<CTask*>(msg.lParam);
                pTask->fn();
                SetEvent(pTask->hDone);
                continue;
            }
            DispatchMessageA(&msg);
        }
        return 0;
    }

    common::UniqueEvent m_ready;
    common::UniqueHandle m_thread;
    DWORD m_dwThreadID = 0;
};

// What one handler received.
struct CReceipt {
    CRUVOParser record;
    DWORD dwThreadID;
    DWORD dwTick;
};

class CRecorder : public CRUVOCommandHandler {
public:
    explicit CRecorder(const char* pszName = nullptr, int nResult = 1) : m_nResult(nResult)
    {
        if (pszName)
            SetHandlerName(pszName);
    }

    int OnExecute(CRUVOParser* pParser) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arReceipt.push_back({*pParser, GetCurrentThreadId(), GetTickCount()});
        }
        if (m_onExecute)
            m_onExecute(pParser);
        SetEvent(m_arrived.get());
        return m_nResult;
    }

    // Waits until at least n records arrived or the time is up.
    bool WaitFor(std::size_t n, DWORD dwTimeout = 5000)
    {
        const DWORD dwStart = GetTickCount();
        while (Count() < n) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout)
                return false;
            WaitForSingleObject(m_arrived.get(), dwTimeout - dwElapsed);
        }
        return true;
    }

    // Waits until a record with this command arrived or the time is up. A
    // command armed to arrive after everything that must not happen is how
    // tests see that it did not.
    bool WaitForCommand(const char* pszCommand, DWORD dwTimeout = 5000)
    {
        const DWORD dwStart = GetTickCount();
        while (!HasCommand(pszCommand)) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwTimeout)
                return false;
            WaitForSingleObject(m_arrived.get(), dwTimeout - dwElapsed);
        }
        return true;
    }

    bool HasCommand(const char* pszCommand)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const CReceipt& receipt : m_arReceipt) {
            if (std::string(receipt.record.GetCommand()) == pszCommand)
                return true;
        }
        return false;
    }

    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arReceipt.size();
    }

    CReceipt At(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arReceipt.at(i);
    }

    int m_nResult;
    std::function<void(CRUVOParser*)> m_onExecute;

private:
    std::mutex m_mutex;
    std::vector<CReceipt> m_arReceipt;
    common::UniqueEvent m_arrived{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
};

}  // namespace bustest
