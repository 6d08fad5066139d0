/*
 * Builds a framed message protocol on top of CQuenServerSock's pooled socket engine. Outgoing data
 * is wrapped in frame headers, and incoming bytes are cut into frames and handled one by one. A
 * timer thread probes silent connections and cuts those that stop answering or have been closing
 * too long. Each connection has a reference-counted RVUserParam record, listed in CState under an
 * SRW lock, which the engine passes back as user data on every callback. The errors recorded on a
 * record decide the reason given to OnRVSocketClosed, after which the record is unlisted and its
 * connection reference released. Subclasses receive events through the OnRV hooks, which do
 * nothing here.
 */
#include "common/win/UniqueAny.h"

#include "CRUVOSocketThread.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CAutoThreadInit.h"
#include "RUVOFrame.h"
#include "oxruvo/net/FrameCutter.h"

namespace {

// Error codes this engine records beside the pooled engine's own.
constexpr int kCodeKeepAlive = 10;    // with 10060: probes went unanswered
constexpr int kCodeReceive = 105;     // with 11001: invalid frame; 11003: close frame
constexpr int kCodeSendFailed = 106;  // with 10060
// No code in this file records kCodeConnect. DecideCloseReason matches it only with the timed-out
// or refused detail.
constexpr int kCodeConnect = 110;
constexpr int kDetailTimedOut = 10060;
constexpr int kDetailRefused = 10061;
constexpr int kDetailInvalidFrame = 11001;
constexpr int kDetailCloseFrame = 11003;
// kDetailShutdown together with code 0 is reported as a local close caused by the window being
// destroyed.
constexpr int kDetailShutdown = 10058;
constexpr int kDetailReset = 10054;
constexpr int kDetailNetDown = 10050;

// The reason and detail pair that is handed to OnRVSocketClosed.
struct CloseReason {
    int nReason;
    int nDetail;
};

// The close reason from what was recorded about a connection, first match wins.
CloseReason DecideCloseReason(bool bNoErrorYet, int nCode, int nDetail)
{
    // A record where nothing was recorded counts as an ordinary local close. For example, a
    // received FRAME_CLOSE records (kCodeReceive, kDetailCloseFrame) and gives the peer-closed
    // pair, and (kCodeReceive, 0) gives the same pair.
    if (nCode == 0 && nDetail == 0)
        return {RVSOCK_CLOSED_BY_ME, RVSOCK_DETAIL_CLOSED_BY_ME};
    if (!bNoErrorYet) {
        if (nCode == 0 && nDetail == kDetailShutdown)
            return {RVSOCK_CLOSED_BY_ME, RVSOCK_DETAIL_WINDOW_DESTROYED};
        if (nCode == kCodeReceive && (nDetail == 0 || nDetail == kDetailCloseFrame))
            return {RVSOCK_CLOSED_BY_PEER, RVSOCK_DETAIL_PEER_CLOSED};
        if (nCode == kCodeConnect && nDetail == kDetailTimedOut)
            return {RVSOCK_CONNECT_FAILED, RVSOCK_DETAIL_NO_HOST};
        if (nCode == kCodeConnect && nDetail == kDetailRefused)
            return {RVSOCK_CONNECT_FAILED, RVSOCK_DETAIL_PORT_NOT_OPEN};
        if (nCode == kCodeKeepAlive && nDetail == kDetailTimedOut)
            return {RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_NO_ALIVE_ANSWER};
        if (nCode == kCodeSendFailed && nDetail == kDetailTimedOut)
            return {RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_SEND_FAILED};
        if (nCode == kCodeReceive && nDetail == kDetailInvalidFrame)
            return {RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_INVALID_PACKET};
        // The reset and network-down details match whatever the code is.
        if (nDetail == kDetailReset)
            return {RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_HOST_RESET};
        if (nDetail == kDetailNetDown)
            return {RVSOCK_CLOSED_BY_ERROR, RVSOCK_DETAIL_NETWORK_PROBLEM};
    }
    // Any pair that is not matched is reported as a close by error, with the raw detail passed
    // through as the detail value.
    return {RVSOCK_CLOSED_BY_ERROR, nDetail};
}

// A socket value of 0 means the socket is not known yet, as with an outgoing record before the
// engine returns one. INVALID_SOCKET is compared after it is cut down to unsigned int.
bool IsRealSocket(unsigned int hSocket)
{
    return hSocket != 0 && hSocket != static_cast<unsigned int>(INVALID_SOCKET);
}

}  // namespace

