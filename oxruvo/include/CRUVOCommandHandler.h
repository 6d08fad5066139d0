// CRUVOCommandHandler: the base of every receiver on the command bus.
//
// Handlers register names in a process-wide registry. A record reaches a name
// synchronously (Execute), posted to the thread that owns the handler
// (PostExecute) or once after a delay (TimerExecute). Posted and delayed
// records travel through one hidden dispatch window per thread, so the owning
// thread must run a message loop.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRUVOParser.h"
#include "OxRUVODefs.h"

// Private messages of the dispatch window; the numbers are fixed.
constexpr UINT WM_RVPOSTEXECUTE = 0x7D19;       // lParam: owned record copy
constexpr UINT WM_RVTIMEREXECUTE = 0x7D1A;      // wParam: delay ms, lParam: owned record copy
constexpr UINT WM_RVKILLTIMEREXECUTE = 0x7D1B;  // lParam: owned timer name copy

class OXRUVO_API CRUVOCommandHandler {
public:
    class CEmbedWnd;

    struct OBSERVER_INFO {
        std::string strCommand;
        std::vector<std::string> arObserverName;
    };

    enum { MAX_EMBED_WND = 256 };

    CRUVOCommandHandler();
    virtual ~CRUVOCommandHandler();
    CRUVOCommandHandler(const CRUVOCommandHandler&) = delete;
    CRUVOCommandHandler& operator=(const CRUVOCommandHandler&) = delete;

    virtual int OnExecute(CRUVOParser* pParser);

    void SetHandlerName(const char* pszName);
    void DelHandlerName(const char* pszName);
    std::string GetHandlerName(int nIndex);

    int Execute(CRUVOParser* pParser);
    CRUVOParser Execute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1 = nullptr,
                        const char* pszValue1 = nullptr, const char* pszName2 = nullptr,
                        const char* pszValue2 = nullptr);
    int PostExecute(CRUVOParser* pParser);
    int PostExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1 = nullptr,
                    const char* pszValue1 = nullptr, const char* pszName2 = nullptr, const char* pszValue2 = nullptr);
    void TimerExecute(CRUVOParser* pParser, int nDelay, const char* pszTimerName);
    void TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, int nDelay,
                      const char* pszTimerName);
    void TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1,
                      const char* pszValue1, int nDelay, const char* pszTimerName);
    void TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1,
                      const char* pszValue1, const char* pszName2, const char* pszValue2, int nDelay,
                      const char* pszTimerName);
    bool KillTimerExecute(const char* pszTimerName);

    // Observers
    void AddObserver(const char* pszCommand);
    void DelObserver(const char* pszCommand);

    static int RVExecute(CRUVOParser* pParser);
    static CRUVOParser RVExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                 const char* pszName1 = nullptr, const char* pszValue1 = nullptr,
                                 const char* pszName2 = nullptr, const char* pszValue2 = nullptr);
    static int RVPostExecute(CRUVOParser* pParser);
    static int RVPostExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                             const char* pszName1 = nullptr, const char* pszValue1 = nullptr,
                             const char* pszName2 = nullptr, const char* pszValue2 = nullptr);
    static void RVTimerExecute(CRUVOParser* pParser, int nDelay, const char* pszTimerName);
    static void RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, int nDelay,
                               const char* pszTimerName);
    static void RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1,
                               const char* pszValue1, int nDelay, const char* pszTimerName);
    static void RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1,
                               const char* pszValue1, const char* pszName2, const char* pszValue2, int nDelay,
                               const char* pszTimerName);
    static bool RVKillTimerExecute(const char* pszTimerName);
    static bool RVValidHandler(const char* pszName);
    static std::string VtoS(int nValue);

    // Observers (static side)
    static void NotifyObserver(CRUVOParser* pParser);
    static void NotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1,
                               const char* pszName2, const char* pszValue2);
    static void TimerNotifyObserver(CRUVOParser* pParser, int nDelay, const char* pszTimerName);
    static void TimerNotifyObserver(const char* pszCommand, int nDelay, const char* pszTimerName);
    static void TimerNotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1, int nDelay,
                                    const char* pszTimerName);
    static void TimerNotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1,
                                    const char* pszName2, const char* pszValue2, int nDelay, const char* pszTimerName);
    static bool KillTimerNotifyObserver(const char* pszTimerName);

    // Global values
    static void SetGlobalString(const char* pszName, const char* pszValue);
    static void SetGlobalDWORD(const char* pszName, DWORD dwValue);
    static void SetGlobalInt(const char* pszName, int nValue);
    // Points into the global table: good until this same value is changed or
    // removed (other values may come and go meanwhile). Where another thread
    // may change it, read it with GetGlobalStringCopy instead.
    static const char* GetGlobalString(const char* pszName);
    // The value copied out under the table's lock; empty when there is none.
    static std::string GetGlobalStringCopy(const char* pszName);
    static DWORD GetGlobalDWORD(const char* pszName);
    static int GetGlobalInt(const char* pszName);

    static std::unordered_map<std::string, CRUVOCommandHandler*> s_HandlerObject;
    static DWORD s_dwHandlerCount;
    static CEmbedWnd* m_arpEmbedWnd[MAX_EMBED_WND];
    static int m_ardwEmbedWndCount[MAX_EMBED_WND];
    static std::unordered_map<DWORD, int> m_ThreadToEmbedWndIndex;
    static std::unordered_map<std::string, OBSERVER_INFO*> s_mapCommandToObserverInfo;
    static std::vector<OBSERVER_INFO*> s_arpObserverInfo;
    static CRITICAL_SECTION s_crObSection;
    static CRUVOParser s_rvGlobalInfo;

protected:
    DWORD m_dwThreadID;
    CEmbedWnd* m_pEmbedWnd;
    int m_nEmbedWndIndex;
    std::vector<std::string> m_arHandlerName;

private:
    static void _PostToTarget(std::unique_ptr<CRUVOParser> pCopy, UINT uMsg, WPARAM wParam);
};
