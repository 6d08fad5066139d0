// Observers and global values of the command bus.
#include <algorithm>
#include <memory>

#include "CRUVOCommandHandler.h"
#include "common/win/LockGuards.h"
#include "oxruvo/bus/BusSupport_win.h"
#include "oxruvo/bus/EmbedWnd_win.h"
#include "oxruvo/bus/RUVOText.h"

// Keeps, for each lower-cased command, the names of the handlers observing it, and fans a command
// record out to them. AddObserver and DelObserver edit the shared table under s_crObSection.
// NotifyObserver looks up a record's command there and posts one addressed copy per name.
// TimerNotifyObserver instead marks the record and posts a heap copy to the first dispatch window
// for delayed delivery. The class also holds a process-wide record of named global values, read
// and written under a separate reader/writer lock.
std::unordered_map<std::string, CRUVOCommandHandler::OBSERVER_INFO*> CRUVOCommandHandler::s_mapCommandToObserverInfo;
// Owns every OBSERVER_INFO. Each map entry points at one element of this vector, and each element
// has exactly one map entry, so deleting through the vector frees each object once.
std::vector<CRUVOCommandHandler::OBSERVER_INFO*> CRUVOCommandHandler::s_arpObserverInfo;
CRITICAL_SECTION CRUVOCommandHandler::s_crObSection;
// Guarded by g_globalLock below, not by s_crObSection.
CRUVOParser CRUVOCommandHandler::s_rvGlobalInfo;

namespace {

// Item names written only into timed records: the flag is set to 1 on every timed notification,
// the timer name only when one is given.
const char kTimerNameItem[] = "#TIMERNAME#";
const char kNotifyObserverItem[] = "#NOTIFYOBSERVER#";

// Lives from the loading of the library to its unloading.
struct CObserverTables {
    // Defined after the statics above, so it is constructed after them and destroyed before them;
    // the map and vector still exist when the destructor empties them.
    CObserverTables() { InitializeCriticalSection(&CRUVOCommandHandler::s_crObSection); }
    ~CObserverTables()
    {
        // Only the vector deletes; the map holds the same pointers and is just cleared.
        for (CRUVOCommandHandler::OBSERVER_INFO* pInfo : CRUVOCommandHandler::s_arpObserverInfo)
            delete pInfo;
        CRUVOCommandHandler::s_arpObserverInfo.clear();
        CRUVOCommandHandler::s_mapCommandToObserverInfo.clear();
        DeleteCriticalSection(&CRUVOCommandHandler::s_crObSection);
    }
} g_observerTables;

// The global values are a plain record; this lock keeps concurrent setters
// from corrupting its table. Its items stay in place, so a pointer handed out
// stays valid until that same value changes; GetGlobalStringCopy is the form
// that is safe against such a change on another thread.
SRWLOCK g_globalLock = SRWLOCK_INIT;

// A null command becomes the empty string, and only A-Z are lowered, so "Open" and "OPEN" both
// give the key "open".
std::string LowerCommand(const char* pszCommand)
{
    std::string str(pszCommand ? pszCommand : "");
    for (char& ch : str)
        ch = ruvo::LowerAscii(ch);
    return str;
}

// Puts the command in the header with the first two header fields empty; a name/value pair is
// stored only when its name is non-null.
CRUVOParser NotificationRecord(const char* pszCommand, const char* pszName1, const char* pszValue1,
                               const char* pszName2, const char* pszValue2)
{
    CRUVOParser record("", "", pszCommand);
    if (pszName1)
        record.SetString(pszName1, pszValue1);
    if (pszName2)
        record.SetString(pszName2, pszValue2);
    return record;
}

}  // namespace

