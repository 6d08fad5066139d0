// The thread-per-connection engine's listen socket, thread starts and thread
// set: the parts that let DestroySocket join every thread it started and keep
// accept off a closed socket.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <iterator>
#include <list>
#include <utility>

#include "common/net/SocketHelpers.h"
#include "common/win/LockGuards.h"
#include "common/win/UniqueAny.h"

namespace ruvo {

// Every engine thread may serve a connection and runs the subclass's
// callbacks; 128 KiB leaves them room while 1999 such threads stay within a
// 32-bit address space.
constexpr SIZE_T kThreadStackReserve = 128 * 1024;

using CSharedLock = common::SrwSharedGuard;
using CExclusiveLock = common::SrwExclusiveGuard;

// Closed even when a lingering close would refuse to (non-blocking socket with
// unsent bytes), so no handle is left behind.
using EngineSocket = common::UniqueAny<SOCKET, &net::CloseSocketAlways, INVALID_SOCKET>;

inline common::UniqueEvent NewManualEvent(bool bSignalled)
{
    return common::UniqueEvent(CreateEventA(nullptr, TRUE, bSignalled ? TRUE : FALSE, nullptr));
}

// What one ListenStart started: the listen socket shared by the listen
// thread and its sub-listen threads. accept runs under the shared lock and
// Stop closes the socket under the exclusive one, so no accept ever runs
// on a handle that has been closed and reused.
struct CListenRun {
    SRWLOCK lock = SRWLOCK_INIT;
    // The accepting threads take turns: one waits on the socket, the others
    // wait for their turn, so a new client wakes one thread, not all.
    SRWLOCK turn = SRWLOCK_INIT;
    EngineSocket listenSock;
    bool bStopped = false;

    // False (and the socket closed) when listening was stopped meanwhile.
    bool Publish(EngineSocket s)
    {
        CExclusiveLock guard(lock);
        if (bStopped)
            return false;
        listenSock = std::move(s);
        return true;
    }

    SOCKET Current()
    {
        CSharedLock guard(lock);
        return bStopped || !listenSock ? 0 : listenSock.get();
    }

    bool IsStopped()
    {
        CSharedLock guard(lock);
        return bStopped;
    }

    SOCKET Accept(sockaddr_in& remote, int& nError, bool& bEnded)
    {
        CSharedLock guard(lock);
        bEnded = bStopped || !listenSock;
        if (bEnded)
            return INVALID_SOCKET;
        int nSize = sizeof(remote);
        const SOCKET s = accept(listenSock.get(), reinterpret_cast<sockaddr*>(&remote), &nSize);
        nError = s == INVALID_SOCKET ? WSAGetLastError() : 0;
        return s;
    }

    void Stop()
    {
        EngineSocket closing;
        CExclusiveLock guard(lock);
        bStopped = true;
        closing = std::move(listenSock);
    }
};

// ConnectHost's side of a thread start. Shared with the thread, so
// neither touches a start event the other has already let go.
struct CStartTicket {
    enum {
        Waiting,
        Started,
        Abandoned,
    };
    common::UniqueEvent hStarted = NewManualEvent(false);
    std::atomic<int> nState{Waiting};

    bool TryStart()
    {
        int nExpected = Waiting;
        return nState.compare_exchange_strong(nExpected, Started) || nExpected == Started;
    }
    bool TryAbandon()
    {
        int nExpected = Waiting;
        return nState.compare_exchange_strong(nExpected, Abandoned);
    }
};

// Every thread the engine starts, so that DestroySocket can join them.
// A thread marks its entry finished as its last touch of the engine;
// finished entries are joined and closed when new threads start.
class CThreadSet {
public:
    struct CEntry {
        common::UniqueHandle hThread;
        DWORD dwThreadID = 0;
        std::atomic<bool> bFinished{false};
    };

    CEntry* Add()
    {
        CExclusiveLock guard(m_lock);
        m_entries.emplace_back();
        return &m_entries.back();
    }

    // Starts the thread of an added entry; the entry is dropped again
    // when it cannot start. phOwnHandle: a second handle for the caller.
    bool Launch(CEntry* pEntry, LPTHREAD_START_ROUTINE pfnEntry, void* pParam, DWORD* pdwThreadID,
                common::UniqueHandle* phOwnHandle)
    {
        DWORD dwThreadID = 0;
        common::UniqueHandle hThread(CreateThread(nullptr, kThreadStackReserve, pfnEntry, pParam,
                                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &dwThreadID));
        CExclusiveLock guard(m_lock);
        if (!hThread) {
            m_entries.remove_if([pEntry](const CEntry& entry) { return &entry == pEntry; });
            return false;
        }
        if (phOwnHandle)
            DuplicateHandle(GetCurrentProcess(), hThread.get(), GetCurrentProcess(), phOwnHandle->put(), SYNCHRONIZE,
                            FALSE, 0);
        if (pdwThreadID)
            *pdwThreadID = dwThreadID;
        pEntry->dwThreadID = dwThreadID;
        pEntry->hThread = std::move(hThread);
        return true;
    }

    void ReapFinished()
    {
        std::list<CEntry> done;
        {
            CExclusiveLock guard(m_lock);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                const auto next = std::next(it);
                if (it->hThread && it->bFinished)
                    done.splice(done.end(), m_entries, it);
                it = next;
            }
        }
        for (CEntry& entry : done)
            WaitForSingleObject(entry.hThread.get(), INFINITE);  // it is past its last step
    }

    // Waits for every thread but the calling one.
    void JoinAll()
    {
        const DWORD dwSelf = GetCurrentThreadId();
        for (;;) {
            std::list<CEntry> joinable;
            bool bStarting = false;
            {
                CExclusiveLock guard(m_lock);
                for (auto it = m_entries.begin(); it != m_entries.end();) {
                    const auto next = std::next(it);
                    if (!it->hThread)
                        bStarting = true;  // its handle is on the way
                    else if (it->dwThreadID != dwSelf)
                        joinable.splice(joinable.end(), m_entries, it);
                    it = next;
                }
            }
            for (CEntry& entry : joinable)
                WaitForSingleObject(entry.hThread.get(), INFINITE);
            if (joinable.empty() && !bStarting)
                return;
            if (joinable.empty())
                Sleep(1);
        }
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::list<CEntry> m_entries;  // stable addresses: threads hold theirs
};

}  // namespace ruvo
