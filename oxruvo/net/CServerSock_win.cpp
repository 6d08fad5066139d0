#include "common/net/SocketHelpers.h"
#include "common/win/LockGuards.h"
#include "common/win/UniqueAny.h"

#include "CServerSock.h"
#include "oxruvo/net/ServerSockThreads_win.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "CAutoThreadInit.h"

static_assert(sizeof(SOCKET) == sizeof(unsigned int), "real sockets travel as the 32-bit sockets of x86 Windows");

namespace {

constexpr int kSlotCount = 2000;
constexpr int kLastGeneration = 30;
constexpr int kBufferStep = 409600;
constexpr int kMinFreeBytes = 5000;
constexpr DWORD kWaitSliceMs = 1000;
constexpr DWORD kFirstDataWaitMs = 5000;
constexpr DWORD kThreadStartWaitMs = 1000;
constexpr DWORD kConnectedWaitMs = 3000;
constexpr DWORD kSubListenEndWaitMs = 1000;
constexpr DWORD kResetPollMs = 10;
constexpr int kListenBacklog = 20;
constexpr int kMaxSubListenThreads = kSlotCount - 2;

using ruvo::CExclusiveLock;
using ruvo::CSharedLock;

using ruvo::EngineSocket;
using ruvo::NewManualEvent;

// The engine's sockets are non-blocking, so a peer that stops reading can
// never hold a sending thread (or DestroySocket) for good. Connection threads
// wait in overlapped reads together with their connection's wake event: a
// local close wakes them at once, and only the connection's own thread ever
// closes its socket.
bool SetNonBlocking(SOCKET s)
{
    u_long nOn = 1;
    return ioctlsocket(s, FIONBIO, &nOn) == 0;
}

timeval ToTimeval(DWORD dwMilliseconds)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(dwMilliseconds / 1000);
    tv.tv_usec = static_cast<long>((dwMilliseconds % 1000) * 1000);
    return tv;
}

int SelectOne(SOCKET s, bool bWrite, DWORD dwMilliseconds)
{
    if (s == 0)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = ToTimeval(dwMilliseconds);
    return select(0, bWrite ? nullptr : &set, bWrite ? &set : nullptr, nullptr, dwMilliseconds == 0 ? nullptr : &tv);
}

}  // namespace

struct CServerSock::CImpl {
    enum class Notify {
        None,     // an accepted connection not yet reported by OnListenAccepted
        Running,  // OnListenAccepted is being called
        Done,
    };

    // One connection. Every field is guarded by the slot's lock. Threads
    // other than the connection's own (senders, DisconnectHost, reset) count
    // themselves in nUsers while they use it; the connection thread ends the
    // connection (socket closed, OnSocketClosed, slot freed) only once none
    // is left, so no callback of theirs comes after OnSocketClosed and no
    // send goes to a socket handle that has been closed and reused.
    struct CSlot {
        SRWLOCK lock = SRWLOCK_INIT;
        CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // nUsers or notify changed
        bool bTaken = false;
        unsigned int nSocketID = 0;
        SOCKET realSock = 0;  // INVALID_SOCKET once the engine closed it
        // Set by a local close or when the connection ends; the identifier is
        // no longer valid from then on.
        bool bClosing = false;
        void* pUserData = nullptr;
        HANDLE hConnected = nullptr;  // outgoing only; owned by the connection thread
        HANDLE hWake = nullptr;       // set by a local close; owned by the connection thread
        bool bAccepted = false;
        Notify notify = Notify::None;
        DWORD dwNotifyThread = 0;
        int nUsers = 0;
    };

    using CListenRun = ruvo::CListenRun;
    using CStartTicket = ruvo::CStartTicket;
    using CThreadSet = ruvo::CThreadSet;

    // A connection thread's receive buffer: allocated when the first bytes
    // arrive, grown and shrunk by the owner's buffer functions.
    struct CReceiveBuffer {
        char* pData = nullptr;
        int nSize = 0;
        int nPending = 0;

        ~CReceiveBuffer() { std::free(pData); }

        bool MakeRoom(CServerSock& owner)
        {
            if (!pData) {
                pData = static_cast<char*>(std::malloc(kBufferStep));
                nSize = pData ? kBufferStep : 0;
                return pData != nullptr;
            }
            if (nSize - nPending < kMinFreeBytes) {
                int nNewSize = 0;
                char* pNew = owner.ReallocBuffer(pData, nPending, nSize, 0, &nNewSize);
                if (!pNew)
                    return false;
                pData = pNew;
                nSize = nNewSize;
            } else if (nPending == 0 && nSize > kBufferStep) {
                int nWanted = kBufferStep;
                pData = owner.ReduceBuffer(pData, nPending, nSize, &nWanted);
                nSize = nWanted;
            }
            return true;
        }

        // What OnDataReceived answered: more than pending (or all) empties the
        // buffer, 0 or less keeps everything.
        void Consume(int nUsed)
        {
            if (nUsed <= 0)
                return;
            if (nUsed >= nPending) {
                nPending = 0;
                return;
            }
            std::memmove(pData, pData + nUsed, static_cast<std::size_t>(nPending - nUsed));
            nPending -= nUsed;
        }
    };

    explicit CImpl(CServerSock& owner) : owner(owner) {}

    CServerSock& owner;
    CSlot arSlots[kSlotCount];
    int arGenerations[kSlotCount] = {};