// One per connection: the application's user data and the keep-alive state.
// The timing fields are single 32-bit values that workers, senders and the
// timer write without a lock; a stale read delays a probe or cut by a tick.
// The record lives while a reference is held: the connection holds one from
// creation until its close report, and every operation that finds the record
// through a socket holds one while it works.
struct CRUVOSocketThread::RVUserParam {
    void* pUserData = nullptr;
    std::atomic<unsigned int> hSocket{0};
    // This starts at creation time, so a new connection is not probed before a full silence period
    // has passed.
    std::atomic<DWORD> dwLastActivity{GetTickCount()};
    // Set when a probe goes out, and cleared by an ack or when the timer counts the probe as
    // missed.
    std::atomic<DWORD> bAwaitingAnswer{0};
    // Set to 1 when the last send was a control frame, which keeps OnAllDataSent from reaching the
    // subclass.
    std::atomic<DWORD> bControlSend{0};
    // Counts probes missed in a row; an ack resets it to 0.
    std::atomic<DWORD> nMissedAnswers{0};
    std::atomic<DWORD> dwProbeTime{0};
    // Once this is set, data sends are refused, received bytes are dropped, and the timer cuts the
    // connection after dwCloseCutMs without activity.
    std::atomic<DWORD> bClosing{0};
    // Stays 1 until the first Record call.
    std::atomic<DWORD> bNoErrorYet{1};
    std::atomic<int> nErrorCode{0};
    std::atomic<int> nErrorDetail{0};

    // Starts at 1 for the connection's own reference, which is released through deleteRVUserParam.
    std::atomic<long> nRefs{1};
    // Set only once, by Unlist, and it also stops Bind from entering a socket for a record already
    // reported closed.
    bool bCloseReported = false;  // under the record lock
    // The record's position in arRecords, kept correct by the swap-and-pop removal in Unlist.
    std::size_t nListIndex = 0;   // under the record lock

    // The last call wins, because a later Record overwrites an earlier code and detail.
    void Record(int nCode, int nDetail)
    {
        nErrorCode = nCode;
        nErrorDetail = nDetail;
        bNoErrorYet = 0;
    }
};

struct CRUVOSocketThread::CState {
    // Guards the list and the socket map: shared to look records up (and for
    // the timer's scan), exclusive to add or remove one.
    SRWLOCK recordLock = SRWLOCK_INIT;
    // The list has no order, since removal moves the last record into the gap.
    std::vector<RVUserParam*> arRecords;
    // Only records with a real socket are in the map, and a socket maps to at most one record.
    std::unordered_map<unsigned int, RVUserParam*> mapBySocket;

    // The event is manual-reset, so once it is set every later wait sees it.
    common::UniqueEvent hTimerStop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    common::UniqueHandle hTimerThread;

    // With the defaults, a connection silent for over 30 s is probed, a probe unanswered for over
    // 10 s counts as missed, 4 misses cut the connection, a closing connection is cut after 5 s,
    // and the scan runs every 1 s.
    std::atomic<DWORD> dwSilenceMs{30000};
    std::atomic<DWORD> dwAnswerMs{10000};
    std::atomic<int> nMissedLimit{4};
    std::atomic<DWORD> dwCloseCutMs{5000};
    std::atomic<DWORD> dwTickMs{1000};
    // The frame-length limit applied by OnDataReceived; it starts at the class default and is
    // changed with SetMaxPayloadLength.
    std::atomic<DWORD> dwMaxPayload{CRUVOSocketThread::DEFAULT_MAX_PAYLOAD};

    // A held reference to the record of a socket, released on destruction.
    class CRef {
    public:
        CRef() = default;
        explicit CRef(RVUserParam* p) : m_p(p) {}
        CRef(CRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
        // Swapping hands this object's old reference to other, which releases it when it is
        // destroyed.
        CRef& operator=(CRef&& other) noexcept
        {
            std::swap(m_p, other.m_p);
            return *this;
        }
        ~CRef() { Release(m_p); }
        RVUserParam* get() const { return m_p; }
        RVUserParam* operator->() const { return m_p; }
        explicit operator bool() const { return m_p != nullptr; }

    private:
        RVUserParam* m_p = nullptr;
    };

    static void AddRef(RVUserParam* p) { ++p->nRefs; }
    static void Release(RVUserParam* p)
    {
        if (p && --p->nRefs == 0)
            delete p;
    }

    // AddRef happens under the shared lock. A record found here therefore cannot drop to zero
    // between the lookup and the AddRef, because Unlist needs the exclusive lock first.
    CRef Find(unsigned int hSocket)
    {
        AcquireSRWLockShared(&recordLock);
        const auto it = mapBySocket.find(hSocket);
        RVUserParam* p = it == mapBySocket.end() ? nullptr : it->second;
        if (p)
            AddRef(p);
        ReleaseSRWLockShared(&recordLock);
        return CRef(p);
    }

    // Enters the socket of a record that has not been reported closed.
    void Bind(RVUserParam* p, unsigned int hSocket)
    {
        AcquireSRWLockExclusive(&recordLock);
        // A record already reported closed is not entered again, so a late OnSocketOpened or
        // ConnectHost cannot map a socket to it.
        if (!p->bCloseReported && IsRealSocket(hSocket)) {
            p->hSocket = hSocket;
            mapBySocket[hSocket] = p;
        }
        ReleaseSRWLockExclusive(&recordLock);
    }

