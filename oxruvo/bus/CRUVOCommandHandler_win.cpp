/*
 * Keeps a process-wide directory of named command handlers and delivers CRUVOParser records to
 * them, either by calling OnExecute directly on the caller's thread or by posting a heap copy to a
 * per-thread dispatch window (CEmbedWnd) for posted and timed delivery. Each handler binds at
 * construction to its thread's window, and all handlers of one thread share one of MAX_EMBED_WND
 * slots, counted per slot and found through m_ThreadToEmbedWndIndex. The name map, slot tables and
 * counters are shared statics guarded by ruvo::BusLock(). Lookups happen under that lock, but the
 * shown dispatch paths call OnExecute only after releasing it, so a receiver may itself send
 * records or register names. Names are stored lowercase, a handler may hold several, and the first
 * one is its main name.
 */
#include "CRUVOCommandHandler.h"

#include <cstdio>
#include <memory>

#include "common/win/LockGuards.h"
#include "oxruvo/bus/BusSupport_win.h"
#include "oxruvo/bus/EmbedWnd_win.h"
#include "oxruvo/bus/RUVOText.h"

// Maps a lowercase name to its handler. Several names can map to one handler, while a name maps to
// at most one: the handler that registered it last. Read and written only under BusLock().
std::unordered_map<std::string, CRUVOCommandHandler*> CRUVOCommandHandler::s_HandlerObject;
// Number of live handlers, raised in the constructor and lowered in the destructor, both under the
// exclusive lock.
DWORD CRUVOCommandHandler::s_dwHandlerCount = 0;
// Dispatch windows by slot, where a null entry is a free slot. A window is stored here from the
// constructor's unique_ptr and handed to CEmbedWnd::Close by the last handler using the slot.
CRUVOCommandHandler::CEmbedWnd* CRUVOCommandHandler::m_arpEmbedWnd[MAX_EMBED_WND] = {};
// Live handlers using each slot's window. The slot is freed when this count drops to 0.
int CRUVOCommandHandler::m_ardwEmbedWndCount[MAX_EMBED_WND] = {};
// Thread id to slot index, so every handler built on one thread shares one window. The constructor
// adds an entry together with a count of 1, and the destructor erases it when that count returns
// to 0.
std::unordered_map<DWORD, int> CRUVOCommandHandler::m_ThreadToEmbedWndIndex;