    // Listening, under controlLock.
    SRWLOCK controlLock = SRWLOCK_INIT;
    common::UniqueEvent hListenRunning = NewManualEvent(true);
    unsigned short nListenPort = 0xFFFF;
    int nSubListenCount = 0;
    std::shared_ptr<CListenRun> pListenRun;
    DWORD dwListenThreadID = 0;

    // DestroySocket holds this exclusively while it raises nStopping, so no
    // ConnectHost or ListenStart is half way through when the ending starts.
    SRWLOCK lifecycleLock = SRWLOCK_INIT;
    std::atomic<int> nStopping{0};
    CThreadSet threads;

    // ---- slots ----

    CSlot* SlotOf(unsigned int nSocketID)
    {
        const unsigned int nSlot = nSocketID % kSlotCount;
        return nSlot == 0 ? nullptr : &arSlots[nSlot];
    }

    static bool IsValidLocked(const CSlot& slot, unsigned int nSocketID)
    {
        return slot.bTaken && nSocketID != 0 && slot.nSocketID == nSocketID && !slot.bClosing && slot.realSock != 0 &&
               slot.realSock != INVALID_SOCKET;
    }

    static bool IsClosing(CSlot& slot)
    {
        CSharedLock guard(slot.lock);
        return slot.bClosing;
    }

    // Under the slot's exclusive lock, on the thread that owns the socket:
    // waits until no other thread uses the connection; the socket may then
    // be closed.
    static void LetGoWhenUnusedLocked(CSlot& slot)
    {
        while (slot.nUsers > 0)
            SleepConditionVariableSRW(&slot.changed, &slot.lock, INFINITE, 0);
        slot.hWake = nullptr;
        slot.hConnected = nullptr;
        slot.realSock = INVALID_SOCKET;
    }

    // A foreign thread's use of a valid identifier; false when it is not valid.
    static bool EnterUser(CSlot& slot, unsigned int nSocketID, SOCKET& s, HANDLE& hConnected)
    {
        CExclusiveLock guard(slot.lock);
        if (!IsValidLocked(slot, nSocketID))
            return false;
        ++slot.nUsers;
        s = slot.realSock;
        hConnected = slot.hConnected;
        return true;
    }

    static void LeaveUser(CSlot& slot)
    {
        CExclusiveLock guard(slot.lock);
        --slot.nUsers;
        WakeAllConditionVariable(&slot.changed);
    }

    // Under the exclusive lock: waits while another thread reports the
    // connection with OnListenAccepted (unless that thread is this one).
    static void WaitForNotifyLocked(CSlot& slot)
    {
        while (slot.notify == Notify::Running && slot.dwNotifyThread != GetCurrentThreadId())
            SleepConditionVariableSRW(&slot.changed, &slot.lock, INFINITE, 0);
    }

    // Reports a connection that was still waiting for its first data, on the
    // calling thread, and stores the user data it gets.
    void NotifyAccepted(CSlot& slot, unsigned int nSocketID, void*& pUserData)
    {
        pUserData = owner.OnListenAccepted(nSocketID);
        CExclusiveLock guard(slot.lock);
        slot.pUserData = pUserData;
        slot.notify = Notify::Done;
        WakeAllConditionVariable(&slot.changed);
    }

    // Local close: the connection is marked closing and its thread woken,
    // which ends it. bReportReset: the reset report comes first.
    void CloseLocally(unsigned int nSocketID, bool bReportReset)
    {
        CSlot* pSlot = SlotOf(nSocketID);
        if (!pSlot)
            return;
        CSlot& slot = *pSlot;
        bool bNotify = false;
        void* pUserData = nullptr;
        {
            CExclusiveLock guard(slot.lock);
            if (!IsValidLocked(slot, nSocketID))
                return;
            WaitForNotifyLocked(slot);
            if (!IsValidLocked(slot, nSocketID))
                return;
            // A connection still waiting for its first data is made known to the
            // application first; it then ends with OnSocketClosed like any other.
            bNotify = slot.bAccepted && slot.notify == Notify::None;
            if (bNotify) {
                slot.notify = Notify::Running;
                slot.dwNotifyThread = GetCurrentThreadId();
            }
            slot.bClosing = true;
            if (slot.hWake)
                SetEvent(slot.hWake);
            ++slot.nUsers;
            pUserData = slot.pUserData;
        }
        if (bNotify)
            NotifyAccepted(slot, nSocketID, pUserData);
        if (bReportReset)
            owner.OnErrorSocket(nSocketID, 0, WSAESHUTDOWN, pUserData);
        LeaveUser(slot);
    }

    // ---- connection threads ----

    enum class StartOutcome {
        Open,
        Dropped,  // accepted, nothing arrived in time, or closed before it was reported
        Failed,   // connect failed
        Closed,   // closed locally before it opened
    };

    // The end of a connection on its own thread. nCode != 0: the error report
    // it gets unless it was closed locally.
    void EndConnection(int nSlot, EngineSocket& socket, int nCode, int nError, bool bReportClosed)
    {
        CSlot& slot = arSlots[nSlot];
        bool bLocal = false;
        unsigned int nSocketID = 0;
        void* pUserData = nullptr;
        HANDLE hConnected = nullptr;
        {
            CExclusiveLock guard(slot.lock);
            bLocal = slot.bClosing;
            slot.bClosing = true;
            nSocketID = slot.nSocketID;
            pUserData = slot.pUserData;
            hConnected = slot.hConnected;
        }
        // A sender still waiting for the connection goes on and finds it closed.
        if (hConnected)
            SetEvent(hConnected);
        if (!bLocal && nCode != 0)
            owner.OnErrorSocket(nSocketID, nCode, nError, pUserData);
        {
            CExclusiveLock guard(slot.lock);
            LetGoWhenUnusedLocked(slot);
            pUserData = slot.pUserData;
        }
        socket.reset();
        if (bReportClosed)
            owner.OnSocketClosed(nSocketID, pUserData);
        owner.FreeSockData(nSlot);
    }