    // Takes a record out of the list and the map; false if it was out already.
    bool Unlist(RVUserParam* p)
    {
        AcquireSRWLockExclusive(&recordLock);
        // For example, with records [A,B,C], removing A at index 0 moves C to index 0 and sets its
        // nListIndex to 0, giving [C,B]. When p is the last record, it is swapped with itself.
        const bool bListed = !p->bCloseReported;
        if (bListed) {
            p->bCloseReported = true;
            RVUserParam* pLast = arRecords.back();
            arRecords[p->nListIndex] = pLast;
            pLast->nListIndex = p->nListIndex;
            arRecords.pop_back();
            // The map entry is erased only if it still points at p, so a socket number reused by a
            // newer record keeps its entry.
            const auto it = mapBySocket.find(p->hSocket);
            if (it != mapBySocket.end() && it->second == p)
                mapBySocket.erase(it);
        }
        ReleaseSRWLockExclusive(&recordLock);
        return bListed;
    }
};

// The timer thread starts only if its stop event was created. Without it, no probe is sent and no
// connection is cut by the timer.
CRUVOSocketThread::CRUVOSocketThread() : m_pState(new CState)
{
    if (m_pState->hTimerStop)
        m_pState->hTimerThread.reset(CreateThread(nullptr, 0, &CRUVOSocketThread::_TimerProc, this, 0, nullptr));
}

CRUVOSocketThread::~CRUVOSocketThread()
{
    // The timer is stopped and joined first, so no scan or probe is running while records are
    // deleted below.
    SetEvent(m_pState->hTimerStop.get());
    if (m_pState->hTimerThread)
        WaitForSingleObject(m_pState->hTimerThread.get(), INFINITE);
    // The connections end while this object can still release their records.
    CQuenServerSock::ListenStop(0);
    CQuenServerSock::DestroySocket();
    // Records still listed at this point are deleted directly, whatever their reference count.
    for (RVUserParam* p : m_pState->arRecords)
        delete p;
    delete m_pState;
}

// A miss limit below 1 becomes 1 and a tick of 0 becomes 1, and the other values are taken as
// given. The timer reads all of them on every pass, so changes apply from its next tick.
void CRUVOSocketThread::SetKeepAliveTiming(DWORD dwSilenceMs, DWORD dwAnswerMs, int nMissedLimit, DWORD dwCloseCutMs,
                                           DWORD dwTickMs)
{
    m_pState->dwSilenceMs = dwSilenceMs;
    m_pState->dwAnswerMs = dwAnswerMs;
    m_pState->nMissedLimit = nMissedLimit < 1 ? 1 : nMissedLimit;
    m_pState->dwCloseCutMs = dwCloseCutMs;
    m_pState->dwTickMs = dwTickMs < 1 ? 1 : dwTickMs;
}

// Frames whose length is over this limit are treated as invalid, and the connection is closed.
void CRUVOSocketThread::SetMaxPayloadLength(DWORD dwMaxPayload)
{
    m_pState->dwMaxPayload = dwMaxPayload;
}

int CRUVOSocketThread::ListenStart(unsigned short nPort, int nReserved)
{
    return CQuenServerSock::ListenStart(nPort, nReserved);
}

int CRUVOSocketThread::ListenStop()
{
    return CQuenServerSock::ListenStop(0);
}

int CRUVOSocketThread::IsListenActive()
{
    return CQuenServerSock::IsListenActive();
}

void CRUVOSocketThread::DestroySocket()
{
    CQuenServerSock::DestroySocket();
}

// The record is listed under the exclusive lock but mapped by socket only when the socket is real.
// ConnectHost passes 0, so an outgoing record is mapped later, by Bind.
CRUVOSocketThread::RVUserParam* CRUVOSocketThread::newRVUserParam(void* pUserData, unsigned int hSocket)
{
    auto* p = new RVUserParam;
    p->pUserData = pUserData;
    p->hSocket = hSocket;
    AcquireSRWLockExclusive(&m_pState->recordLock);
    p->nListIndex = m_pState->arRecords.size();
    m_pState->arRecords.push_back(p);
    if (IsRealSocket(hSocket))
        m_pState->mapBySocket[hSocket] = p;
    ReleaseSRWLockExclusive(&m_pState->recordLock);
    return p;
}

void CRUVOSocketThread::deleteRVUserParam(RVUserParam* p)
{
    if (m_pState->Unlist(p))
        CState::Release(p);
}

// Data frames travel as they are; the hooks mark where a payload transformation belongs.
void CRUVOSocketThread::EncodingData(char*, int) {}
void CRUVOSocketThread::DecodingData(char*, int) {}

unsigned int CRUVOSocketThread::ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData)
{
    return ConnectHost(IPStringToAddr(pszAddress), nPort, pUserData);
}