void CRUVOCommandHandler::AddObserver(const char* pszCommand)
{
    // The observer is known by this handler's own name; a handler without one, or a null command,
    // registers nothing.
    const std::string strName = GetHandlerName(0);
    if (!pszCommand || strName.empty())
        return;
    const std::string strCommand = LowerCommand(pszCommand);
    common::CriticalSectionGuard guard(s_crObSection);
    auto found = s_mapCommandToObserverInfo.find(strCommand);
    if (found != s_mapCommandToObserverInfo.end()) {
        std::vector<std::string>& arNames = found->second->arObserverName;
        // Names compare case-insensitively, so a repeated AddObserver from the same handler leaves
        // a single entry.
        const bool bListed = std::any_of(arNames.begin(), arNames.end(), [&](const std::string& s) {
            return ruvo::EqualNoCase(s.c_str(), strName.c_str());
        });
        if (!bListed)
            arNames.push_back(strName);
        return;
    }
    // The unique_ptr frees the new entry if the vector push throws. After that the vector owns it
    // and the map shares the raw pointer.
    std::unique_ptr<OBSERVER_INFO> pInfo(new OBSERVER_INFO);
    pInfo->strCommand = strCommand;
    pInfo->arObserverName.push_back(strName);
    s_arpObserverInfo.push_back(pInfo.get());
    s_mapCommandToObserverInfo[strCommand] = pInfo.release();
}

// An unknown command or an unlisted name changes nothing; a null command is looked up as the empty
// key.
void CRUVOCommandHandler::DelObserver(const char* pszCommand)
{
    const std::string strName = GetHandlerName(0);
    const std::string strCommand = LowerCommand(pszCommand);
    common::CriticalSectionGuard guard(s_crObSection);
    auto found = s_mapCommandToObserverInfo.find(strCommand);
    if (found == s_mapCommandToObserverInfo.end())
        return;
    OBSERVER_INFO* pInfo = found->second;
    std::vector<std::string>& arNames = pInfo->arObserverName;
    auto listed = std::find_if(arNames.begin(), arNames.end(),
                               [&](const std::string& s) { return ruvo::EqualNoCase(s.c_str(), strName.c_str()); });
    if (listed == arNames.end())
        return;
    arNames.erase(listed);
    // Once the last name is gone, the entry leaves both containers before it is freed; the find
    // cannot miss, since every map entry is also in the vector.
    if (arNames.empty()) {
        s_mapCommandToObserverInfo.erase(found);
        s_arpObserverInfo.erase(std::find(s_arpObserverInfo.begin(), s_arpObserverInfo.end(), pInfo));
        delete pInfo;
    }
}

// Each observer gets its own copy that keeps the sender's from-name and the command but is
// addressed to that observer. Observers "a" and "b" give two posts, and the caller's record is
// untouched. Posting happens while s_crObSection is held.
void CRUVOCommandHandler::NotifyObserver(CRUVOParser* pParser)
{
    if (!pParser)
        return;
    const std::string strCommand = pParser->GetCommand();
    common::CriticalSectionGuard guard(s_crObSection);
    auto found = s_mapCommandToObserverInfo.find(strCommand);
    if (found == s_mapCommandToObserverInfo.end())
        return;
    for (const std::string& strObserver : found->second->arObserverName) {
        CRUVOParser copy(*pParser);
        copy.SetHeader(pParser->GetNameFrom(), strObserver, strCommand);
        RVPostExecute(&copy);
    }
}

void CRUVOCommandHandler::NotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1,
                                         const char* pszName2, const char* pszValue2)
{
    CRUVOParser record = NotificationRecord(pszCommand, pszName1, pszValue1, pszName2, pszValue2);
    NotifyObserver(&record);
}

