#include "CRUVOTimerWnd.h"

#include <cstring>

#include "oxruvo/bus/BusSupport_win.h"

namespace {

// Sent by a thread that destroys a timer window it does not own: the window's
// thread ends the window while the destroying thread waits.
constexpr UINT WM_RVTIMERWNDEND = WM_RVSENDEXECUTE + 1;
constexpr UINT kEndWaitMilliseconds = 5000;

// Names longer than the slot's field are cut the same way when stored and when
// looked up, so a long name still finds its own timer.
void CopyTimerName(char (&szOut)[CRUVOTimerWnd::TIMER_NAME_SIZE], const char* pszName)
{
    std::memset(szOut, 0, sizeof(szOut));
    if (pszName)
        std::strncpy(szOut, pszName, sizeof(szOut) - 1);
}

}  // namespace

CRUVOTimerWnd::CRUVOTimerWnd() : m_hWnd(nullptr), m_pRunFrame(nullptr)
{
    for (int i = 0; i < TIMER_SLOT_COUNT; ++i)
        ClearSlot(i);
}

CRUVOTimerWnd::~CRUVOTimerWnd()
{
    const HWND hWnd = m_hWnd;
    if (!hWnd || GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId() || !IsWindow(hWnd)) {
        EndOnOwnThread();
        return;
    }
    // Only the window's thread can end the window, and that thread may be in
    // the middle of one of its messages: it ends it between two of them.
    DWORD_PTR dwResult = 0;
    if (SendMessageTimeoutA(hWnd, WM_RVTIMERWNDEND, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, kEndWaitMilliseconds,
                            &dwResult))
        return;
    // The thread does not answer: cut the window off from this object; its
    // timers find nothing to run, and it closes when its thread looks again.
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

void CRUVOTimerWnd::EndOnOwnThread()
{
    for (CRunFrame* pFrame = m_pRunFrame; pFrame; pFrame = pFrame->pOuter)
        pFrame->bAlive = false;
    m_pRunFrame = nullptr;
    DestroyWindow();
}

HWND CRUVOTimerWnd::Create(HWND hWndParent)
{
    static const ATOM atom = ruvo::RegisterWindowClass(ruvo::kTimerWndClass, &CRUVOTimerWnd::WindowProc);
    if (!atom || m_hWnd)
        return nullptr;
    const DWORD dwStyle = (hWndParent && hWndParent != HWND_MESSAGE) ? WS_CHILD : 0;
    return CreateWindowExA(0, ruvo::kTimerWndClass, "RUVOTimer", dwStyle, 0, 0, 0, 0, hWndParent, nullptr,
                           ruvo::ModuleInstance(), this);
}

BOOL CRUVOTimerWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

LRESULT CALLBACK CRUVOTimerWnd::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE) {
        auto* pCreate = reinterpret_cast<LPCREATESTRUCTA>(lParam);
        auto* pThis = static_cast<CRUVOTimerWnd*>(pCreate->lpCreateParams);
        pThis->m_hWnd = hWnd;
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    }
    CRUVOTimerWnd* pThis = reinterpret_cast<CRUVOTimerWnd*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (!pThis) {
        // A window whose object is gone: nothing left to run.
        if (uMsg == WM_TIMER)
            KillTimer(hWnd, wParam);
        else if (uMsg == WM_RVTIMERWNDEND)
            ::DestroyWindow(hWnd);
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    switch (uMsg) {
    case WM_CREATE:
        return pThis->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_TIMER:
        pThis->OnTimer(static_cast<UINT>(wParam));
        break;
    case WM_RVSENDEXECUTE:
        return pThis->OnSendExecute(wParam, lParam);
    case WM_RVTIMERWNDEND:
        pThis->EndOnOwnThread();
        return 0;
    case WM_NCDESTROY:
        // Pending timers die with the window and never fire; their slots are free.
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        pThis->m_hWnd = nullptr;
        for (int i = 0; i < TIMER_SLOT_COUNT; ++i)
            pThis->ClearSlot(i);
        break;
    default:
        break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

int CRUVOTimerWnd::OnCreate(LPCREATESTRUCT lpCreateStruct)
{
    if (DefWindowProcA(m_hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpCreateStruct)) == -1)
        return -1;
    SetHandlerName("RUVOTimer");
    return 0;
}

void CRUVOTimerWnd::ClearSlot(int nIndex)
{
    TIMER_SLOT& slot = m_arTimerSlot[nIndex];
    slot.bInUse = 0;
    slot.nTimerID = 0;
    slot.nDelay = 0;
    std::memset(slot.szTimerName, 0, sizeof(slot.szTimerName));
    slot.recStored.Reset();
    m_arbFired[nIndex] = false;
}

int CRUVOTimerWnd::FindSlot(const char* pszTimerName) const
{
    char szName[TIMER_NAME_SIZE];
    CopyTimerName(szName, pszTimerName);
    for (int i = 0; i < TIMER_SLOT_COUNT; ++i) {
        if (m_arTimerSlot[i].bInUse && ruvo::EqualNoCase(m_arTimerSlot[i].szTimerName, szName))
            return i;
    }
    return -1;
}

int CRUVOTimerWnd::OnExecute(CRUVOParser* pParser)
{
    if (!pParser)
        return 1;
    const char* pszCommand = pParser->GetCommand();
    if (ruvo::EqualNoCase(pszCommand, "SetTimer")) {
        if (!m_hWnd)
            return 1;  // no window, no timer: ignored like a full table
        int nIndex = 0;
        while (nIndex < TIMER_SLOT_COUNT && m_arTimerSlot[nIndex].bInUse)
            ++nIndex;
        if (nIndex == TIMER_SLOT_COUNT)
            return 1;  // a full table ignores the request
        TIMER_SLOT& slot = m_arTimerSlot[nIndex];
        slot.bInUse = 1;
        slot.nTimerID = TIMER_ID_BASE + nIndex;
        CopyTimerName(slot.szTimerName, pParser->GetString("TIMERID"));
        slot.nDelay = pParser->GetInt("DELAY");
        int nLength = 0;
        const char* pPacket = pParser->GetData("RUVO", nLength);
        slot.recStored.SetPacketData(pPacket, nLength);
        m_arbFired[nIndex] = false;
        ::SetTimer(m_hWnd, slot.nTimerID, static_cast<UINT>(slot.nDelay), nullptr);
        return 1;
    }
    if (ruvo::EqualNoCase(pszCommand, "DelTimer")) {
        const int nIndex = FindSlot(pParser->GetString("TIMERID"));
        if (nIndex < 0)
            return 0;
        m_arTimerSlot[nIndex].bInUse = 0;
        ::KillTimer(m_hWnd, m_arTimerSlot[nIndex].nTimerID);
        ClearSlot(nIndex);
        return 1;
    }
    if (ruvo::EqualNoCase(pszCommand, "IsTimerValid"))
        return FindSlot(pParser->GetString("TIMERID")) >= 0 ? 1 : 0;
    return 1;
}

void CRUVOTimerWnd::OnTimer(UINT nIDEvent)
{
    const int nIndex = static_cast<int>(nIDEvent) - TIMER_ID_BASE;
    if (nIndex < 0 || nIndex >= TIMER_SLOT_COUNT)
        return;
    ::KillTimer(m_hWnd, nIDEvent);
    // The slot stays in use until the posted message runs it.
    m_arbFired[nIndex] = m_arTimerSlot[nIndex].bInUse != 0;
    PostMessageA(m_hWnd, WM_RVSENDEXECUTE, static_cast<WPARAM>(nIndex), 0);
}

LRESULT CRUVOTimerWnd::OnSendExecute(WPARAM wParam, LPARAM)
{
    const int nIndex = static_cast<int>(wParam);
    // A slot deleted (or deleted and reused) after its timer fired is not run.
    if (nIndex < 0 || nIndex >= TIMER_SLOT_COUNT || !m_arTimerSlot[nIndex].bInUse || !m_arbFired[nIndex])
        return 1;
    // Run a private copy: the receiver may delete or refill this slot meanwhile,
    // or end this object.
    CRUVOParser record(m_arTimerSlot[nIndex].recStored);
    CRunFrame frame{true, m_pRunFrame};
    m_pRunFrame = &frame;
    Execute(&record);
    if (!frame.bAlive)
        return 1;
    m_pRunFrame = frame.pOuter;
    if (m_arbFired[nIndex])
        ClearSlot(nIndex);
    return 1;
}