unsigned int CRUVOSocketThread::ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData)
{
    RVUserParam* p = newRVUserParam(pUserData, 0);
    // A second reference is held for the whole call. If the engine reports the open or even the
    // close before ConnectHost returns, the record stays alive until Bind or deleteRVUserParam is
    // done with it.
    CState::CRef hold((CState::AddRef(p), p));
    const unsigned int hSocket = CQuenServerSock::ConnectHost(nAddress, nPort, p);
    if (IsRealSocket(hSocket))
        m_pState->Bind(p, hSocket);
    else
        deleteRVUserParam(p);  // no worker took it: nobody else would release it
    return hSocket;
}

unsigned int CRUVOSocketThread::ConnectAndSendSocket(const char* pszAddress, unsigned short nPort, const char* pData,
                                                     int nLength, int bCloseAfter, void* pUserData)
{
    return ConnectAndSendSocket(IPStringToAddr(pszAddress), nPort, pData, nLength, bCloseAfter, pUserData);
}

unsigned int CRUVOSocketThread::ConnectAndSendSocket(unsigned long nAddress, unsigned short nPort, const char* pData,
                                                     int nLength, int bCloseAfter, void* pUserData)
{
    // The result is 0 when the connect failed. A zero length sends nothing at all, not even an
    // empty frame.
    const unsigned int hSocket = ConnectHost(nAddress, nPort, pUserData);
    if (hSocket == 0)
        return 0;
    if (nLength == 0)
        return hSocket;
    // A send failure disconnects, since bDisconnectOnFail is 1, and the result is 0 even though a
    // socket was opened.
    if (!SendSocket(hSocket, pData, nLength, 0, 1))
        return 0;
    if (bCloseAfter)
        SendClose(hSocket);
    return hSocket;
}

unsigned int CRUVOSocketThread::ConnectAndSendSocket(const char* pszAddress, unsigned short nPort, CRUVOParser* pParser,
                                                     int bCloseAfter, void* pUserData)
{
    return ConnectAndSendSocket(IPStringToAddr(pszAddress), nPort, pParser, bCloseAfter, pUserData);
}

unsigned int CRUVOSocketThread::ConnectAndSendSocket(unsigned long nAddress, unsigned short nPort, CRUVOParser* pParser,
                                                     int bCloseAfter, void* pUserData)
{
    const unsigned int hSocket = ConnectHost(nAddress, nPort, pUserData);
    if (hSocket == 0)
        return 0;
    if (!pParser)
        return hSocket;
    if (!SendSocket(hSocket, pParser, 0, 1))
        return 0;
    if (bCloseAfter)
        SendClose(hSocket);
    return hSocket;
}

// The fourth argument is ignored.
int CRUVOSocketThread::SendSocket(unsigned int hSocket, const char* pData, int nLength, int, int bDisconnectOnFail)
{
    // A negative length, or a positive length with null data, fails without recording anything. A
    // socket with no record is still handed to the engine, with a null record.
    if (nLength < 0 || (nLength > 0 && !pData))
        return 0;
    CState::CRef p = m_pState->Find(hSocket);
    if (p) {
        if (p->bClosing)
            return 0;
        // A data send counts as activity, which puts off the next probe. It also clears
        // bControlSend, so OnAllDataSent reaches the subclass.
        p->dwLastActivity = GetTickCount();
        p->bControlSend = 0;
    }
    // Header and payload go to the engine as one block, so the frames of
    // different senders never interleave.
    const std::size_t nFrame = RUVO_FRAME_HEADER_SIZE + static_cast<std::size_t>(nLength);
    std::unique_ptr<char[]> pFrame(new (std::nothrow) char[nFrame]);
    if (!pFrame)
        return 0;
    RUVOFrameHeader header;
    header.nLength = static_cast<std::uint32_t>(nLength);
    EncodeFrameHeader(header, reinterpret_cast<unsigned char*>(pFrame.get()));
    // A zero-length data frame is the header alone.
    if (nLength > 0) {
        std::memcpy(pFrame.get() + RUVO_FRAME_HEADER_SIZE, pData, static_cast<std::size_t>(nLength));
        EncodingData(pFrame.get() + RUVO_FRAME_HEADER_SIZE, nLength);
    }
    if (_SendSocket(hSocket, pFrame.get(), static_cast<int>(nFrame), p.get()))
        return 1;
    // With bDisconnectOnFail set, the failure is recorded first, so the close is later reported as
    // a send failure.
    if (bDisconnectOnFail) {
        if (p)
            p->Record(kCodeSendFailed, kDetailTimedOut);
        _DisconnectHost(hSocket, p.get());
    }
    return 0;
}