namespace {

// Item name under which RVTimerExecute stores the timer name in the posted copy.
const char kTimerNameItem[] = "#TIMERNAME#";

// Lowers ASCII letters only. A null name gives an empty string.
std::string LowerName(const char* pszName)
{
    std::string strName(pszName ? pszName : "");
    for (char& ch : strName)
        ch = ruvo::LowerAscii(ch);
    return strName;
}

// The bus cannot work without its window; the process ends rather than lose
// commands silently.
[[noreturn]] void FailAndExit(const wchar_t* pszText)
{
    MessageBoxW(nullptr, pszText, L"\uC54C\uB9BC", MB_ICONINFORMATION);
    // Ends the whole process. Nothing after this call runs, not even the destructors of locals in
    // the callers.
    ExitProcess(0);
}

// The caller must hold BusLock(), shared or exclusive, and pass a name that is already lowercase.
// Returns null for an unknown name.
CRUVOCommandHandler* FindHandler(const std::string& strName)
{
    auto found = CRUVOCommandHandler::s_HandlerObject.find(strName);
    return found == CRUVOCommandHandler::s_HandlerObject.end() ? nullptr : found->second;
}

// The constructor lowercases the header. Each optional item is set only when its name is non-null,
// and a null or empty value leaves no item, because SetString removes it.
CRUVOParser BuildRecord(const char* pszFrom, const char* pszTo, const char* pszCommand, const char* pszName1,
                        const char* pszValue1, const char* pszName2, const char* pszValue2)
{
    CRUVOParser record(pszFrom, pszTo, pszCommand);
    if (pszName1)
        record.SetString(pszName1, pszValue1);
    if (pszName2)
        record.SetString(pszName2, pszValue2);
    return record;
}

// Broadcast: every handler once, through its main name. The set is taken under
// the lock; each handler is checked again right before its call, so one that an
// earlier receiver destroyed is skipped. bStopped reports a -1 answer.
int Broadcast(CRUVOParser* pRecord, bool& bStopped)
{
    // The entries are copied so that the map may change while receivers run without the lock.
    std::vector<std::pair<std::string, CRUVOCommandHandler*>> arTargets;
    {
        common::SrwSharedGuard guard(ruvo::BusLock());
        for (const auto& entry : CRUVOCommandHandler::s_HandlerObject)
            arTargets.push_back(entry);
    }
    bStopped = false;
    for (const auto& target : arTargets) {
        {
            common::SrwSharedGuard guard(ruvo::BusLock());
            if (FindHandler(target.first) != target.second)
                continue;
        }
        // A handler registered under several names appears once per name in the snapshot. Only the
        // entry for its main name (index 0) is called, so a handler named "ui" and "main" receives
        // a single call.
        if (!ruvo::EqualNoCase(target.first.c_str(), target.second->GetHandlerName(0).c_str()))
            continue;
        // Receivers run without the lock. The first one that returns -1 ends the broadcast, and
        // the handlers after it are not called.
        if (target.second->OnExecute(pRecord) == -1) {
            bStopped = true;
            return pRecord->GetReturnInt();
        }
    }
    // 0 whenever no receiver stopped the broadcast, including when no handlers exist.
    return 0;
}

}  // namespace

// ---- Life of a handler ----------------------------------------------------------

CRUVOCommandHandler::CRUVOCommandHandler()
    : m_dwThreadID(GetCurrentThreadId()), m_pEmbedWnd(nullptr), m_nEmbedWndIndex(-1)
{
    {
        // First pass: a thread that already owns a window joins it and only raises the counts.
        common::SrwExclusiveGuard guard(ruvo::BusLock());
        ++s_dwHandlerCount;
        auto known = m_ThreadToEmbedWndIndex.find(m_dwThreadID);
        if (known != m_ThreadToEmbedWndIndex.end()) {
            m_nEmbedWndIndex = known->second;
            m_pEmbedWnd = m_arpEmbedWnd[m_nEmbedWndIndex];
            ++m_ardwEmbedWndCount[m_nEmbedWndIndex];
            return;
        }
    }

    // Only this thread adds its own entry, so creating the window unlocked is safe.
    std::unique_ptr<CEmbedWnd> pWnd(new CEmbedWnd);
    // The window is created outside the lock. If creation fails, the process ends.
    if (!pWnd->Create())
        FailAndExit(L"RUVOCommand Handler \uC624\uB958\uAC00 \uBC1C\uC0DD\uB418\uC5C8\uC2B5\uB2C8\uB2E4.");

    common::SrwExclusiveGuard guard(ruvo::BusLock());
    // Takes the lowest free slot. When all MAX_EMBED_WND slots are taken, the process exits.
    for (int nSlot = 0; nSlot < MAX_EMBED_WND; ++nSlot) {
        if (m_arpEmbedWnd[nSlot])
            continue;
        m_arpEmbedWnd[nSlot] = pWnd.release();
        m_ardwEmbedWndCount[nSlot] = 1;
        m_ThreadToEmbedWndIndex[m_dwThreadID] = nSlot;
        m_nEmbedWndIndex = nSlot;
        m_pEmbedWnd = m_arpEmbedWnd[nSlot];
        return;
    }
    // Released by hand because FailAndExit never returns, so the guard's destructor would not run
    // and the lock would stay held while the message box is shown.
    ReleaseSRWLockExclusive(&ruvo::BusLock());
    FailAndExit(L"RUVOCommand Handler \uC624\uB958\uAC00 \uBC1C\uC0DD\uB418\uC5C8\uC2B5\uB2C8\uB2E4. "
                L"(Command Handler Thread \uAC1C\uC218 \uCD08\uACFC)");
}