    enum class ReadResult {
        Done,  // completed: bytes or an error
        TimedOut,
        Woken,  // a local close
    };

    // An overlapped read into pBuffer, waited for together with the wake
    // event (nSize 0: waits until the socket is readable, reads nothing). A
    // read that is given up is cancelled and its end awaited before the
    // buffer and the overlapped block go.
    static ReadResult ReadOrWake(SOCKET s, HANDLE hRead, HANDLE hWake, char* pBuffer, int nSize, DWORD dwTimeout,
                                 DWORD& dwBytes, int& nError)
    {
        WSAOVERLAPPED overlapped = {};
        overlapped.hEvent = hRead;
        char chNothing = 0;
        WSABUF buffer;
        buffer.len = static_cast<ULONG>(nSize);
        buffer.buf = nSize > 0 ? pBuffer : &chNothing;
        DWORD dwFlags = 0;
        dwBytes = 0;
        nError = 0;
        if (WSARecv(s, &buffer, 1, &dwBytes, &dwFlags, &overlapped, nullptr) == 0)
            return ReadResult::Done;
        nError = WSAGetLastError();
        if (nError != WSA_IO_PENDING)
            return ReadResult::Done;
        nError = 0;
        const HANDLE arWait[2] = {hRead, hWake};
        const DWORD dwStart = GetTickCount();
        for (;;) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            const DWORD dwLeft = dwTimeout == INFINITE ? INFINITE : dwTimeout - std::min(dwTimeout, dwElapsed);
            const DWORD dwWait = WaitForMultipleObjects(2, arWait, FALSE, dwLeft);
            if (dwWait == WAIT_OBJECT_0) {
                if (WSAGetOverlappedResult(s, &overlapped, &dwBytes, FALSE, &dwFlags))
                    return ReadResult::Done;
                nError = WSAGetLastError();
                if (nError != WSA_IO_INCOMPLETE)
                    return ReadResult::Done;
                nError = 0;
                ResetEvent(hRead);  // signalled before this read started
                continue;
            }
            CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
            WSAGetOverlappedResult(s, &overlapped, &dwBytes, TRUE, &dwFlags);
            return dwWait == WAIT_TIMEOUT ? ReadResult::TimedOut : ReadResult::Woken;
        }
    }

    // What a read brought: bytes, end of stream (0 bytes) or an error.
    struct CReadOutcome {
        bool bValid = false;
        DWORD dwBytes = 0;
        int nError = 0;
    };

    // An accepted connection becomes known once something arrives within 5 s;
    // what arrived is the first read of its receive loop.
    StartOutcome AwaitFirstData(CSlot& slot, unsigned int nSocketID, SOCKET s, HANDLE hRead, HANDLE hWake,
                                CReceiveBuffer& buffer, CReadOutcome& first)
    {
        // A reset or end of stream counts as arrived too; the receive loop reports it.
        first.bValid = !IsClosing(slot) && buffer.MakeRoom(owner) &&
                       ReadOrWake(s, hRead, hWake, buffer.pData, buffer.nSize, kFirstDataWaitMs, first.dwBytes,
                                  first.nError) == ReadResult::Done;
        {
            CExclusiveLock guard(slot.lock);
            WaitForNotifyLocked(slot);
            if (!first.bValid || slot.bClosing)
                return slot.notify == Notify::Done ? StartOutcome::Closed : StartOutcome::Dropped;
            slot.notify = Notify::Running;
            slot.dwNotifyThread = GetCurrentThreadId();
        }
        void* pUserData = nullptr;
        NotifyAccepted(slot, nSocketID, pUserData);
        return StartOutcome::Open;
    }

    // A non-blocking connect, waited for together with the wake event; the
    // system's own connect time-out applies.
    static StartOutcome ConnectOut(CSlot& slot, SOCKET s, unsigned long nAddress, unsigned short nPort, HANDLE hWake,
                                   int& nError)
    {
        if (IsClosing(slot))
            return StartOutcome::Closed;
        common::UniqueWsaEvent hNetwork(WSACreateEvent());
        if (!hNetwork || WSAEventSelect(s, hNetwork.get(), FD_CONNECT) != 0) {
            nError = WSAGetLastError();
            return StartOutcome::Failed;
        }
        // The socket stays non-blocking once the events are off again.
        const auto stopEvents = common::MakeScopeGuard([s] { WSAEventSelect(s, nullptr, 0); });
        sockaddr_in address = net::Ipv4Address(nAddress, nPort);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return StartOutcome::Open;
        nError = WSAGetLastError();
        if (nError != WSAEWOULDBLOCK)
            return StartOutcome::Failed;
        const HANDLE arWait[2] = {hNetwork.get(), hWake};
        for (;;) {
            const DWORD dwWait = WaitForMultipleObjects(2, arWait, FALSE, INFINITE);
            if (dwWait == WAIT_OBJECT_0 + 1)
                return StartOutcome::Closed;
            WSANETWORKEVENTS events = {};
            if (dwWait != WAIT_OBJECT_0 || WSAEnumNetworkEvents(s, hNetwork.get(), &events) != 0) {
                nError = dwWait == WAIT_OBJECT_0 ? WSAGetLastError() : static_cast<int>(GetLastError());
                return StartOutcome::Failed;
            }
            if (events.lNetworkEvents & FD_CONNECT) {
                nError = events.iErrorCode[FD_CONNECT_BIT];
                return nError == 0 ? StartOutcome::Open : StartOutcome::Failed;
            }
        }
    }

    // Until the connection ends; the result is the end reason reported with
    // code 105 (0: peer closed).
    int ReceiveLoop(CSlot& slot, unsigned int nSocketID, void* pUserData, SOCKET s, HANDLE hRead, HANDLE hWake,
                    CReceiveBuffer& buffer, CReadOutcome read)
    {
        for (;;) {
            if (!read.bValid) {
                if (IsClosing(slot))
                    return 0;
                if (!buffer.pData) {
                    // Nothing received yet: it waits without a buffer, so idle
                    // connections cost none.
                    if (ReadOrWake(s, hRead, hWake, nullptr, 0, INFINITE, read.dwBytes, read.nError) !=
                        ReadResult::Done)
                        return 0;
                    if (read.nError != 0)
                        return read.nError;
                }
                // Bytes that cannot be kept would break the stream: the connection ends.
                if (!buffer.MakeRoom(owner))
                    return WSAENOBUFS;
                if (ReadOrWake(s, hRead, hWake, buffer.pData + buffer.nPending, buffer.nSize - buffer.nPending,
                               INFINITE, read.dwBytes, read.nError) != ReadResult::Done)
                    return 0;
            }
            read.bValid = false;
            if (read.nError == WSAEWOULDBLOCK)
                continue;
            if (read.nError != 0)
                return read.nError;
            if (read.dwBytes == 0)
                return 0;
            buffer.nPending += static_cast<int>(read.dwBytes);
            if (!IsClosing(slot))
                buffer.Consume(owner.OnDataReceived(nSocketID, buffer.pData, buffer.nPending, pUserData));
        }
    }

    void ServeConnection(const SocketThreadParam& param);

    // ---- listening ----

    // The next client of the listen socket, on the thread whose turn it is;
    // INVALID_SOCKET once listening has ended.
    SOCKET AcceptNext(CListenRun& run, sockaddr_in& remote)
    {
        CExclusiveLock turn(run.turn);
        for (;;) {
            const SOCKET listener = run.Current();
            if (listener == 0)
                return INVALID_SOCKET;
            const int nReady = owner.SelectAcceptable(static_cast<unsigned int>(listener), kWaitSliceMs);
            if (nReady == 0)
                continue;
            int nError = 0;
            bool bEnded = false;
            const SOCKET accepted = run.Accept(remote, nError, bEnded);
            if (bEnded || (accepted == INVALID_SOCKET && (nError == WSAENOTSOCK || nError == WSAEINTR)))
                return INVALID_SOCKET;
            if (accepted != INVALID_SOCKET)
                return accepted;
            if (nReady < 0)
                Sleep(kResetPollMs);  // a failing wait must not spin
        }
    }

    void AcceptLoop(CListenRun& run)
    {
        for (;;) {
            sockaddr_in remote = {};
            EngineSocket accepted(AcceptNext(run, remote));
            if (!accepted)
                return;
            ServeAccepted(std::move(accepted), remote);
        }
    }

    void ServeAccepted(EngineSocket accepted, const sockaddr_in& remote);

    std::vector<common::UniqueHandle> StartSubListenThreads(const std::shared_ptr<CListenRun>& pRun);

    // ---- outgoing ----

    // Releases a slot whose connection thread never ran; the caller's owner
    // closes the socket.
    void ReleaseUnstarted(int nSlot)
    {
        CSlot& slot = arSlots[nSlot];
        {
            CExclusiveLock guard(slot.lock);
            slot.bClosing = true;
            LetGoWhenUnusedLocked(slot);
        }
        owner.FreeSockData(nSlot);
    }

    // ConnectHost gave up on a thread that did not start in time: its
    // identifier is refused from now on; the thread releases the slot.
    void MarkAbandoned(int nSlot, unsigned int nSocketID)
    {
        CSlot& slot = arSlots[nSlot];
        CExclusiveLock guard(slot.lock);
        if (slot.bTaken && slot.nSocketID == nSocketID)
            slot.bClosing = true;
    }

    static void MarkFinished(CThreadSet::CEntry* pEntry)
    {
        if (pEntry)
            pEntry->bFinished = true;
    }
};