int CRUVOSocketThread::SendSocket(unsigned int hSocket, CRUVOParser* pParser, int nReserved, int bDisconnectOnFail)
{
    if (!pParser)
        return 0;
    CState::CRef p = m_pState->Find(hSocket);
    if (p) {
        if (p->bClosing)
            return 0;
        p->dwLastActivity = GetTickCount();
        p->bControlSend = 0;
    }
    int nLength = 0;
    char* pPacket = pParser->newGetPacketData(nLength);
    // On failure this overload records and disconnects whatever bDisconnectOnFail is.
    const int nResult = SendSocket(hSocket, pPacket, nLength, nReserved, bDisconnectOnFail);
    pParser->deletePacketData(pPacket);
    if (!nResult) {
        if (p)
            p->Record(kCodeSendFailed, kDetailTimedOut);
        _DisconnectHost(hSocket, p.get());
    }
    return nResult;
}

// Sends only a header carrying byType, with no payload after it.
int CRUVOSocketThread::SendControl(unsigned int hSocket, RVUserParam* p, unsigned char byType)
{
    RUVOFrameHeader header;
    header.byType = byType;
    unsigned char frame[RUVO_FRAME_HEADER_SIZE];
    EncodeFrameHeader(header, frame);
    return _SendSocket(hSocket, reinterpret_cast<const char*>(frame), sizeof(frame), p);
}

// The error is recorded first so the close report carries this reason. Marking the record closing
// then makes later data and sends be refused before the engine disconnects.
void CRUVOSocketThread::CloseWithError(unsigned int hSocket, RVUserParam* p, int nCode, int nDetail)
{
    p->Record(nCode, nDetail);
    p->bClosing = 1;
    _DisconnectHost(hSocket, p);
}

// A graceful close only sends FRAME_CLOSE. The socket then ends when the engine reports the close,
// or when the timer cuts it after dwCloseCutMs, because bClosing is set and the activity time is
// reset here. Calling again while closing returns 1 without sending.
int CRUVOSocketThread::SendClose(unsigned int hSocket)
{
    CState::CRef p = m_pState->Find(hSocket);
    if (p) {
        if (p->bClosing)
            return 1;
        p->dwLastActivity = GetTickCount();
        p->bControlSend = 1;
        p->bClosing = 1;
    }
    return SendControl(hSocket, p.get(), FRAME_CLOSE);
}

// Only sockets with a record are probed. A failed send records a send failure and disconnects.
int CRUVOSocketThread::SendCheckAlive(unsigned int hSocket)
{
    CState::CRef p = m_pState->Find(hSocket);
    if (!p)
        return 0;
    if (p->bClosing)
        return 1;
    p->dwProbeTime = GetTickCount();
    p->bAwaitingAnswer = 1;
    p->bControlSend = 1;
    if (SendControl(hSocket, p.get(), FRAME_CHECK_ALIVE))
        return 1;
    p->Record(kCodeSendFailed, kDetailTimedOut);
    _DisconnectHost(hSocket, p.get());
    return 0;
}

int CRUVOSocketThread::SendCheckAliveAck(unsigned int hSocket)
{
    CState::CRef p = m_pState->Find(hSocket);
    if (p) {
        if (p->bClosing)
            return 1;
        p->dwLastActivity = GetTickCount();
        p->bControlSend = 1;
    }
    if (SendControl(hSocket, p.get(), FRAME_CHECK_ALIVE_ACK))
        return 1;
    if (p)
        p->Record(kCodeSendFailed, kDetailTimedOut);
    _DisconnectHost(hSocket, p.get());
    return 0;
}

// A hard close marks the record closing first, so bytes still arriving are dropped.
void CRUVOSocketThread::DisconnectHost(unsigned int hSocket, int bGraceful)
{
    if (!IsRealSocket(hSocket))
        return;
    if (bGraceful) {
        SendClose(hSocket);
        return;
    }
    CState::CRef p = m_pState->Find(hSocket);
    if (p)
        p->bClosing = 1;
    _DisconnectHost(hSocket, p.get());
}

// The reference covers only the lookup, and the pointer returned is the application's own.
void* CRUVOSocketThread::GetUserData(unsigned int hSocket)
{
    CState::CRef p = m_pState->Find(hSocket);
    return p ? p->pUserData : nullptr;
}