CRUVOCommandHandler::~CRUVOCommandHandler()
{
    // Stays null unless this handler was the last one on its slot.
    CEmbedWnd* pLastUser = nullptr;
    {
        common::SrwExclusiveGuard guard(ruvo::BusLock());
        // Removes each of this handler's names from the directory under the exclusive lock.
        for (const std::string& strName : m_arHandlerName)
            s_HandlerObject.erase(strName);
        m_arHandlerName.clear();
        // The last handler on a thread frees the slot and the thread's entry, so a later handler
        // on that thread creates a new window.
        if (m_nEmbedWndIndex >= 0 && --m_ardwEmbedWndCount[m_nEmbedWndIndex] == 0) {
            pLastUser = m_arpEmbedWnd[m_nEmbedWndIndex];
            m_arpEmbedWnd[m_nEmbedWndIndex] = nullptr;
            m_ThreadToEmbedWndIndex.erase(m_dwThreadID);
        }
        --s_dwHandlerCount;
    }
    // Outside the lock: the window's end runs its thread's cleanup.
    CEmbedWnd::Close(pLastUser);
}

// The default receiver ignores every record and returns 0. An override that returns -1 stops a
// broadcast.
int CRUVOCommandHandler::OnExecute(CRUVOParser*)
{
    return 0;
}

// ---- Names ------------------------------------------------------------------

void CRUVOCommandHandler::SetHandlerName(const char* pszName)
{
    std::string strName;
    if (pszName) {
        strName = LowerName(pszName);
    } else {
        // Without a name, one is built from this object's address and the tick count. For example,
        // address 0x1A2B at tick 0xABCD gives "handler_1a2b_0000abcd" after lowering.
        char szName[64];
        std::snprintf(szName, sizeof(szName), "Handler_%X_%08X",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), static_cast<unsigned>(GetTickCount()));
        strName = LowerName(szName);
    }
    common::SrwExclusiveGuard guard(ruvo::BusLock());
    // Pushing the same name twice stores it twice in m_arHandlerName.
    m_arHandlerName.push_back(strName);
    s_HandlerObject[strName] = this;  // the last registration of a name wins
}

void CRUVOCommandHandler::DelHandlerName(const char* pszName)
{
    if (!pszName)
        return;
    common::SrwExclusiveGuard guard(ruvo::BusLock());
    // Compares without case against the stored lowercase names. Only the first match is removed,
    // along with the directory entry for that name.
    for (auto it = m_arHandlerName.begin(); it != m_arHandlerName.end(); ++it) {
        if (ruvo::EqualNoCase(it->c_str(), pszName)) {
            s_HandlerObject.erase(*it);
            m_arHandlerName.erase(it);
            return;
        }
    }
}

std::string CRUVOCommandHandler::GetHandlerName(int nIndex)
{
    // Returns a copy taken under the lock. Index 0 is the main name that broadcasts use, and an
    // index out of range gives an empty string.
    common::SrwSharedGuard guard(ruvo::BusLock());
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_arHandlerName.size())
        return std::string();
    return m_arHandlerName[static_cast<std::size_t>(nIndex)];
}

bool CRUVOCommandHandler::RVValidHandler(const char* pszName)
{
    // True when the lowered name is registered by some handler at the moment of the call.
    const std::string strName = LowerName(pszName);
    common::SrwSharedGuard guard(ruvo::BusLock());
    return FindHandler(strName) != nullptr;
}

std::string CRUVOCommandHandler::VtoS(int nValue)
{
    return std::to_string(nValue);
}

// ---- Synchronous dispatch -----------------------------------------------------