// The flag is set on the caller's record itself, which stays changed; the timer name goes on the
// heap copy only.
void CRUVOCommandHandler::TimerNotifyObserver(CRUVOParser* pParser, int nDelay, const char* pszTimerName)
{
    if (!pParser)
        return;
    pParser->SetInt(kNotifyObserverItem, 1);
    std::unique_ptr<CRUVOParser> pCopy(new CRUVOParser(*pParser));
    if (pszTimerName)
        pCopy->SetString(kTimerNameItem, pszTimerName);

    // Delayed notifications live in the first dispatch window, normally the main thread's.
    common::SrwSharedGuard guard(ruvo::BusLock());
    // Only the first non-null window is tried, with the delay in wParam. If PostMessageA succeeds,
    // the posted message takes the copy. If it fails, or no window is listed, the unique_ptr frees
    // the copy and nothing is delivered.
    for (CEmbedWnd* pWnd : m_arpEmbedWnd) {
        if (!pWnd)
            continue;
        if (PostMessageA(pWnd->GetSafeHwnd(), WM_RVTIMEREXECUTE, static_cast<WPARAM>(nDelay),
                         reinterpret_cast<LPARAM>(pCopy.get())))
            pCopy.release();
        return;
    }
}

// These overloads build a temporary record with zero, one or two pairs; the record form copies it
// to the heap, so the temporary may end with the call.
void CRUVOCommandHandler::TimerNotifyObserver(const char* pszCommand, int nDelay, const char* pszTimerName)
{
    CRUVOParser record = NotificationRecord(pszCommand, nullptr, nullptr, nullptr, nullptr);
    TimerNotifyObserver(&record, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerNotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1,
                                              int nDelay, const char* pszTimerName)
{
    CRUVOParser record = NotificationRecord(pszCommand, pszName1, pszValue1, nullptr, nullptr);
    TimerNotifyObserver(&record, nDelay, pszTimerName);
}

void CRUVOCommandHandler::TimerNotifyObserver(const char* pszCommand, const char* pszName1, const char* pszValue1,
                                              const char* pszName2, const char* pszValue2, int nDelay,
                                              const char* pszTimerName)
{
    CRUVOParser record = NotificationRecord(pszCommand, pszName1, pszValue1, pszName2, pszValue2);
    TimerNotifyObserver(&record, nDelay, pszTimerName);
}

bool CRUVOCommandHandler::KillTimerNotifyObserver(const char* pszTimerName)
{
    return RVKillTimerExecute(pszTimerName);
}

// ---- Global values --------------------------------------------------------------

void CRUVOCommandHandler::SetGlobalString(const char* pszName, const char* pszValue)
{
    // Setters take the lock exclusively and getters share it, so reads run together while a write
    // waits for them.
    common::SrwExclusiveGuard guard(g_globalLock);
    s_rvGlobalInfo.SetString(pszName, pszValue);
}

void CRUVOCommandHandler::SetGlobalDWORD(const char* pszName, DWORD dwValue)
{
    common::SrwExclusiveGuard guard(g_globalLock);
    s_rvGlobalInfo.SetDWORD(pszName, dwValue);
}

void CRUVOCommandHandler::SetGlobalInt(const char* pszName, int nValue)
{
    common::SrwExclusiveGuard guard(g_globalLock);
    s_rvGlobalInfo.SetInt(pszName, nValue);
}

const char* CRUVOCommandHandler::GetGlobalString(const char* pszName)
{
    common::SrwSharedGuard guard(g_globalLock);
    return s_rvGlobalInfo.GetString(pszName);
}

// The string is built while the shared lock is still held, because the return value is initialised
// before the guard is destroyed.
std::string CRUVOCommandHandler::GetGlobalStringCopy(const char* pszName)
{
    common::SrwSharedGuard guard(g_globalLock);
    return s_rvGlobalInfo.GetString(pszName);
}

DWORD CRUVOCommandHandler::GetGlobalDWORD(const char* pszName)
{
    common::SrwSharedGuard guard(g_globalLock);
    return s_rvGlobalInfo.GetDWORD(pszName);
}

int CRUVOCommandHandler::GetGlobalInt(const char* pszName)
{
    common::SrwSharedGuard guard(g_globalLock);
    return s_rvGlobalInfo.GetInt(pszName);
}