struct CServerSock::SocketThreadParam {
    CServerSock* pOwner = nullptr;
    SOCKET realSock = INVALID_SOCKET;
    unsigned long nAddress = 0;  // network order
    unsigned short nPort = 0;    // host order
    bool bAccepted = false;
    void* pUserData = nullptr;
    unsigned int nSocketID = 0;
    int nSlot = 0;
    std::shared_ptr<CImpl::CStartTicket> pStart;  // outgoing only
    HANDLE hConnected = nullptr;                  // outgoing only; the connection owns it
    CImpl::CThreadSet::CEntry* pThreadEntry = nullptr;
    std::shared_ptr<CImpl::CListenRun> pRun;  // listen and sub-listen threads
};

void CServerSock::CImpl::ServeConnection(const SocketThreadParam& param)
{
    CSlot& slot = arSlots[param.nSlot];
    EngineSocket socket(param.realSock);
    const common::UniqueEvent hConnected(param.hConnected);
    const common::UniqueEvent hWake = NewManualEvent(false);
    const common::UniqueEvent hRead = NewManualEvent(false);
    {
        CExclusiveLock guard(slot.lock);
        slot.bAccepted = param.bAccepted;
        slot.hWake = hWake.get();
        if (!hWake || !hRead)
            slot.bClosing = true;
    }
    CReceiveBuffer buffer;
    CReadOutcome first;
    int nError = 0;
    const StartOutcome outcome =
        param.bAccepted ? AwaitFirstData(slot, param.nSocketID, param.realSock, hRead.get(), hWake.get(), buffer, first)
                        : ConnectOut(slot, param.realSock, param.nAddress, param.nPort, hWake.get(), nError);
    switch (outcome) {
    case StartOutcome::Dropped:
        EndConnection(param.nSlot, socket, 0, 0, false);
        return;
    case StartOutcome::Failed:
        EndConnection(param.nSlot, socket, 110, nError, true);
        return;
    case StartOutcome::Closed:
        EndConnection(param.nSlot, socket, 0, 0, true);
        return;
    case StartOutcome::Open:
        break;
    }
    void* pUserData = nullptr;
    {
        CSharedLock guard(slot.lock);
        pUserData = slot.pUserData;
    }
    if (hConnected)
        SetEvent(hConnected.get());
    owner.OnSocketOpened(param.nSocketID, pUserData);
    const int nReason =
        ReceiveLoop(slot, param.nSocketID, pUserData, param.realSock, hRead.get(), hWake.get(), buffer, first);
    EndConnection(param.nSlot, socket, 105, nReason, true);
}

