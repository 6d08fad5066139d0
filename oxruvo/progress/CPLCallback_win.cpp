/*
 * Turns staged progress into "cb_notify" records posted on the command bus: status 0 starts, 1
 * reports an overall percentage, 2 ends with an error code. A callback made by the default
 * constructor is its own root; copies and sub-callbacks share that root, its message, error code
 * and manual-reset cancel event, and each keeps its own names and ranges. A percentage passes
 * first through the object's sub range (set by SetRange) and then through its share of the whole
 * (set by GetSubCallback). Once the root holds an error, every reporting call returns false. Only
 * the root posts the end record and closes the event, and it does both at the latest in its
 * destructor.
 */
#include "CPLCallback.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "CRUVOCommandHandler.h"
#include "CRUVOParser.h"

namespace {

constexpr DWORD kContinuePhase = 0xFFFFFFFF;
constexpr int kStatusStart = 0;
constexpr int kStatusProgress = 1;
constexpr int kStatusEnd = 2;

// Percent of a range, in double precision and truncated toward zero.
double Within(DWORD dwLow, DWORD dwHigh, double dPercent)
{
    if (dwLow == dwHigh)
        return dwLow;
    return std::trunc(static_cast<double>(dwLow) +
                      (static_cast<double>(dwHigh) - static_cast<double>(dwLow)) / 100.0 * dPercent);
}

// A percentage as an int; far-out values only need to stay far out.
int TruncatedPercent(double dPosition, double dTotal)
{
    // A zero total counts as 0 %. Example: (3, 8) gives trunc(37.5) = 37. The clamp to ±1e6 keeps
    // the cast to int in range for huge quotients.
    if (dTotal == 0)
        return 0;
    const double dPercent = std::trunc(dPosition * 100.0 / dTotal);
    return static_cast<int>(std::max(-1e6, std::min(1e6, dPercent)));
}

}  // namespace

// Its own root: it owns the cancel event it creates later and posts the end record.
CPLCallback::CPLCallback()
    : m_pRoot(this), m_dwRangeLow(0), m_dwRangeHigh(100), m_dwSubLow(0), m_dwSubHigh(100), m_nLastPercent(0),
      m_hTerminate(nullptr), m_bEnded(false), m_nError(0)
{
}

// No root: every reporting call returns at once and reports success.
CPLCallback::CPLCallback(int)
    : m_pRoot(nullptr), m_dwRangeLow(0), m_dwRangeHigh(100), m_dwSubLow(0), m_dwSubHigh(100), m_nLastPercent(0),
      m_hTerminate(nullptr), m_bEnded(false), m_nError(0)
{
}

// Shares the root and its event but starts fresh: its last percent, ended flag and error are
// reset, not copied.
CPLCallback::CPLCallback(CPLCallback& other)
    : m_pRoot(other.m_pRoot), m_strNameFrom(other.m_strNameFrom), m_strNameTo(other.m_strNameTo),
      m_dwRangeLow(other.m_dwRangeLow), m_dwRangeHigh(other.m_dwRangeHigh), m_dwSubLow(other.m_dwSubLow),
      m_dwSubHigh(other.m_dwSubHigh), m_nLastPercent(0), m_hTerminate(other.m_hTerminate), m_bEnded(false), m_nError(0)
{
}

// Detaches, leaving an object that behaves like one built with CPLCallback(int).
CPLCallback& CPLCallback::operator=(int)
{
    // A root gives up its event here; nothing else would close it.
    if (m_pRoot == this && m_hTerminate)
        CloseHandle(m_hTerminate);
    m_pRoot = nullptr;
    m_dwRangeLow = m_dwSubLow = 0;
    m_dwRangeHigh = m_dwSubHigh = 100;
    m_nLastPercent = 0;
    m_hTerminate = nullptr;
    m_bEnded = false;
    m_nError = 0;
    return *this;
}

CPLCallback& CPLCallback::operator=(CPLCallback& other)
{
    if (&other == this)
        return *this;
    // The event is not closed when the other object uses the same one, since it still needs it.
    if (m_pRoot == this && m_hTerminate && m_hTerminate != other.m_hTerminate)
        CloseHandle(m_hTerminate);
    m_pRoot = other.m_pRoot;
    m_hTerminate = other.m_hTerminate;
    m_strNameFrom = other.m_strNameFrom;
    m_strNameTo = other.m_strNameTo;
    m_dwRangeLow = other.m_dwRangeLow;
    m_dwRangeHigh = other.m_dwRangeHigh;
    m_dwSubLow = other.m_dwSubLow;
    m_dwSubHigh = other.m_dwSubHigh;
    return *this;
}