int CRUVOCommandHandler::Execute(CRUVOParser* pParser)
{
    if (!pParser)
        return 0;
    // Unlike RVExecute, this accepts the target "local", which calls this object's own receiver
    // with no lookup.
    if (ruvo::EqualNoCase(pParser->GetNameTo(), "local"))
        return OnExecute(pParser);
    if (ruvo::EqualNoCase(pParser->GetNameTo(), "broadcast")) {
        bool bStopped = false;
        const int nResult = Broadcast(pParser, bStopped);
        // A broadcast that no receiver stopped reports 1 here, where RVExecute reports 0.
        return bStopped ? nResult : 1;
    }
    return RVExecute(pParser);
}

int CRUVOCommandHandler::RVExecute(CRUVOParser* pParser)
{
    if (!pParser)
        return 0;
    if (ruvo::EqualNoCase(pParser->GetNameTo(), "broadcast")) {
        bool bStopped = false;
        // Gives 0 unless a receiver stopped the broadcast, in which case it gives the return value
        // that receiver set on the record.
        return Broadcast(pParser, bStopped);
    }
    CRUVOCommandHandler* pHandler = nullptr;
    {
        const std::string strName = LowerName(pParser->GetNameTo());
        common::SrwSharedGuard guard(ruvo::BusLock());
        pHandler = FindHandler(strName);
    }
    // The call runs after the lock is released. An unknown target gives 0, and so does a receiver
    // that returns 0.
    return pHandler ? pHandler->OnExecute(pParser) : 0;
}

CRUVOParser CRUVOCommandHandler::Execute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                         const char* pszName1, const char* pszValue1, const char* pszName2,
                                         const char* pszValue2)
{
    return RVExecute(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2);
}

CRUVOParser CRUVOCommandHandler::RVExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                           const char* pszName1, const char* pszValue1, const char* pszName2,
                                           const char* pszValue2)
{
    // The record is returned after the receiver ran, so the caller can read any return value the
    // receiver set, for example through GetReturnInt.
    CRUVOParser record = BuildRecord(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2);
    RVExecute(&record);
    return record;
}

// ---- Posted dispatch ----------------------------------------------------------

int CRUVOCommandHandler::PostExecute(CRUVOParser* pParser)
{
    return RVPostExecute(pParser);
}

int CRUVOCommandHandler::PostExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                     const char* pszName1, const char* pszValue1, const char* pszName2,
                                     const char* pszValue2)
{
    return RVPostExecute(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2);
}

// Hands a private copy to the dispatch window of the target's thread. The lock
// is held across the post so the window cannot go away in between; if nothing
// takes the copy it is freed here.
void CRUVOCommandHandler::_PostToTarget(std::unique_ptr<CRUVOParser> pCopy, UINT uMsg, WPARAM wParam)
{
    const std::string strName = LowerName(pCopy->GetNameTo());
    common::SrwSharedGuard guard(ruvo::BusLock());
    CRUVOCommandHandler* pHandler = FindHandler(strName);
    // An unknown target name, or a target without a window, drops the copy here.
    if (!pHandler || !pHandler->m_pEmbedWnd)
        return;
    // On success, ownership leaves the unique_ptr together with the message. On failure, the
    // unique_ptr frees the copy.
    if (PostMessageA(pHandler->m_pEmbedWnd->GetSafeHwnd(), uMsg, wParam, reinterpret_cast<LPARAM>(pCopy.get())))
        pCopy.release();
}

int CRUVOCommandHandler::RVPostExecute(CRUVOParser* pParser)
{
    if (pParser)
        _PostToTarget(std::unique_ptr<CRUVOParser>(new CRUVOParser(*pParser)), WM_RVPOSTEXECUTE, 0);
    // Always 1, whether or not anything was posted.
    return 1;
}

