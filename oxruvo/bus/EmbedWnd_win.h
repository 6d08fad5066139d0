// The hidden dispatch window of one thread: runs posted records and owns the
// thread's pending delayed records and their system timers.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "CRUVOCommandHandler.h"

class CRUVOCommandHandler::CEmbedWnd {
public:
    enum : WORD { FIRST_TIMER_ID = 10000, LAST_TIMER_ID = 60000 };

    CEmbedWnd();
    // Destroys the window on its own thread; pending delayed records are dropped unrun.
    ~CEmbedWnd();
    CEmbedWnd(const CEmbedWnd&) = delete;
    CEmbedWnd& operator=(const CEmbedWnd&) = delete;

    // Ends a window whose last handler is gone, from any thread. Its own
    // thread may be inside the window right now, so from another thread the
    // window is closed there and frees itself; nothing runs in it after this.
    static void Close(CEmbedWnd* pWnd);

    bool Create();
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Reads the name table; the caller holds the bus lock.
    bool HasTimerName(const std::string& strName) const;

    WORD m_wNewTimerID;
    std::unordered_map<WORD, std::unique_ptr<CRUVOParser>> m_mapTimerIDToParser;
    std::unordered_map<std::string, WORD> m_mapTimerNameToID;

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    static void DropQueuedRecords(HWND hWnd);
    void OnPostExecute(LPARAM lParam);
    void OnTimerExecute(WPARAM wParam, LPARAM lParam);
    void OnKillTimerExecute(LPARAM lParam);
    void OnTimer(WPARAM wParam);
    WORD NewTimerID();
    bool IsClosing() const { return m_nOwner.load() == OWNED_BY_WINDOW; }

    HWND m_hWnd;
    // Who frees this object: its handlers (the usual case), or the window
    // itself once a foreign thread handed it over. GONE: the window was
    // destroyed before any handover, by its thread's end.
    enum { OWNED_BY_HANDLERS, OWNED_BY_WINDOW, WINDOW_GONE };
    std::atomic<int> m_nOwner;
};

namespace ruvo {
// The lock of the handler registry, the window slots and the timer-name tables.
SRWLOCK& BusLock();
}  // namespace ruvo