std::string CRUVOSocketThread::GetErrorString(int nCode)
{
    static const struct {
        int nCode;
        const wchar_t* pszText;
    } s_texts[] = {
        {-10000,
         L"\uC5F0\uACB0\uC774 \uB098\uC5D0\uC758\uD574 \uC815\uC0C1\uC801\uC73C\uB85C \uB04A\uACBC\uC2B5\uB2C8\uB2E4."},
        {-10001, L"\uC5F0\uACB0\uC774 \uC790\uC2E0\uC5D0 \uC758\uD558\uC5EC \uB04A\uACBC\uC2B5\uB2C8\uB2E4."},
        {-10002, L"\uC708\uB3C4\uC6B0\uAC00 \uD30C\uAD34\uB418\uAE30 \uC704\uD558\uC5EC \uC18C\uCF13\uC744 "
                 L"\uB04A\uC5C8\uC2B5\uB2C8\uB2E4."},
        {-10003, L"\uC5F0\uACB0\uC774 \uC0C1\uB300\uBC29\uC5D0\uC758\uD574 \uC815\uC0C1\uC801\uC73C\uB85C "
                 L"\uB04A\uACBC\uC2B5\uB2C8\uB2E4."},
        {-10004, L"\uC0C1\uB300\uBC29\uC774 \uC5F0\uACB0\uC744 \uB04A\uC5C8\uC2B5\uB2C8\uB2E4."},
        {-10010, L"\uD638\uC2A4\uD2B8\uC5D0 \uC5F0\uACB0\uC744 \uC2E4\uD328\uD558\uC600\uC2B5\uB2C8\uB2E4."},
        {-10011,
         L"\uC5F0\uACB0\uD558\uB824\uB294 \uD638\uC2A4\uD2B8\uAC00 \uC874\uC7AC\uD558\uC9C0 \uC54A\uC2B5\uB2C8\uB2E4."},
        {-10012, L"\uC5F0\uACB0\uD558\uB824\uB294 \uD638\uC2A4\uD2B8\uAC00 \uD3EC\uD2B8\uB97C \uC5F4\uC9C0 "
                 L"\uC54A\uC558\uC2B5\uB2C8\uB2E4."},
        {-10020, L"\uC624\uB958\uB85C \uC778\uD558\uC5EC \uC18C\uCF13\uC774 \uB04A\uACBC\uC2B5\uB2C8\uB2E4."},
        {-10021,
         L"\uC5F0\uACB0 \uD6C4 \uB370\uC774\uD130 \uC804\uC1A1\uC744 \uD558\uC9C0 \uC54A\uC558\uC2B5\uB2C8\uB2E4."},
        {-10022, L"\uC5F0\uACB0 \uC218\uC2E0 \uC774\uD6C4 \uB370\uC774\uD130\uAC00 \uC624\uC9C0 "
                 L"\uC54A\uC558\uC2B5\uB2C8\uB2E4."},
        {-10023, L"CHECK ALIVE\uC758 \uC751\uB2F5\uC774 \uC624\uC9C8 \uC558\uC558\uC2B5\uB2C8\uB2E4."},
        {-10024, L"\uB370\uC774\uD130 \uC804\uC1A1\uC2DC Timeout\uC774 \uBC1C\uC0DD\uB418\uC5C8\uC2B5\uB2C8\uB2E4."},
        {-10025, L"\uC798\uBABB\uB41C Packet\uC744 \uC218\uC2E0\uD558\uC600\uC2B5\uB2C8\uB2E4."},
        {-10026, L"\uD638\uC2A4\uD2B8\uC758 \uC11C\uBE44\uC2A4 \uC624\uB958\uB85C \uC18C\uCF13\uC744 "
                 L"\uB04A\uC5C8\uC2B5\uB2C8\uB2E4."},
        {-10027, L"\uB124\uD2B8\uC6CC\uD06C\uC5D0 \uBB38\uC81C\uAC00 \uC0DD\uACA8 \uC18C\uCF13\uC744 "
                 L"\uB04A\uC5C8\uC2B5\uB2C8\uB2E4."},
    };
    for (const auto& entry : s_texts) {
        if (entry.nCode != nCode)
            continue;
        // The first call sizes the ANSI text including its terminator. A result of 1 means an
        // empty text and 0 a failed conversion, and both give an empty string.
        const int nBytes = WideCharToMultiByte(CP_ACP, 0, entry.pszText, -1, nullptr, 0, nullptr, nullptr);
        if (nBytes <= 1)
            return std::string();
        std::string text(static_cast<std::size_t>(nBytes), '\0');
        WideCharToMultiByte(CP_ACP, 0, entry.pszText, -1, &text[0], nBytes, nullptr, nullptr);
        // This drops the terminator that nBytes counts.
        text.resize(static_cast<std::size_t>(nBytes - 1));
        return text;
    }
    return std::string();
}

// ---- the pooled engine's callbacks ----

void CRUVOSocketThread::OnListenStarted()
{
    OnRVListenStarted();
}

void CRUVOSocketThread::OnListenSockError(int, int nError)
{
    OnRVListenError(nError);
}

void CRUVOSocketThread::OnListenEnded()
{
    OnRVListenEnded();
}

// A record is made for every accepted socket, even when the subclass returns null, and the engine
// is given the record rather than the application's pointer.
void* CRUVOSocketThread::OnListenAccepted(unsigned int hSocket)
{
    return newRVUserParam(OnRVListenAccepted(hSocket), hSocket);
}