CPLCallback::~CPLCallback()
{
    // Copies and sub-callbacks leave the event and the end record to the root.
    if (m_pRoot != this)
        return;
    EndProgress();
    if (m_hTerminate)
        CloseHandle(m_hTerminate);
}

// ---- Bind-status callback -------------------------------------------------------

STDMETHODIMP CPLCallback::QueryInterface(REFIID, void**)
{
    return E_NOTIMPL;
}
STDMETHODIMP_(ULONG) CPLCallback::AddRef()
{
    // Neither call counts references; both always report 0.
    return 0;
}
STDMETHODIMP_(ULONG) CPLCallback::Release()
{
    return 0;
}
STDMETHODIMP CPLCallback::OnStartBinding(DWORD, IBinding*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::GetPriority(LONG*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::OnLowResource(DWORD)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::OnStopBinding(HRESULT, LPCWSTR)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::GetBindInfo(DWORD*, BINDINFO*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CPLCallback::OnObjectAvailable(REFIID, IUnknown*)
{
    return E_NOTIMPL;
}

// Both the cancel check and the progress records go through the shared root.
STDMETHODIMP CPLCallback::OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG, LPCWSTR)
{
    if (!m_pRoot)
        return S_OK;
    if (IsSignalled()) {
        m_pRoot->m_nError = -1;
        return E_ABORT;
    }
    // A zero maximum would divide by zero, so it reports 0 %, as a zero position does.
    if (ulProgressMax == 0 || ulProgress == 0)
        return NoticeProgress(0, false) ? S_OK : E_ABORT;
    if (ulProgress >= ulProgressMax) {
        // On the root this posts the end record; on any other object EndProgress returns without
        // posting.
        EndProgress();
        return S_OK;
    }
    return NoticeProgress(TruncatedPercent(ulProgress, ulProgressMax), false) ? S_OK : E_ABORT;
}

// ---- Reporting ----------------------------------------------------------------

void CPLCallback::StartProgress(const char* pszNameFrom, const char* pszNameTo, const char* pszMessage)
{
    if (!m_pRoot)
        return;
    // The names stay on this object, but the message is stored on the root, where every sharer
    // reads it.
    m_strNameFrom = pszNameFrom ? pszNameFrom : "";
    m_strNameTo = pszNameTo ? pszNameTo : "";
    m_pRoot->m_strMessage = pszMessage ? pszMessage : "";
    // The event is created lazily on the root and shared from then on. Resetting it on every start
    // clears a cancel left over from an earlier run.
    if (!m_hTerminate) {
        // The event belongs to the root, which closes it.
        if (!m_pRoot->m_hTerminate)
            m_pRoot->m_hTerminate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_hTerminate = m_pRoot->m_hTerminate;
    }
    if (m_hTerminate)
        ResetEvent(m_hTerminate);
    PostRecord(kStatusStart);
}

bool CPLCallback::SetRange(DWORD dwLow, DWORD dwHigh, const char* pszMessage)
{
    if (!m_pRoot)
        return true;
    if (m_pRoot->m_nError != 0)
        return false;
    // A continued phase starts where the last one stopped. After SetRange(0, 40), a call with
    // kContinuePhase and 70 gives a sub range of 40..70. While the sub high is still 100, the last
    // posted percent is used as the start instead.
    if (dwLow == kContinuePhase)
        m_dwSubLow = (m_dwSubHigh == 100) ? static_cast<DWORD>(m_nLastPercent) : m_dwSubHigh;
    else
        m_dwSubLow = dwLow;
    m_dwSubHigh = dwHigh;
    return SetProgress(dwLow, 100, pszMessage);
}

bool CPLCallback::ClearRange()
{
    // Restores the full 0..100 sub range.
    return SetRange(0, 100, nullptr);
}

bool CPLCallback::SetMessage(const char* pszMessage)
{
    // A new text within the phase: the percentage stays as it is.
    return SetProgress(kContinuePhase, 0, pszMessage);
}

bool CPLCallback::SetProgress(DWORD dwPos, DWORD dwTotal, const char* pszMessage)
{
    if (!m_pRoot)
        return true;
    if (m_pRoot->m_nError != 0)
        return false;
    bool bChanged = false;
    if (pszMessage) {
        // A changed text forces a record even when the percentage is unchanged.
        bChanged = m_pRoot->m_strMessage != pszMessage;
        m_pRoot->m_strMessage = pszMessage;
    }
    // The all-ones position continues a phase: the percentage stays as it is.
    // A position beyond its total ends the phase; more would reach into the
    // phases (and a sub-callback into the shares) that follow it.
    const int nPercent = (dwPos == kContinuePhase) ? -1 : std::min(100, TruncatedPercent(dwPos, dwTotal));
    return NoticeProgress(nPercent, bChanged);
}

bool CPLCallback::SetProgress(DWORD dwPercent, const char* pszMessage)
{
    return SetProgress(dwPercent, 100, pszMessage);
}

void CPLCallback::EndProgress(int nError, const char* pszMessage)
{
    if (!m_pRoot)
        return;
    // The error goes to the root even when this is a sub-callback, so every sharer's later
    // SetProgress returns false. Only the root's own EndProgress posts the end record.
    m_pRoot->m_nError = nError;
    if (pszMessage)
        m_pRoot->m_strMessage = pszMessage;
    EndProgress();
}

void CPLCallback::EndProgress()
{
    if (!m_pRoot || m_pRoot != this || m_bEnded)
        return;
    // Set first, so the end record is posted at most once. A cancel with no error of its own ends
    // with -1.
    m_bEnded = true;
    if (m_nError == 0 && IsSignalled())
        m_nError = -1;
    PostRecord(kStatusEnd);
}

CPLCallback CPLCallback::GetSubCallback(DWORD dwLow, DWORD dwHigh)
{
    CPLCallback sub(0);
    if (!m_pRoot)
        return sub;
    sub.m_pRoot = m_pRoot;
    sub.m_hTerminate = m_hTerminate;
    sub.m_strNameFrom = m_strNameFrom;
    sub.m_strNameTo = m_strNameTo;
    // The share is taken from this object's own share. A root (0..100) asked for 50..100 gives
    // 50..100; that sub-callback asked for 0..50 gives 50..75.
    sub.m_dwRangeLow = static_cast<DWORD>(Within(m_dwRangeLow, m_dwRangeHigh, dwLow));
    sub.m_dwRangeHigh = static_cast<DWORD>(Within(m_dwRangeLow, m_dwRangeHigh, dwHigh));
    return sub;
}

bool CPLCallback::IsSubCallback()
{
    return m_pRoot != this;
}
bool CPLCallback::IsActiveCallback()
{
    // Checks the root's target name, which is set only by StartProgress called on the root itself.
    return m_pRoot && !m_pRoot->m_strNameTo.empty();
}
bool CPLCallback::IsTerminated()
{
    return IsSignalled();
}
void* CPLCallback::GetTerminateHandle()
{
    return m_hTerminate;
}

bool CPLCallback::IsSignalled() const
{
    // A zero-timeout wait, so the check never blocks.
    return m_hTerminate && WaitForSingleObject(m_hTerminate, 0) == WAIT_OBJECT_0;
}

bool CPLCallback::NoticeProgress(int nPercent, bool bForce)
{
    if (!m_pRoot)
        return true;
    if (IsSignalled()) {
        m_pRoot->m_nError = -1;
        return false;
    }
    // -1 keeps the last overall value, as kContinuePhase asks. Example: a sub range of 0..100 in a
    // share of 50..75 maps 40 % to 40 and then to 60.
    int nOverall = m_nLastPercent;
    if (nPercent != -1) {
        const double dOwn = Within(m_dwSubLow, m_dwSubHigh, nPercent);
        const double dOverall = Within(m_dwRangeLow, m_dwRangeHigh, dOwn);
        nOverall = static_cast<int>(std::max(0.0, std::min(100.0, dOverall)));
    }
    nOverall = std::max(0, std::min(100, nOverall));
    // Records go out only on a change, so repeated equal positions post nothing.
    if (!bForce && nOverall == m_nLastPercent)
        return true;
    m_nLastPercent = nOverall;
    PostRecord(kStatusProgress);
    return true;
}

void CPLCallback::PostRecord(int nStatus)
{
    // All callers have checked m_pRoot, which this method reads for the message and the error.
    CRUVOParser record(m_strNameFrom.c_str(), m_strNameTo.c_str(), "cb_notify");
    record.SetInt("status", nStatus);
    if (nStatus == kStatusStart)
        record.SetInt("Progress", -1);
    else if (nStatus == kStatusProgress)
        record.SetDWORD("Progress", static_cast<DWORD>(m_nLastPercent));
    else
        record.SetDWORD("Progress", 0xFFFFFFFF);
    // The handle is sent cut to 32 bits.
    record.SetDWORD("Handle", static_cast<DWORD>(reinterpret_cast<UINT_PTR>(m_hTerminate)));
    record.SetString("Message", m_pRoot->m_strMessage.c_str());
    if (nStatus == kStatusEnd)
        record.SetInt("Error", m_pRoot->m_nError);
    // Posted rather than executed, so the receiver handles a copy on its own thread.
    CRUVOCommandHandler::RVPostExecute(&record);
}
