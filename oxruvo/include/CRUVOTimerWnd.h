// CRUVOTimerWnd: a window that runs stored records later, on request.
//
// Registered as "RUVOTimer" once its window exists; understands the commands
// "SetTimer" (items TIMERID, DELAY, RUVO), "DelTimer" and "IsTimerValid".
#pragma once

#include <windows.h>

#include "CRUVOCommandHandler.h"
#include "CRUVOParser.h"
#include "OxRUVODefs.h"

constexpr UINT WM_RVSENDEXECUTE = 0x7D2C;  // wParam: slot index

class OXRUVO_API CRUVOTimerWnd : public CRUVOCommandHandler {
public:
    enum { TIMER_SLOT_COUNT = 100, TIMER_ID_BASE = 1000, TIMER_NAME_SIZE = 64 };

    struct TIMER_SLOT {
        int bInUse;
        unsigned int nTimerID;
        int nDelay;
        char szTimerName[TIMER_NAME_SIZE];
        CRUVOParser recStored;
    };

    CRUVOTimerWnd();
    // On any thread: another thread's window is ended by its own thread while
    // this waits (up to 5 s), so no timer of it fires afterwards.
    virtual ~CRUVOTimerWnd();

    // Creates the hidden window on the calling thread (a message-only window by
    // default); null on failure.
    HWND Create(HWND hWndParent = HWND_MESSAGE);
    // On the window's thread. Pending timers end with the window.
    BOOL DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }

    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    virtual int OnExecute(CRUVOParser* pParser) override;
    void OnTimer(UINT nIDEvent);
    LRESULT OnSendExecute(WPARAM wParam, LPARAM lParam);

protected:
    // One stored record being run on the window's thread. Its receiver may end
    // this object; the run then stops without touching it again.
    struct CRunFrame {
        bool bAlive;
        CRunFrame* pOuter;
    };

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void ClearSlot(int nIndex);
    int FindSlot(const char* pszTimerName) const;
    void EndOnOwnThread();

    HWND m_hWnd;
    TIMER_SLOT m_arTimerSlot[TIMER_SLOT_COUNT];
    // Set when a slot's timer went off and its run is queued.
    bool m_arbFired[TIMER_SLOT_COUNT];
    CRunFrame* m_pRunFrame;
};