void CRUVOSocketThread::OnSocketOpened(unsigned int hSocket, void* pUserData)
{
    auto* p = static_cast<RVUserParam*>(pUserData);
    if (!p)
        return;
    // An outgoing connection is known by its socket from here on, even
    // before ConnectHost has returned it.
    m_pState->Bind(p, hSocket);
    // The subclass gets its own user data, not the record.
    OnRVSocketOpened(hSocket, p->pUserData);
}

// The return value is the number of bytes taken. When the data is dropped or closed as invalid,
// that is all of nLength; otherwise it is CutFrames' consumed count.
int CRUVOSocketThread::OnDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData)
{
    auto* p = static_cast<RVUserParam*>(pUserData);
    if (!p || p->bClosing)
        return nLength;  // bytes after a local close are dropped
    p->dwLastActivity = GetTickCount();
    // Each whole frame goes to HandleFrame, and a 0 from it stops the cutting at that frame.
    const ruvo::CutResult result = ruvo::CutFrames(
        reinterpret_cast<const unsigned char*>(pData), static_cast<std::size_t>(nLength), m_pState->dwMaxPayload.load(),
        [&](const RUVOFrameHeader& header, const unsigned char* pPayload) {
            return HandleFrame(hSocket, p, header.byType, header.byFlag, pPayload, header.nLength) != 0;
        });
    // A bad signature or a length over the limit closes the connection as an invalid frame.
    switch (result.end) {
    case ruvo::CutEnd::BadSignature:
    case ruvo::CutEnd::TooLong:
        CloseWithError(hSocket, p, kCodeReceive, kDetailInvalidFrame);
        return nLength;
    case ruvo::CutEnd::NeedMore:
    case ruvo::CutEnd::Stopped:
        break;
    }
    return static_cast<int>(result.nConsumed);
}

// Acts on one whole frame; 0 when the bytes after it are not to be read.
int CRUVOSocketThread::HandleFrame(unsigned int hSocket, RVUserParam* p, unsigned char byType, unsigned char byFlag,
                                   const unsigned char* pPayload, DWORD nLength)
{
    switch (byType) {
    case FRAME_DATA:
        // Data frames with a non-zero flag are taken off the stream and dropped.
        if (byFlag == 0) {
            // The subclass gets a buffer of its own, valid during the call.
            std::unique_ptr<char[]> pCopy;
            // An empty payload reaches the subclass as a null pointer with length 0.
            if (nLength > 0) {
                pCopy.reset(new (std::nothrow) char[nLength]);
                if (!pCopy) {
                    // Running out of memory closes the connection with WSAENOBUFS as the detail,
                    // which DecideCloseReason passes through unchanged.
                    CloseWithError(hSocket, p, kCodeReceive, WSAENOBUFS);
                    return 0;
                }
                std::memcpy(pCopy.get(), pPayload, nLength);
                DecodingData(pCopy.get(), static_cast<int>(nLength));
            }
            OnRVDataReceived(hSocket, pCopy.get(), static_cast<int>(nLength), p->pUserData);
        }
        // The subclass may close the connection inside OnRVDataReceived, and then the rest of the
        // batch is not read.
        return p->bClosing ? 0 : 1;
    case FRAME_CHECK_ALIVE:
        // A probe from the peer is answered with an ack, and receiving it counts as activity.
        if (!p->bClosing) {
            p->dwLastActivity = GetTickCount();
            p->bControlSend = 1;
            if (!SendControl(hSocket, p, FRAME_CHECK_ALIVE_ACK)) {
                p->Record(kCodeSendFailed, kDetailTimedOut);
                _DisconnectHost(hSocket, p);
            }
        }
        return 1;
    case FRAME_CHECK_ALIVE_ACK:
        // An ack clears the miss count, even one that arrives after the timer has already counted
        // the probe as missed.
        p->bAwaitingAnswer = 0;
        p->nMissedAnswers = 0;
        return 1;
    case FRAME_CLOSE:
        CloseWithError(hSocket, p, kCodeReceive, kDetailCloseFrame);
        return 0;
    default:
        CloseWithError(hSocket, p, kCodeReceive, kDetailInvalidFrame);
        return 0;
    }
}

void CRUVOSocketThread::OnAllDataSent(unsigned int hSocket, void* pUserData)
{
    auto* p = static_cast<RVUserParam*>(pUserData);
    if (p && !p->bControlSend)
        OnRVAllDataSent(hSocket, p->pUserData);
}

// Errors found by the engine go into the same record, so whichever of the engine or this file
// records last decides the close reason.
void CRUVOSocketThread::OnErrorSocket(unsigned int, int nCode, int nError, void* pUserData)
{
    if (auto* p = static_cast<RVUserParam*>(pUserData))
        p->Record(nCode, nError);
}