void CServerSock::CImpl::ServeAccepted(EngineSocket accepted, const sockaddr_in& remote)
{
    SetNonBlocking(accepted.get());
    const int nSlot = owner.AllocSockData(static_cast<unsigned int>(accepted.get()));
    if (nSlot < 0)
        return;  // no room: the peer sees a close, the application hears nothing
    CSlot& slot = arSlots[nSlot];
    auto* pParam = new (std::nothrow) SocketThreadParam;
    {
        CExclusiveLock guard(slot.lock);
        slot.bAccepted = true;
        // Accepted while DestroySocket ends everything: ended at once.
        if (nStopping > 0 || !pParam)
            slot.bClosing = true;
        if (pParam)
            pParam->nSocketID = slot.nSocketID;
    }
    if (!pParam) {
        ReleaseUnstarted(nSlot);
        return;
    }
    pParam->pOwner = &owner;
    pParam->realSock = accepted.release();  // the connection owns it now
    pParam->nAddress = remote.sin_addr.s_addr;
    pParam->nPort = ntohs(remote.sin_port);
    pParam->bAccepted = true;
    pParam->nSlot = nSlot;
    // Served right here: this thread accepts again once the connection ends.
    owner.SocketThread(pParam);
}

std::vector<common::UniqueHandle> CServerSock::CImpl::StartSubListenThreads(const std::shared_ptr<CListenRun>& pRun)
{
    std::vector<common::UniqueHandle> arThreads;
    for (int i = 0; i < nSubListenCount && !pRun->IsStopped(); ++i) {
        auto* pParam = new (std::nothrow) SocketThreadParam;
        if (!pParam)
            break;
        pParam->pOwner = &owner;
        pParam->pRun = pRun;
        pParam->pThreadEntry = threads.Add();
        common::UniqueHandle hThread;
        if (!threads.Launch(pParam->pThreadEntry, &CServerSock::_SubListenProc, pParam, nullptr, &hThread)) {
            delete pParam;
            break;
        }
        arThreads.push_back(std::move(hThread));
    }
    return arThreads;
}

// ---- construction ----

CServerSock::CServerSock() : m_pImpl(std::make_unique<CImpl>(*this)) {}

CServerSock::~CServerSock()
{
    DestroySocket();
}

// ---- listening ----

int CServerSock::ListenStart(unsigned short nPort, int nSubListenThreads)
{
    CImpl& impl = *m_pImpl;
    CSharedLock life(impl.lifecycleLock);
    if (impl.nStopping > 0)
        return 0;
    CExclusiveLock control(impl.controlLock);
    if (IsListenActive())
        return 0;
    impl.threads.ReapFinished();
    auto* pParam = new (std::nothrow) SocketThreadParam;
    if (!pParam)
        return 0;
    impl.nListenPort = nPort;
    impl.nSubListenCount = std::max(0, std::min(nSubListenThreads, kMaxSubListenThreads));
    impl.pListenRun = std::make_shared<CImpl::CListenRun>();
    pParam->pOwner = this;
    pParam->pRun = impl.pListenRun;
    pParam->pThreadEntry = impl.threads.Add();
    ResetEvent(impl.hListenRunning.get());
    if (!impl.threads.Launch(pParam->pThreadEntry, &CServerSock::_ListenProc, pParam, &impl.dwListenThreadID,
                             nullptr)) {
        SetEvent(impl.hListenRunning.get());
        impl.pListenRun.reset();
        delete pParam;
        return 0;
    }
    return 1;
}

