#include "oxruvo/bus/EmbedWnd_win.h"

#include "common/win/LockGuards.h"
#include "oxruvo/bus/BusSupport_win.h"

namespace {

const char kEmbedWndName[] = "RUVOCommandHandler Embeded Window";
const char kTimerNameItem[] = "#TIMERNAME#";
const char kNotifyObserverItem[] = "#NOTIFYOBSERVER#";

}  // namespace

namespace ruvo {

SRWLOCK& BusLock()
{
    static SRWLOCK lock = SRWLOCK_INIT;
    return lock;
}

}  // namespace ruvo

CRUVOCommandHandler::CEmbedWnd::CEmbedWnd()
    : m_wNewTimerID(FIRST_TIMER_ID), m_hWnd(nullptr), m_nOwner(OWNED_BY_HANDLERS)
{
}

CRUVOCommandHandler::CEmbedWnd::~CEmbedWnd()
{
    if (!m_hWnd)
        return;
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
}

void CRUVOCommandHandler::CEmbedWnd::Close(CEmbedWnd* pWnd)
{
    if (!pWnd)
        return;
    const HWND hWnd = pWnd->m_hWnd;
    if (!hWnd || !IsWindow(hWnd) || GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId()) {
        delete pWnd;
        return;
    }
    // A window can only be destroyed by its own thread. Closing it there ends
    // its timers, frees whatever is still queued for it, and at its very end
    // frees this object. If the thread ended first, so did the window.
    if (pWnd->m_nOwner.exchange(OWNED_BY_WINDOW) == WINDOW_GONE) {
        delete pWnd;
        return;
    }
    // Should the post fail, the object stays: freeing it under a thread that
    // may be using it would be worse than keeping a few bytes.
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

bool CRUVOCommandHandler::CEmbedWnd::Create()
{
    static const ATOM atom = ruvo::RegisterWindowClass(ruvo::kEmbedWndClass, &CEmbedWnd::WindowProc);
    if (!atom)
        return false;
    // A message-only window: never shown, never reached by broadcasts, but it
    // gets posted messages and timers on the creating thread.
    m_hWnd =
        CreateWindowExA(0, ruvo::kEmbedWndClass, kEmbedWndName, WS_CHILD, 0, 0, 0, 0, HWND_MESSAGE,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(0xFFFFFFFF)), ruvo::ModuleInstance(), nullptr);
    if (!m_hWnd)
        return false;
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

bool CRUVOCommandHandler::CEmbedWnd::HasTimerName(const std::string& strName) const
{
    return m_mapTimerNameToID.count(strName) != 0;
}

LRESULT CALLBACK CRUVOCommandHandler::CEmbedWnd::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CEmbedWnd* pWindow = reinterpret_cast<CEmbedWnd*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (uMsg == WM_NCDESTROY && pWindow) {
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        if (pWindow->m_nOwner.exchange(WINDOW_GONE) == OWNED_BY_WINDOW) {
            pWindow->m_hWnd = nullptr;
            delete pWindow;
        }
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    // A window on its way out runs nothing more.
    CEmbedWnd* pThis = (pWindow && !pWindow->IsClosing()) ? pWindow : nullptr;
    switch (uMsg) {
    case WM_RVPOSTEXECUTE:
        if (pThis)
            pThis->OnPostExecute(lParam);
        else
            delete reinterpret_cast<CRUVOParser*>(lParam);
        return 0;
    case WM_RVTIMEREXECUTE:
        if (pThis)
            pThis->OnTimerExecute(wParam, lParam);
        else
            delete reinterpret_cast<CRUVOParser*>(lParam);
        return 0;
    case WM_RVKILLTIMEREXECUTE:
        if (pThis)
            pThis->OnKillTimerExecute(lParam);
        else
            delete reinterpret_cast<std::string*>(lParam);
        return 0;
    case WM_TIMER:
        if (pThis)
            pThis->OnTimer(wParam);
        else
            KillTimer(hWnd, wParam);
        return 0;
    case WM_DESTROY:
        DropQueuedRecords(hWnd);
        break;
    default:
        break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Records still queued for a window that goes away are owned by their messages.
void CRUVOCommandHandler::CEmbedWnd::DropQueuedRecords(HWND hWnd)
{
    MSG msg;
    while (PeekMessageA(&msg, hWnd, WM_RVPOSTEXECUTE, WM_RVKILLTIMEREXECUTE, PM_REMOVE)) {
        if (msg.message == WM_RVKILLTIMEREXECUTE)
            delete reinterpret_cast<std::string*>(msg.lParam);
        else
            delete reinterpret_cast<CRUVOParser*>(msg.lParam);
    }
}

void CRUVOCommandHandler::CEmbedWnd::OnPostExecute(LPARAM lParam)
{
    std::unique_ptr<CRUVOParser> pRecord(reinterpret_cast<CRUVOParser*>(lParam));
    if (pRecord)
        RVExecute(pRecord.get());
}

WORD CRUVOCommandHandler::CEmbedWnd::NewTimerID()
{
    if (m_wNewTimerID < FIRST_TIMER_ID || m_wNewTimerID >= LAST_TIMER_ID - 1)
        m_wNewTimerID = FIRST_TIMER_ID;
    for (int nProbe = 0; nProbe < 50000 && m_mapTimerIDToParser.count(m_wNewTimerID); ++nProbe)
        ++m_wNewTimerID;
    return m_wNewTimerID++;
}

void CRUVOCommandHandler::CEmbedWnd::OnTimerExecute(WPARAM wParam, LPARAM lParam)
{
    std::unique_ptr<CRUVOParser> pRecord(reinterpret_cast<CRUVOParser*>(lParam));
    if (!pRecord)
        return;
    int nDelay = static_cast<int>(wParam);
    if (nDelay < 1)
        nDelay = 1;
    const std::string strName = pRecord->GetString(kTimerNameItem);

    WORD wID = 0;
    {
        common::SrwExclusiveGuard guard(ruvo::BusLock());
        auto named = strName.empty() ? m_mapTimerNameToID.end() : m_mapTimerNameToID.find(strName);
        if (named != m_mapTimerNameToID.end()) {
            // Same name: the new record replaces the pending one and its delay starts again.
            wID = named->second;
        } else {
            wID = NewTimerID();
            if (!strName.empty())
                m_mapTimerNameToID[strName] = wID;
        }
        m_mapTimerIDToParser[wID] = std::move(pRecord);
    }
    SetTimer(m_hWnd, wID, static_cast<UINT>(nDelay), nullptr);
}

void CRUVOCommandHandler::CEmbedWnd::OnKillTimerExecute(LPARAM lParam)
{
    std::unique_ptr<std::string> pName(reinterpret_cast<std::string*>(lParam));
    if (!pName)
        return;
    std::unique_ptr<CRUVOParser> pCancelled;
    {
        common::SrwExclusiveGuard guard(ruvo::BusLock());
        auto named = m_mapTimerNameToID.find(*pName);
        if (named == m_mapTimerNameToID.end())
            return;  // already fired
        const WORD wID = named->second;
        m_mapTimerNameToID.erase(named);
        auto pending = m_mapTimerIDToParser.find(wID);
        if (pending != m_mapTimerIDToParser.end()) {
            pCancelled = std::move(pending->second);
            m_mapTimerIDToParser.erase(pending);
        }
        KillTimer(m_hWnd, wID);
    }
}

void CRUVOCommandHandler::CEmbedWnd::OnTimer(WPARAM wParam)
{
    KillTimer(m_hWnd, wParam);
    if (wParam < FIRST_TIMER_ID || wParam > LAST_TIMER_ID)
        return;
    const WORD wID = static_cast<WORD>(wParam);
    std::unique_ptr<CRUVOParser> pRecord;
    {
        common::SrwExclusiveGuard guard(ruvo::BusLock());
        auto pending = m_mapTimerIDToParser.find(wID);
        if (pending == m_mapTimerIDToParser.end())
            return;
        pRecord = std::move(pending->second);
        m_mapTimerIDToParser.erase(pending);
        const std::string strName = pRecord->GetString(kTimerNameItem);
        if (!strName.empty())
            m_mapTimerNameToID.erase(strName);
    }
    // Run without the lock: the receiver may send, post or arm further timers.
    if (pRecord->GetInt(kNotifyObserverItem) != 0)
        NotifyObserver(pRecord.get());
    else
        RVExecute(pRecord.get());
}