int CRUVOCommandHandler::RVPostExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                       const char* pszName1, const char* pszValue1, const char* pszName2,
                                       const char* pszValue2)
{
    std::unique_ptr<CRUVOParser> pRecord(
        new CRUVOParser(BuildRecord(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2)));
    _PostToTarget(std::move(pRecord), WM_RVPOSTEXECUTE, 0);
    return 1;
}

// ---- Delayed dispatch ---------------------------------------------------------

void CRUVOCommandHandler::RVTimerExecute(CRUVOParser* pParser, int nDelay, const char* pszTimerName)
{
    if (!pParser)
        return;
    // The caller's record is copied, so it may be changed or destroyed right after this call.
    std::unique_ptr<CRUVOParser> pCopy(new CRUVOParser(*pParser));
    if (pszTimerName)
        pCopy->SetString(kTimerNameItem, pszTimerName);
    // The delay goes to the target's window in wParam.
    _PostToTarget(std::move(pCopy), WM_RVTIMEREXECUTE, static_cast<WPARAM>(nDelay));
}

void CRUVOCommandHandler::RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, int nDelay,
                                         const char* pszTimerName)
{
    // Header only, with no items.
    CRUVOParser record = BuildRecord(pszFrom, pszTo, pszCommand, nullptr, nullptr, nullptr, nullptr);
    RVTimerExecute(&record, nDelay, pszTimerName);
}

void CRUVOCommandHandler::RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                         const char* pszName1, const char* pszValue1, int nDelay,
                                         const char* pszTimerName)
{
    CRUVOParser record = BuildRecord(pszFrom, pszTo, pszCommand, pszName1, pszValue1, nullptr, nullptr);
    RVTimerExecute(&record, nDelay, pszTimerName);
}

void CRUVOCommandHandler::RVTimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                         const char* pszName1, const char* pszValue1, const char* pszName2,
                                         const char* pszValue2, int nDelay, const char* pszTimerName)
{
    CRUVOParser record = BuildRecord(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2);
    RVTimerExecute(&record, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerExecute(CRUVOParser* pParser, int nDelay, const char* pszTimerName)
{
    RVTimerExecute(pParser, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand, int nDelay,
                                       const char* pszTimerName)
{
    RVTimerExecute(pszFrom, pszTo, pszCommand, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                       const char* pszName1, const char* pszValue1, int nDelay,
                                       const char* pszTimerName)
{
    RVTimerExecute(pszFrom, pszTo, pszCommand, pszName1, pszValue1, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerExecute(const char* pszFrom, const char* pszTo, const char* pszCommand,
                                       const char* pszName1, const char* pszValue1, const char* pszName2,
                                       const char* pszValue2, int nDelay, const char* pszTimerName)
{
    RVTimerExecute(pszFrom, pszTo, pszCommand, pszName1, pszValue1, pszName2, pszValue2, nDelay, pszTimerName);
}

bool CRUVOCommandHandler::KillTimerExecute(const char* pszTimerName)
{
    return RVKillTimerExecute(pszTimerName);
}

bool CRUVOCommandHandler::RVKillTimerExecute(const char* pszTimerName)
{
    if (!pszTimerName)
        return false;
    const std::string strName(pszTimerName);
    common::SrwSharedGuard guard(ruvo::BusLock());
    // Scans every slot under the shared lock and posts the kill to the first window whose
    // HasTimerName reports the name. Windows after that one are not asked.
    for (CEmbedWnd* pWnd : m_arpEmbedWnd) {
        if (!pWnd || !pWnd->HasTimerName(strName))
            continue;
        // The name is handed over as a heap copy, which is freed here only if the post fails. True
        // is returned either way.
        std::unique_ptr<std::string> pCopy(new std::string(strName));
        if (PostMessageA(pWnd->GetSafeHwnd(), WM_RVKILLTIMEREXECUTE, 0, reinterpret_cast<LPARAM>(pCopy.get())))
            pCopy.release();
        return true;
    }
    // False for a null name or when no window reports it.
    return false;
}