int CServerSock::ListenStop(int)
{
    CImpl& impl = *m_pImpl;
    std::shared_ptr<CImpl::CListenRun> pRun;
    {
        CExclusiveLock control(impl.controlLock);
        if (!IsListenActive())
            return 0;
        pRun = impl.pListenRun;
    }
    if (pRun)
        pRun->Stop();
    return 1;
}

int CServerSock::IsListenActive()
{
    return WaitForSingleObject(m_pImpl->hListenRunning.get(), 0) == WAIT_TIMEOUT ? 1 : 0;
}

unsigned int CServerSock::GetListenSock()
{
    CImpl& impl = *m_pImpl;
    CExclusiveLock control(impl.controlLock);
    return impl.pListenRun ? static_cast<unsigned int>(impl.pListenRun->Current()) : 0;
}

int CServerSock::GetSubListenThreadCount()
{
    CImpl& impl = *m_pImpl;
    CExclusiveLock control(impl.controlLock);
    return impl.nSubListenCount;
}

unsigned long __stdcall CServerSock::_ListenProc(void* pParam)
{
    CAutoThreadInit init;
    auto* pStart = static_cast<SocketThreadParam*>(pParam);
    CServerSock* pOwner = pStart->pOwner;
    CImpl::CThreadSet::CEntry* pEntry = pStart->pThreadEntry;
    pOwner->ListenProc(pStart);
    SetEvent(pOwner->m_pImpl->hListenRunning.get());
    CImpl::MarkFinished(pEntry);
    return 0;
}

void CServerSock::ListenProc(SocketThreadParam* pParam)
{
    CImpl& impl = *m_pImpl;
    const std::shared_ptr<CImpl::CListenRun> pRun = std::move(pParam->pRun);
    delete pParam;

    EngineSocket s(socket(AF_INET, SOCK_STREAM, 0));
    if (!s) {
        OnListenSockError(100, WSAGetLastError());
        OnListenEnded();
        return;
    }
    sockaddr_in address = net::Ipv4Address(htonl(INADDR_ANY), impl.nListenPort);
    const int nSetUpCode = bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ? 101
                           : listen(s.get(), kListenBacklog) != 0                                     ? 102
                                                                                                      : 0;
    if (nSetUpCode != 0) {
        OnListenSockError(nSetUpCode, WSAGetLastError());
        s.reset();
        OnListenEnded();
        return;
    }
    SetNonBlocking(s.get());
    if (!pRun->Publish(std::move(s))) {
        // Stopped while it was being set up: the socket is closed already.
        OnListenEnded();
        return;
    }
    OnListenStarted();
    const std::vector<common::UniqueHandle> arSubThreads = impl.StartSubListenThreads(pRun);
    impl.AcceptLoop(*pRun);
    pRun->Stop();
    OnListenEnded();
    for (const common::UniqueHandle& hThread : arSubThreads)
        WaitForSingleObject(hThread.get(), kSubListenEndWaitMs);
}

unsigned long __stdcall CServerSock::_SubListenProc(void* pParam)
{
    CAutoThreadInit init;
    auto* pStart = static_cast<SocketThreadParam*>(pParam);
    CImpl::CThreadSet::CEntry* pEntry = pStart->pThreadEntry;
    pStart->pOwner->SubListenProc(pStart);
    CImpl::MarkFinished(pEntry);
    return 0;
}

void CServerSock::SubListenProc(SocketThreadParam* pParam)
{
    const std::shared_ptr<CImpl::CListenRun> pRun = std::move(pParam->pRun);
    delete pParam;
    m_pImpl->AcceptLoop(*pRun);
}

// ---- connections ----

unsigned long __stdcall CServerSock::_SocketThread(void* pParam)
{
    CAutoThreadInit init;
    auto* pStart = static_cast<SocketThreadParam*>(pParam);
    CServerSock* pOwner = pStart->pOwner;
    CImpl::CThreadSet::CEntry* pEntry = pStart->pThreadEntry;
    std::shared_ptr<CImpl::CStartTicket> pTicket = pStart->pStart;
    if (pTicket && !pTicket->TryStart()) {
        // ConnectHost has given up on this thread: it only releases what it got.
        const int nSlot = pStart->nSlot;
        const EngineSocket socket(pStart->realSock);
        const common::UniqueEvent hConnected(pStart->hConnected);
        delete pStart;
        pOwner->m_pImpl->ReleaseUnstarted(nSlot);
    } else {
        if (pTicket)
            SetEvent(pTicket->hStarted.get());
        pOwner->SocketThread(pStart);
    }
    pTicket.reset();
    CImpl::MarkFinished(pEntry);
    return 0;
}

void CServerSock::SocketThread(SocketThreadParam* pParam)
{
    const SocketThreadParam param = *pParam;
    delete pParam;
    m_pImpl->ServeConnection(param);
}

unsigned int CServerSock::ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData)
{
    // No name lookup: a text that is not a dotted address fails in connect.
    return ConnectHost(inet_addr(pszAddress ? pszAddress : ""), nPort, pUserData);
}

