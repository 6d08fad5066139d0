/*
 * Routes commands between named handlers through one hidden message-only window per thread.
 * Constructing a handler creates or reuses its thread's window and counts how many handlers use
 * it, while SetHandlerName maps lower-cased names to the handler. RVPostExecute and RVTimerExecute
 * build a heap record and post it to the target's window. That window's procedure runs the record
 * at once or after a timer, calls RVExecute to find the handler by target name, and then deletes
 * the record. The registry maps are guarded by one mutex.
 */
#include "CRUVOCommandHandler.h"
#include <windows.h>
#include <algorithm>
#include <map>
#include <mutex>

// Declared ahead so TargetWindow can use it; it reads g_handlerWnd, which is defined further down.
HWND HandlerWindow(CRUVOCommandHandler* h);
namespace {
std::string Lower(std::string s)
{
    for (auto& c : s) if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}
// Private message numbers for an immediate command and a timed command; lParam carries the record.
const UINT kPost = 0x7D19, kTimer = 0x7D1A;
std::mutex g_lock;
std::map<std::string, CRUVOCommandHandler*> g_registry;
// Per thread: its window and how many handlers currently use it.
std::map<DWORD, std::pair<HWND, int>> g_windows;
// Per window: pending timed records keyed by timer ID, plus the ID of each named timer; new IDs
// count up from next.
struct Pending { std::map<UINT_PTR, CRUVOParser*> byId; std::map<std::string, UINT_PTR> byName; UINT_PTR next = 10000; };
std::map<HWND, Pending> g_pending;

HWND TargetWindow(const char* target)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_registry.find(Lower(target ? target : ""));
    if (it == g_registry.end()) return nullptr;

    return HandlerWindow(it->second);
}

LRESULT CALLBACK EmbedProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == kPost) {
        auto* p = reinterpret_cast<CRUVOParser*>(l);
        CRUVOCommandHandler::RVExecute(p);
        // RVPostExecute allocated the record, and this procedure now owns it.
        delete p;
        return 0;
    }
    if (m == kTimer) {
        auto* p = reinterpret_cast<CRUVOParser*>(l);
        auto& pend = g_pending[h];
        std::string name = p->GetString("#timername#");
        UINT_PTR id;
        // Re-arming a named timer replaces its earlier record and reuses its ID, so SetTimer
        // restarts the countdown and only the latest command runs.
        if (!name.empty() && pend.byName.count(name)) {
            id = pend.byName[name];
            delete pend.byId[id];
        } else {
            id = pend.next++;
            if (!name.empty()) pend.byName[name] = id;
        }
        pend.byId[id] = p;
        // A zero delay becomes 1 ms.
        SetTimer(h, id, std::max<UINT>(1, UINT(w)), nullptr);
        return 0;
    }
    if (m == WM_TIMER) {
        // Timers are one-shot: each one is killed on its first tick.
        KillTimer(h, w);
        auto& pend = g_pending[h];
        auto it = pend.byId.find(w);
        if (it == pend.byId.end()) return 0;
        CRUVOParser* p = it->second;
        pend.byId.erase(it);
        std::string name = p->GetString("#timername#");
        // The name is freed before the command runs, so the command can re-arm a timer with the
        // same name.
        if (!name.empty()) pend.byName.erase(name);
        CRUVOCommandHandler::RVExecute(p);
        delete p;
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}
}  // namespace

CRUVOParser::CRUVOParser(const char* s, const char* t, const char* c)
    : m_sender(Lower(s ? s : "")), m_target(Lower(t ? t : "")), m_command(Lower(c ? c : ""))
{
}
// Names are lower-cased, and a null value is stored as empty.
void CRUVOParser::SetString(const char* n, const char* v) { m_items[Lower(n ? n : "")] = v ? v : ""; }
const char* CRUVOParser::GetString(const char* n) const
{
    auto it = m_items.find(Lower(n ? n : ""));
    return it == m_items.end() ? "" : it->second.c_str();
}

static std::map<CRUVOCommandHandler*, HWND> g_handlerWnd;
HWND HandlerWindow(CRUVOCommandHandler* h) { return g_handlerWnd[h]; }

CRUVOCommandHandler::CRUVOCommandHandler()
{
    std::lock_guard<std::mutex> g(g_lock);
    // Handlers on the same thread share one window, and the count decides when the destructor
    // destroys it.
    DWORD tid = GetCurrentThreadId();
    auto it = g_windows.find(tid);
    if (it == g_windows.end()) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = EmbedProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "RuvoStubEmbed";
        // A repeated registration fails once the class exists, but the class registered first
        // stays usable.
        RegisterClassA(&wc);
        HWND h = CreateWindowA("RuvoStubEmbed", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        it = g_windows.emplace(tid, std::make_pair(h, 0)).first;
    }
    it->second.second++;
    m_hEmbed = it->second.first;
    g_handlerWnd[this] = m_hEmbed;
}

CRUVOCommandHandler::~CRUVOCommandHandler()
{
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& n : m_names) g_registry.erase(n);
    g_handlerWnd.erase(this);
    auto it = g_windows.find(GetCurrentThreadId());
    // The lookup uses the current thread, and the last handler there destroys the window and drops
    // that window's timer bookkeeping.
    if (it != g_windows.end() && --it->second.second == 0) {
        g_pending.erase(it->second.first);
        DestroyWindow(it->second.first);
        g_windows.erase(it);
    }
}

void CRUVOCommandHandler::SetHandlerName(const char* name)
{
    std::lock_guard<std::mutex> g(g_lock);
    std::string n = Lower(name ? name : "");
    m_names.push_back(n);
    g_registry[n] = this;
}

std::string CRUVOCommandHandler::GetHandlerName(int i) const
{
    return i >= 0 && i < int(m_names.size()) ? m_names[i] : std::string();
}

int CRUVOCommandHandler::RVExecute(CRUVOParser* p)
{
    CRUVOCommandHandler* h = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_registry.find(Lower(p->GetTarget()));
        if (it != g_registry.end()) h = it->second;
    }
    // The handler is called outside the lock, so OnExecute can post, register or query without
    // deadlock; an unknown target gives 0.
    return h ? h->OnExecute(p) : 0;
}

int CRUVOCommandHandler::RVPostExecute(const char* s, const char* t, const char* c, const char* n1,
                                       const char* v1, const char* n2, const char* v2)
{
    auto* p = new CRUVOParser(s, t, c);
    if (n1) p->SetString(n1, v1);
    if (n2) p->SetString(n2, v2);
    HWND h = TargetWindow(t);
    // Returns 1 even when no window accepts the record, which is then deleted.
    if (!h || !PostMessageA(h, kPost, 0, LPARAM(p))) delete p;
    return 1;
}

void CRUVOCommandHandler::RVTimerExecute(const char* s, const char* t, const char* c, int delay,
                                         const char* timerName)
{
    auto* p = new CRUVOParser(s, t, c);
    if (timerName) p->SetString("#timername#", timerName);
    HWND h = TargetWindow(t);
    if (!h || !PostMessageA(h, kTimer, WPARAM(delay), LPARAM(p))) delete p;
}

bool CRUVOCommandHandler::RVValidHandler(const char* name)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_registry.count(Lower(name ? name : "")) != 0;
}