// The close is reported once, with the reason taken from the last recorded error, and then the
// connection's reference is dropped. The record is deleted when any other holders release theirs.
void CRUVOSocketThread::OnSocketClosed(unsigned int hSocket, void* pUserData)
{
    auto* p = static_cast<RVUserParam*>(pUserData);
    if (!p)
        return;
    const CloseReason reason = DecideCloseReason(p->bNoErrorYet != 0, p->nErrorCode, p->nErrorDetail);
    OnRVSocketClosed(hSocket, reason.nReason, reason.nDetail, p->pUserData);
    deleteRVUserParam(p);
}

// ---- keep-alive and close timer ----

unsigned long __stdcall CRUVOSocketThread::_TimerProc(void* pParam)
{
    // CAutoThreadInit lives for the whole timer thread.
    CAutoThreadInit init;
    static_cast<CRUVOSocketThread*>(pParam)->TimerProc();
    return 0;
}

void CRUVOSocketThread::TimerProc()
{
    CState& state = *m_pState;
    std::vector<RVUserParam*> arCut;
    std::vector<RVUserParam*> arProbe;
    // Each pass waits one tick on the stop event, and any result other than a timeout ends the
    // thread. The tick length is read again on every pass.
    while (WaitForSingleObject(state.hTimerStop.get(), state.dwTickMs) == WAIT_TIMEOUT) {
        const DWORD dwSilence = state.dwSilenceMs;
        const DWORD dwAnswer = state.dwAnswerMs;
        const DWORD dwCut = state.dwCloseCutMs;
        const DWORD nMissedLimit = static_cast<DWORD>(state.nMissedLimit.load());
        // The scan holds only the shared lock. Cuts and probes are collected with one reference
        // each and carried out after the lock is released, so no engine call is made while it is
        // held.
        AcquireSRWLockShared(&state.recordLock);
        const DWORD dwNow = GetTickCount();
        for (std::size_t i = state.arRecords.size(); i-- > 0;) {
            RVUserParam* p = state.arRecords[i];
            if (p->bClosing) {
                // Unsigned subtraction stays correct across the tick counter's wraparound. For
                // example, last activity 4294967000 and now 200 give a difference of 496.
                if (dwNow - p->dwLastActivity >= dwCut) {
                    CState::AddRef(p);
                    arCut.push_back(p);
                }
                continue;
            }
            // For example, with the defaults a probe unanswered for over 10 s counts one miss. The
            // fourth miss in a row records a keep-alive timeout and cuts the connection.
            if (p->bAwaitingAnswer && dwNow - p->dwProbeTime > dwAnswer) {
                p->bAwaitingAnswer = 0;
                if (++p->nMissedAnswers >= nMissedLimit) {
                    p->Record(kCodeKeepAlive, kDetailTimedOut);
                    CState::AddRef(p);
                    arCut.push_back(p);
                    continue;
                }
            }
            if (dwNow - p->dwLastActivity > dwSilence) {
                // The activity time is moved forward when the record is collected, so the same
                // connection is not collected again on the next tick while its probe is pending.
                p->dwLastActivity = dwNow;
                CState::AddRef(p);
                arProbe.push_back(p);
            }
        }
        ReleaseSRWLockShared(&state.recordLock);

        // Acted on outside the lock; the engine checks that each socket still
        // belongs to the record, so a socket reused meanwhile is left alone.
        for (RVUserParam* p : arCut) {
            // A record whose socket is still 0 is only released, with no disconnect.
            if (IsRealSocket(p->hSocket))
                _DisconnectHost(p->hSocket, p);
            CState::Release(p);
        }
        for (RVUserParam* p : arProbe) {
            const unsigned int hSocket = p->hSocket;
            // Closing is checked again here, because it may have been set after the scan.
            if (IsRealSocket(hSocket) && !p->bClosing) {
                p->dwProbeTime = GetTickCount();
                p->bAwaitingAnswer = 1;
                p->bControlSend = 1;
                if (!SendControl(hSocket, p, FRAME_CHECK_ALIVE)) {
                    p->Record(kCodeSendFailed, kDetailTimedOut);
                    _DisconnectHost(hSocket, p);
                }
            }
            CState::Release(p);
        }
        // The vectors keep their capacity between ticks, and each reference taken in the scan has
        // already been released above.
        arCut.clear();
        arProbe.clear();
    }
}

// The default hooks do nothing. The null returned by OnRVListenAccepted becomes the accepted
// connection's user data.
void CRUVOSocketThread::OnRVListenStarted() {}
void CRUVOSocketThread::OnRVListenError(int) {}
void CRUVOSocketThread::OnRVListenEnded() {}
void* CRUVOSocketThread::OnRVListenAccepted(unsigned int)
{
    return nullptr;
}
void CRUVOSocketThread::OnRVSocketOpened(unsigned int, void*) {}
void CRUVOSocketThread::OnRVDataReceived(unsigned int, char*, int, void*) {}
void CRUVOSocketThread::OnRVAllDataSent(unsigned int, void*) {}
void CRUVOSocketThread::OnRVSocketClosed(unsigned int, int, int, void*) {}