unsigned int CServerSock::ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData)
{
    CImpl& impl = *m_pImpl;
    CSharedLock life(impl.lifecycleLock);
    if (impl.nStopping > 0)
        return 0;
    impl.threads.ReapFinished();

    EngineSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s || !SetNonBlocking(s.get()))
        return 0;
    const int nSlot = AllocSockData(static_cast<unsigned int>(s.get()));
    if (nSlot < 0)
        return 0;
    auto pTicket = std::make_shared<CImpl::CStartTicket>();
    common::UniqueEvent hConnected = NewManualEvent(false);
    std::unique_ptr<SocketThreadParam> pParam(new (std::nothrow) SocketThreadParam);
    if (!pTicket->hStarted || !hConnected || !pParam) {
        impl.ReleaseUnstarted(nSlot);
        return 0;
    }
    CImpl::CSlot& slot = impl.arSlots[nSlot];
    unsigned int nSocketID = 0;
    {
        CExclusiveLock guard(slot.lock);
        slot.pUserData = pUserData;
        slot.hConnected = hConnected.get();
        nSocketID = slot.nSocketID;
    }
    pParam->pOwner = this;
    pParam->realSock = s.get();
    pParam->nAddress = nAddress;
    pParam->nPort = nPort;
    pParam->pUserData = pUserData;
    pParam->nSocketID = nSocketID;
    pParam->nSlot = nSlot;
    pParam->pStart = pTicket;
    pParam->hConnected = hConnected.get();
    pParam->pThreadEntry = impl.threads.Add();
    if (!impl.threads.Launch(pParam->pThreadEntry, &CServerSock::_SocketThread, pParam.get(), nullptr, nullptr)) {
        impl.ReleaseUnstarted(nSlot);
        return 0;
    }
    // The thread frees the block; the connection closes the event and the socket.
    pParam.release();
    hConnected.release();
    s.release();

    if (WaitForSingleObject(pTicket->hStarted.get(), kThreadStartWaitMs) == WAIT_OBJECT_0)
        return nSocketID;
    // Not started in time. The thread is never killed (it may hold the heap
    // or loader lock); when it runs it sees it was given up and releases the
    // slot, and DestroySocket still joins it.
    if (pTicket->TryAbandon()) {
        impl.MarkAbandoned(nSlot, nSocketID);
        return 0;
    }
    WaitForSingleObject(pTicket->hStarted.get(), INFINITE);  // it started just now
    return nSocketID;
}

int CServerSock::SendSocket(unsigned int nSocketID, const char* pData, int nLength)
{
    CImpl& impl = *m_pImpl;
    CImpl::CSlot* pSlot = impl.SlotOf(nSocketID);
    if (!pSlot || nLength < 0 || (nLength > 0 && !pData))
        return 0;
    CImpl::CSlot& slot = *pSlot;
    SOCKET s = 0;
    HANDLE hConnected = nullptr;
    if (!CImpl::EnterUser(slot, nSocketID, s, hConnected))
        return 0;
    const auto leave = common::MakeScopeGuard([&slot] { CImpl::LeaveUser(slot); });

    // Right after ConnectHost the connection may not be up yet.
    if (hConnected)
        WaitForSingleObject(hConnected, kConnectedWaitMs);
    int nSent = 0;
    while (nSent < nLength) {
        if (CImpl::IsClosing(slot))
            return 0;
        const int nResult = send(s, pData + nSent, nLength - nSent, 0);
        if (nResult != SOCKET_ERROR) {
            nSent += nResult;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK || SelectDataWritable(static_cast<unsigned int>(s), kWaitSliceMs) < 0) {
            impl.CloseLocally(nSocketID, false);
            return 0;
        }
    }
    void* pUserData = nullptr;
    {
        CSharedLock guard(slot.lock);
        pUserData = slot.pUserData;
    }
    OnAllDataSent(nSocketID, pUserData);
    return 1;
}

void CServerSock::DisconnectHost(unsigned int nSocketID, int)
{
    m_pImpl->CloseLocally(nSocketID, false);
}

int CServerSock::ResetConnection(int)
{
    CImpl& impl = *m_pImpl;
    for (int nSlot = kSlotCount - 1; nSlot >= 0; --nSlot) {
        unsigned int nSocketID = 0;
        {
            CImpl::CSlot& slot = impl.arSlots[nSlot];
            CSharedLock guard(slot.lock);
            if (CImpl::IsValidLocked(slot, slot.nSocketID))
                nSocketID = slot.nSocketID;
        }
        if (nSocketID != 0)
            impl.CloseLocally(nSocketID, true);
    }
    // The connection threads free their slots meanwhile.
    for (int nSlot = kSlotCount - 1; nSlot >= 0; --nSlot) {
        bool bSet = false;
        {
            CImpl::CSlot& slot = impl.arSlots[nSlot];
            CSharedLock guard(slot.lock);
            bSet = slot.nSocketID != 0;
        }
        if (bSet)
            Sleep(kResetPollMs);
    }
    return 1;
}

int CServerSock::DestroySocket()
{
    CImpl& impl = *m_pImpl;
    {
        CExclusiveLock life(impl.lifecycleLock);
        ++impl.nStopping;
    }
    ListenStop(0);
    ResetConnection(0);
    DWORD dwListenThreadID = 0;
    {
        CExclusiveLock control(impl.controlLock);
        dwListenThreadID = impl.dwListenThreadID;
    }
    DWORD dwResult = WAIT_OBJECT_0;
    if (dwListenThreadID != GetCurrentThreadId())
        dwResult = WaitForSingleObject(impl.hListenRunning.get(), INFINITE);
    impl.threads.JoinAll();
    --impl.nStopping;
    return static_cast<int>(dwResult);
}

int CServerSock::IsSocket(unsigned int nSocketID)
{
    CImpl::CSlot* pSlot = m_pImpl->SlotOf(nSocketID);
    if (!pSlot)
        return 0;
    CSharedLock guard(pSlot->lock);
    return CImpl::IsValidLocked(*pSlot, nSocketID) ? 1 : 0;
}

unsigned int CServerSock::GetRealSock(unsigned int nSocketID)
{
    CImpl::CSlot* pSlot = m_pImpl->SlotOf(nSocketID);
    if (!pSlot)
        return 0;
    CSharedLock guard(pSlot->lock);
    return CImpl::IsValidLocked(*pSlot, nSocketID) ? static_cast<unsigned int>(pSlot->realSock) : 0;
}

void* CServerSock::GetUserData(unsigned int nSocketID)
{
    CImpl::CSlot* pSlot = m_pImpl->SlotOf(nSocketID);
    if (!pSlot)
        return nullptr;
    CSharedLock guard(pSlot->lock);
    return CImpl::IsValidLocked(*pSlot, nSocketID) ? pSlot->pUserData : nullptr;
}

// ---- slots and buffers ----

int CServerSock::AllocSockData(unsigned int nRealSock)
{
    CImpl& impl = *m_pImpl;
    for (int nSlot = 1; nSlot < kSlotCount; ++nSlot) {
        CImpl::CSlot& slot = impl.arSlots[nSlot];
        CExclusiveLock guard(slot.lock);
        if (slot.bTaken)
            continue;
        int& nGeneration = impl.arGenerations[nSlot];
        if (++nGeneration > kLastGeneration)
            nGeneration = 0;
        slot.bTaken = true;
        slot.nSocketID = static_cast<unsigned int>(nSlot + nGeneration * kSlotCount);
        slot.realSock = static_cast<SOCKET>(nRealSock);
        slot.bClosing = false;
        slot.pUserData = nullptr;
        slot.hConnected = nullptr;
        slot.bAccepted = false;
        slot.notify = CImpl::Notify::None;
        slot.dwNotifyThread = 0;
        slot.nUsers = 0;
        return nSlot;
    }
    return -1;
}

void CServerSock::FreeSockData(int nSlot)
{
    if (nSlot < 1 || nSlot >= kSlotCount)
        return;
    CImpl::CSlot& slot = m_pImpl->arSlots[nSlot];
    CExclusiveLock guard(slot.lock);
    slot.realSock = 0;
    slot.nSocketID = 0;
    slot.pUserData = nullptr;
    slot.hConnected = nullptr;
    slot.bTaken = false;
}

char* CServerSock::ReallocBuffer(char* pOldBuffer, int nPending, int nOldSize, int nExtraSize, int* pnNewSize)
{
    const long long llNewSize = static_cast<long long>(nOldSize) + nExtraSize + kBufferStep;
    if (nOldSize < 0 || nExtraSize < 0 || llNewSize > INT_MAX)
        return nullptr;
    auto* pNew = static_cast<char*>(std::malloc(static_cast<std::size_t>(llNewSize)));
    if (!pNew)
        return nullptr;
    if (pOldBuffer && nOldSize > 0 && nPending > 0)
        std::memcpy(pNew, pOldBuffer, static_cast<std::size_t>(std::min(nPending, nOldSize)));
    std::free(pOldBuffer);
    if (pnNewSize)
        *pnNewSize = static_cast<int>(llNewSize);
    return pNew;
}

char* CServerSock::ReduceBuffer(char* pOldBuffer, int nPending, int nOldSize, int* pnWantedSize)
{
    const int nWanted = pnWantedSize ? *pnWantedSize : 0;
    char* pNew = nPending < nWanted ? static_cast<char*>(std::malloc(static_cast<std::size_t>(nWanted))) : nullptr;
    if (!pNew) {
        if (pnWantedSize)
            *pnWantedSize = nOldSize;
        return pOldBuffer;
    }
    if (pOldBuffer && nOldSize > 0 && nPending > 0)
        std::memcpy(pNew, pOldBuffer, static_cast<std::size_t>(nPending));
    std::free(pOldBuffer);
    return pNew;
}

int CServerSock::SelectAcceptable(unsigned int nRealSock, DWORD dwMilliseconds)
{
    return SelectOne(static_cast<SOCKET>(nRealSock), false, dwMilliseconds);
}

int CServerSock::SelectConnect(unsigned int nRealSock, DWORD dwMilliseconds)
{
    return SelectOne(static_cast<SOCKET>(nRealSock), true, dwMilliseconds);
}

int CServerSock::SelectDataReceived(unsigned int nRealSock, DWORD dwMilliseconds)
{
    return SelectOne(static_cast<SOCKET>(nRealSock), false, dwMilliseconds);
}

int CServerSock::SelectDataWritable(unsigned int nRealSock, DWORD dwMilliseconds)
{
    return SelectOne(static_cast<SOCKET>(nRealSock), true, dwMilliseconds);
}

// ---- callbacks: the base does nothing and consumes everything ----

void CServerSock::OnListenStarted() {}
void CServerSock::OnListenSockError(int, int) {}
void CServerSock::OnListenEnded() {}
void* CServerSock::OnListenAccepted(unsigned int)
{
    return nullptr;
}
void CServerSock::OnSocketOpened(unsigned int, void*) {}
int CServerSock::OnDataReceived(unsigned int, char*, int nLength, void*)
{
    return nLength;
}
void CServerSock::OnAllDataSent(unsigned int, void*) {}
void CServerSock::OnErrorSocket(unsigned int, int, int, void*) {}
void CServerSock::OnSocketClosed(unsigned int, void*) {}
