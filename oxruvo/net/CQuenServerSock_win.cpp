#include "common/net/SocketHelpers.h"
#include "common/win/LockGuards.h"
#include "common/win/UniqueAny.h"

#include "CQuenServerSock.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CAutoThreadInit.h"
#include "RUVOFrame.h"
#include "oxruvo/net/ByteQueue.h"

static_assert(sizeof(SOCKET) == sizeof(unsigned int), "connection handles are the 32-bit sockets of x86 Windows");

namespace {

// Reads of this size keep the number of system calls per received megabyte
// low (under Wine every socket call is a round trip to the server); one read
// takes a whole 64 KiB frame with its header.
constexpr int kReadChunk = 256 * 1024;
// Pieces handed to send() at a time; the socket takes what fits and the rest
// goes on the next FD_WRITE.
constexpr int kSendChunk = 256 * 1024;
constexpr DWORD kHandOverWaitMs = 10000;
constexpr DWORD kAcknowledgeWaitMs = 500;
constexpr unsigned short kLingerSeconds = 5;
constexpr DWORD kAcceptPollMs = 100;
constexpr DWORD kMailboxWaitMs = 2000;
// A worker's wait list: stop, reset, mailbox, then its connections.
constexpr std::size_t kFirstConnection = 3;

// A socket closes even when its lingering close would refuse to (non-blocking
// socket with unsent bytes), so no handle is ever left behind.
using EngineSocket = common::UniqueAny<SOCKET, &net::CloseSocketAlways, INVALID_SOCKET>;

common::UniqueEvent NewManualEvent(bool bSignalled = false)
{
    return common::UniqueEvent(CreateEventA(nullptr, TRUE, bSignalled ? TRUE : FALSE, nullptr));
}

bool IsToleratedSendError(int nError)
{
    return nError == 0 || nError == WSAENOTCONN || nError == WSAEWOULDBLOCK || nError == WSAECONNRESET;
}

void JoinThread(common::UniqueHandle& hThread)
{
    if (!hThread)
        return;
    if (GetThreadId(hThread.get()) != GetCurrentThreadId())
        WaitForSingleObject(hThread.get(), INFINITE);
    hThread.reset();
}

// Connections an outgoing ConnectHost hands to the workers, in turn across
// every engine of the process.
std::atomic<int> s_nConnectRotation(-1);

}  // namespace

struct CQuenServerSock::CImpl {
    struct CWorker;

    // One per connection, from hand-over until the serving worker cleans it up.
    // Owned by the connection map. Locks: the send queue and the closing flag
    // change under the serving worker's lock; the receive remainder is the
    // worker's alone; the serving worker and the hand-over event change under
    // the map lock.
    struct ConnData {
        ruvo::CByteQueue sendQueue;
        ruvo::CByteQueue recvRemainder;
        void* pUserData = nullptr;
        common::UniqueEvent hOpen = NewManualEvent();
        HANDLE hHandOver = nullptr;  // ConnectHost's own event, cleared by it
        CWorker* pWorker = nullptr;
        std::atomic<bool> bClosing{false};
        std::atomic<bool> bErrorReported{false};
        bool bOpened = false;
        bool bClosed = false;
        // Declared last so the socket closes after everything else is gone.
        common::UniqueWsaEvent hNetEvent;
        EngineSocket socket;
    };

    struct CWorker {
        CImpl* pImpl = nullptr;
        int nIndex = 0;
        common::CriticalSection lock;  // send queues, closing flags, removal of its connections
        // Intake: the one-slot mailbox and the number of connections served.
        common::CriticalSection intakeLock;
        ConnData* pMailbox = nullptr;
        bool bMailboxReserved = false;
        bool bAccepting = true;
        int nServed = 0;
        common::UniqueEvent hMailbox = NewManualEvent();
        // Each worker has its own stop and reset signal, which it resets itself
        // when it acts on it, so a worker that comes late still sees the signal.
        common::UniqueEvent hStop = NewManualEvent();
        common::UniqueEvent hReset = NewManualEvent();
        long nAcknowledged = 0;  // handshake generation, under the handshake lock
        bool bEnded = false;     // under the handshake lock
        common::UniqueHandle hThread;
        // The wait list and the read buffer; touched by the worker thread only.
        std::vector<WSAEVENT> arEvents;
        std::vector<ConnData*> arConns;
        std::unique_ptr<char[]> pReadBuffer{new char[kReadChunk]};
    };

    explicit CImpl(CQuenServerSock& owner) : owner(owner) {}

    CQuenServerSock& owner;

    // Set once by InitThreads.
    bool bInitialized = false;
    int nWorkerCount = 0;
    int nCapacity = 0;
    std::vector<std::unique_ptr<CWorker>> arWorkers;

    // Listening. Each accept thread has a stop event of its own, so a thread
    // that is still ending never sees the signal of its successor.
    struct CAcceptRun {
        common::UniqueEvent hStop = NewManualEvent();
        common::UniqueHandle hThread;
    };
    struct CAcceptStart {
        CImpl* pImpl;
        HANDLE hStop;
        unsigned short nPort;
    };
    common::CriticalSection listenLock;
    std::atomic<unsigned> nListenPort{0};
    std::unique_ptr<CAcceptRun> pAcceptRun;
    // Threads that could not be joined where they were stopped (they were
    // stopped from themselves); joined before the engine goes.
    common::CriticalSection lateJoinLock;
    std::vector<common::UniqueHandle> arLateJoin;
    std::vector<std::unique_ptr<CAcceptRun>> arLateAcceptRuns;

    // The connection map, with one lock for the whole map.
    SRWLOCK mapLock = SRWLOCK_INIT;
    std::unordered_map<SOCKET, std::unique_ptr<ConnData>> mapConn;

    // Stop and reset handshake.
    common::CriticalSection controlLock;
    SRWLOCK handshakeLock = SRWLOCK_INIT;
    CONDITION_VARIABLE handshakeCond = CONDITION_VARIABLE_INIT;
    long nHandshake = 0;
    long nResumed = 0;
    bool bStopped = false;

    bool IsInitialized()
    {
        common::CriticalSectionGuard control(controlLock);
        return bInitialized;
    }

    // ---- maps ----

    ConnData* FindConn(SOCKET s)
    {
        common::SrwSharedGuard lock(mapLock);
        const auto it = mapConn.find(s);
        return it == mapConn.end() ? nullptr : it->second.get();
    }

    CWorker* FindServingWorker(SOCKET s)
    {
        common::SrwSharedGuard lock(mapLock);
        const auto it = mapConn.find(s);
        return it == mapConn.end() ? nullptr : it->second->pWorker;
    }

    // The connection of a socket served by the given worker, whose lock the
    // caller holds; null when it ended or is not that worker's.
    ConnData* FindConnOfWorker(SOCKET s, CWorker* pWorker, void* pExpectedUserData)
    {
        ConnData* pConn = FindConn(s);
        if (!pConn || pConn->pWorker != pWorker)
            return nullptr;
        if (pExpectedUserData && pConn->pUserData != pExpectedUserData)
            return nullptr;
        return pConn;
    }

    // ---- hand-over ----

    // Reserves the mailbox of the next worker with room, in turn from the
    // rotation. A worker with room whose mailbox is still full (it has not
    // taken the last connection yet) is waited for a little, so a burst of
    // clients is not turned away while there is room; null when every worker
    // is full or stopped.
    template <typename NextIndex>
    CWorker* ReserveWorker(NextIndex&& nextIndex)
    {
        const DWORD dwStart = GetTickCount();
        for (;;) {
            bool bBusy = false;
            for (int nTry = 0; nTry < nWorkerCount; ++nTry) {
                CWorker* pWorker = arWorkers[nextIndex()].get();
                common::CriticalSectionGuard lock(pWorker->intakeLock);
                if (!pWorker->bAccepting || pWorker->nServed >= nCapacity)
                    continue;
                if (pWorker->bMailboxReserved) {
                    bBusy = true;
                    continue;
                }
                pWorker->bMailboxReserved = true;
                return pWorker;
            }
            if (!bBusy || GetTickCount() - dwStart >= kMailboxWaitMs)
                return nullptr;
            Sleep(1);
        }
    }

    // The accept thread's own rotation.
    CWorker* ReserveWorker(int& nRotation)
    {
        return ReserveWorker([&] { return nRotation = (nRotation + 1) % nWorkerCount; });
    }

    // The rotation that outgoing connections of every engine share.
    CWorker* ReserveWorkerShared()
    {
        return ReserveWorker([&] {
            int nIndex = s_nConnectRotation.load();
            int nNext;
            do {
                nNext = nIndex + 1 < 0 ? 0 : (nIndex + 1) % nWorkerCount;
            } while (!s_nConnectRotation.compare_exchange_weak(nIndex, nNext));
            return nNext;
        });
    }

    void CancelReservation(CWorker* pWorker)
    {
        common::CriticalSectionGuard lock(pWorker->intakeLock);
        pWorker->bMailboxReserved = false;
    }

    // Puts an entered connection into the reserved mailbox. False when the
    // worker stopped meanwhile; the connection is then still the caller's.
    bool PostToMailbox(CWorker* pWorker, ConnData* pConn)
    {
        common::CriticalSectionGuard lock(pWorker->intakeLock);
        if (!pWorker->bAccepting) {
            pWorker->bMailboxReserved = false;
            return false;
        }
        pWorker->pMailbox = pConn;
        SetEvent(pWorker->hMailbox.get());
        return true;
    }

    ConnData* EnterConn(std::unique_ptr<ConnData> pConn)
    {
        ConnData* pRaw = pConn.get();
        common::SrwExclusiveGuard lock(mapLock);
        mapConn[pRaw->socket.get()] = std::move(pConn);
        return pRaw;
    }

    std::unique_ptr<ConnData> RemoveConn(ConnData* pConn)
    {
        common::SrwExclusiveGuard lock(mapLock);
        const auto it = mapConn.find(pConn->socket.get());
        if (it == mapConn.end() || it->second.get() != pConn)
            return nullptr;
        std::unique_ptr<ConnData> pOwned = std::move(it->second);
        mapConn.erase(it);
        return pOwned;
    }

    // ---- callbacks around the end of a connection ----

    void ReportOpened(ConnData* pConn)
    {
        if (pConn->bOpened)
            return;
        pConn->bOpened = true;
        SetEvent(pConn->hOpen.get());
        owner.OnSocketOpened(static_cast<unsigned int>(pConn->socket.get()), pConn->pUserData);
    }

    // Every connection is reported open before it is reported closed.
    void ReportEnd(ConnData* pConn, bool bReport, int nCode, int nError)
    {
        const unsigned int hSocket = static_cast<unsigned int>(pConn->socket.get());
        ReportOpened(pConn);
        if (bReport && !pConn->bErrorReported.exchange(true))
            owner.OnErrorSocket(hSocket, nCode, nError, pConn->pUserData);
        pConn->bErrorReported = true;
        if (!pConn->bClosed) {
            pConn->bClosed = true;
            // From its close report on, the handle is no longer a connection.
            pConn->bClosing = true;
            ResetEvent(pConn->hOpen.get());
            owner.OnSocketClosed(hSocket, pConn->pUserData);
        }
    }

    // A connection that never reached a worker's wait list (a worker stopped
    // while it was being handed over): reported and released by the caller.
    void DiscardUnserved(ConnData* pConn)
    {
        {
            common::SrwExclusiveGuard lock(mapLock);
            if (pConn->hHandOver)
                SetEvent(pConn->hHandOver);
        }
        ReportEnd(pConn, false, 0, 0);
        std::unique_ptr<ConnData> pOwned = RemoveConn(pConn);
    }

    // ---- worker ----

    void WorkerMain(CWorker& worker)
    {
        worker.arEvents = {worker.hStop.get(), worker.hReset.get(), worker.hMailbox.get()};
        worker.arConns = {nullptr, nullptr, nullptr};
        std::size_t nCursor = kFirstConnection;
        for (;;) {
            const DWORD dwResult = WSAWaitForMultipleEvents(static_cast<DWORD>(worker.arEvents.size()),
                                                            worker.arEvents.data(), FALSE, WSA_INFINITE, FALSE);
            if (dwResult == WSA_WAIT_FAILED) {
                Sleep(1);
                continue;
            }
            std::size_t nIndex = dwResult - WSA_WAIT_EVENT_0;
            if (nIndex >= worker.arEvents.size())
                continue;
            if (nIndex >= kFirstConnection) {
                // The wait reports the lowest signalled entry; connections take
                // turns from a cursor, so a busy one cannot starve the rest.
                nIndex = NextInTurn(worker, nIndex, nCursor);
                nCursor = nIndex + 1 < worker.arEvents.size() ? nIndex + 1 : kFirstConnection;
            }
            if (nIndex == 0 || nIndex == 1) {
                const bool bStop = nIndex == 0;
                if (ActOnHandshake(worker, bStop))
                    return;
                continue;
            }
            if (nIndex == 2) {
                TakeMailbox(worker);
                continue;
            }
            HandleConnectionEvent(worker, nIndex);
        }
    }

    // The first signalled connection at or after the cursor, else the lowest.
    static std::size_t NextInTurn(CWorker& worker, std::size_t nLowest, std::size_t nCursor)
    {
        const std::size_t nCount = worker.arEvents.size();
        if (nCursor <= nLowest || nCursor >= nCount)
            return nLowest;
        const DWORD dwResult = WSAWaitForMultipleEvents(static_cast<DWORD>(nCount - nCursor),
                                                        worker.arEvents.data() + nCursor, FALSE, 0, FALSE);
        const std::size_t nFound = dwResult - WSA_WAIT_EVENT_0;
        return nFound < nCount - nCursor ? nCursor + nFound : nLowest;
    }

    // Closes every connection of the worker, acknowledges and waits for the
    // controller's resume. True when the worker is to end.
    bool ActOnHandshake(CWorker& worker, bool bStop)
    {
        ResetEvent(bStop ? worker.hStop.get() : worker.hReset.get());
        ConnData* pUnserved = nullptr;
        if (bStop) {
            common::CriticalSectionGuard lock(worker.intakeLock);
            worker.bAccepting = false;
            pUnserved = std::exchange(worker.pMailbox, nullptr);
            worker.bMailboxReserved = false;
            ResetEvent(worker.hMailbox.get());
        }
        if (pUnserved)
            DiscardUnserved(pUnserved);
        while (worker.arConns.size() > kFirstConnection)
            Cleanup(worker, worker.arConns.size() - 1, false, 0, 0);

        AcquireSRWLockExclusive(&handshakeLock);
        const long nGeneration = nHandshake;
        worker.nAcknowledged = nGeneration;
        if (bStop)
            worker.bEnded = true;
        WakeAllConditionVariable(&handshakeCond);
        while (nResumed < nGeneration)
            SleepConditionVariableSRW(&handshakeCond, &handshakeLock, INFINITE, 0);
        ReleaseSRWLockExclusive(&handshakeLock);
        return bStop;
    }

    void TakeMailbox(CWorker& worker)
    {
        ConnData* pConn = nullptr;
        {
            common::CriticalSectionGuard lock(worker.intakeLock);
            pConn = std::exchange(worker.pMailbox, nullptr);
            if (pConn) {
                worker.bMailboxReserved = false;
                ++worker.nServed;
            }
            ResetEvent(worker.hMailbox.get());
        }
        if (!pConn)
            return;
        {
            common::CriticalSectionGuard lock(worker.lock);
            worker.arEvents.push_back(pConn->hNetEvent.get());
            worker.arConns.push_back(pConn);
        }
        {
            common::SrwExclusiveGuard lock(mapLock);
            pConn->pWorker = &worker;
            if (pConn->hHandOver)
                SetEvent(pConn->hHandOver);
        }
        // Bytes may have arrived before the hand-over.
        ReceiveStep(worker, pConn);
        if (pConn->bClosing)
            Cleanup(worker, worker.arConns.size() - 1, false, 0, 0);
    }

    void HandleConnectionEvent(CWorker& worker, std::size_t nIndex)
    {
        ConnData* pConn = worker.arConns[nIndex];
        const SOCKET s = pConn->socket.get();
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(s, worker.arEvents[nIndex], &events) != 0) {
            Cleanup(worker, nIndex, true, 105, WSAGetLastError());
            return;
        }
        if (events.lNetworkEvents & FD_READ) {
            if (const int nError = events.iErrorCode[FD_READ_BIT]) {
                Cleanup(worker, nIndex, true, 105, nError);
                return;
            }
            ReceiveStep(worker, pConn);
        }
        if (events.lNetworkEvents & FD_WRITE) {
            if (const int nError = events.iErrorCode[FD_WRITE_BIT]) {
                Cleanup(worker, nIndex, true, 105, nError);
                return;
            }
            ReportOpened(pConn);
            int nError = 0;
            if (!SendStep(worker, pConn, nError, true) && !IsToleratedSendError(nError)) {
                Cleanup(worker, nIndex, true, 106, 0);
                return;
            }
        }
        if (events.lNetworkEvents & FD_CONNECT) {
            if (const int nError = events.iErrorCode[FD_CONNECT_BIT]) {
                Cleanup(worker, nIndex, true, 110, nError);
                return;
            }
        }
        if (events.lNetworkEvents & FD_CLOSE) {
            int nError = events.iErrorCode[FD_CLOSE_BIT];
            // What the peer sent before it closed is still delivered; a reset
            // that the close event does not carry shows in the last read.
            if (nError == 0)
                while (ReceiveStep(worker, pConn, &nError) && !pConn->bClosing) {
                }
            Cleanup(worker, nIndex, true, 105, nError);
            return;
        }
        // A local close asked for by DisconnectHost wakes the worker through
        // the connection's own event.
        if (pConn->bClosing)
            Cleanup(worker, nIndex, false, 0, 0);
    }

    // Reads what the socket has and offers everything pending to the
    // subclass. False when nothing was read; a failed read leaves its error
    // in *pnError when asked for.
    bool ReceiveStep(CWorker& worker, ConnData* pConn, int* pnError = nullptr)
    {
        const SOCKET s = pConn->socket.get();
        const unsigned int hSocket = static_cast<unsigned int>(s);
        char* pBuffer = worker.pReadBuffer.get();
        const int nRead = recv(s, pBuffer, kReadChunk, 0);
        if (nRead <= 0)
            return NoteReadFailure(nRead, pnError);
        ruvo::CByteQueue& remainder = pConn->recvRemainder;
        if (remainder.Empty()) {
            // Nothing kept from before: the subclass reads straight from the
            // read buffer, and only what it leaves is copied.
            const int nUsed = Consumed(owner.OnDataReceived(hSocket, pBuffer, nRead, pConn->pUserData), nRead);
            if (nUsed < nRead && !remainder.Append(pBuffer + nUsed, static_cast<std::size_t>(nRead - nUsed)))
                CloseForLackOfMemory(pConn);
            return true;
        }
        if (!remainder.Append(pBuffer, static_cast<std::size_t>(nRead))) {
            CloseForLackOfMemory(pConn);
            return true;
        }
        const int nPending = static_cast<int>(std::min<std::size_t>(remainder.Size(), 0x7FFFFFFF));
        remainder.Consume(static_cast<std::size_t>(
            Consumed(owner.OnDataReceived(hSocket, remainder.Data(), nPending, pConn->pUserData), nPending)));
        return true;
    }

    static bool NoteReadFailure(int nRead, int* pnError)
    {
        if (nRead == SOCKET_ERROR && pnError) {
            const int nError = WSAGetLastError();
            if (nError != WSAEWOULDBLOCK)
                *pnError = nError;
        }
        return false;
    }

    static int Consumed(int nResult, int nOffered) { return nResult < 0 ? 0 : std::min(nResult, nOffered); }

    void CloseForLackOfMemory(ConnData* pConn)
    {
        // Bytes could not be kept: the stream is broken, so the connection ends.
        if (!pConn->bErrorReported.exchange(true))
            owner.OnErrorSocket(static_cast<unsigned int>(pConn->socket.get()), 105, WSAENOBUFS, pConn->pUserData);
        pConn->bClosing = true;
        WSASetEvent(pConn->hNetEvent.get());
    }

    // Sends queued bytes until the queue is empty or the socket takes no
    // more (WSAEWOULDBLOCK, after which FD_WRITE comes again). Reports
    // OnAllDataSent when this step emptied the queue.
    bool SendStep(CWorker& worker, ConnData* pConn, int& nError, bool bTakeLock)
    {
        bool bEmptied = false;
        bool bOk = true;
        void* pUserData = pConn->pUserData;
        {
            if (bTakeLock)
                worker.lock.Enter();
            ruvo::CByteQueue& queue = pConn->sendQueue;
            const bool bHadBytes = !queue.Empty();
            while (!queue.Empty()) {
                const int nChunk = static_cast<int>(std::min<std::size_t>(queue.Size(), kSendChunk));
                const int nSent = send(pConn->socket.get(), queue.Data(), nChunk, 0);
                if (nSent == SOCKET_ERROR) {
                    nError = WSAGetLastError();
                    bOk = false;
                    break;
                }
                if (nSent == 0)
                    break;
                queue.Consume(static_cast<std::size_t>(nSent));
            }
            bEmptied = bOk && bHadBytes && queue.Empty();
            if (bTakeLock)
                worker.lock.Leave();
        }
        if (bEmptied && bTakeLock)
            owner.OnAllDataSent(static_cast<unsigned int>(pConn->socket.get()), pUserData);
        return bOk;
    }

    // Reports the end (when not yet reported), takes the connection out of the
    // wait list and the map, and releases it with its socket and events.
    void Cleanup(CWorker& worker, std::size_t nIndex, bool bReport, int nCode, int nError)
    {
        ConnData* pConn = worker.arConns[nIndex];
        ReportEnd(pConn, bReport, nCode, nError);
        std::unique_ptr<ConnData> pOwned;
        {
            common::CriticalSectionGuard lock(worker.lock);
            const std::size_t nLast = worker.arConns.size() - 1;
            worker.arEvents[nIndex] = worker.arEvents[nLast];
            worker.arConns[nIndex] = worker.arConns[nLast];
            worker.arEvents.pop_back();
            worker.arConns.pop_back();
            pOwned = RemoveConn(pConn);
        }
        {
            common::CriticalSectionGuard lock(worker.intakeLock);
            --worker.nServed;
        }
    }

    static DWORD WINAPI WorkerEntry(void* pParam)
    {
        CAutoThreadInit init;
        auto* pWorker = static_cast<CWorker*>(pParam);
        pWorker->pImpl->WorkerMain(*pWorker);
        return 0;
    }

    // ---- accept thread ----

    void AcceptMain(HANDLE hStop, unsigned short nPort)
    {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            owner.OnListenSockError(100, WSAGetLastError());
            owner.OnListenEnded();
            return;
        }
        EngineSocket listener(s);
        net::SetLinger(s, true, kLingerSeconds);
        sockaddr_in address = net::Ipv4Address(htonl(INADDR_ANY), nPort);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            const int nError = WSAGetLastError();
            listener.reset();
            owner.OnListenSockError(101, nError);
            owner.OnListenEnded();
            return;
        }
        if (listen(s, 20) != 0) {
            const int nError = WSAGetLastError();
            listener.reset();
            owner.OnListenSockError(102, nError);
            owner.OnListenEnded();
            return;
        }
        common::UniqueWsaEvent hAccept(WSACreateEvent());
        if (!hAccept || WSAEventSelect(s, hAccept.get(), FD_ACCEPT) != 0) {
            const int nError = WSAGetLastError();
            listener.reset();
            owner.OnListenSockError(102, nError);
            owner.OnListenEnded();
            return;
        }
        owner.OnListenStarted();

        int nRotation = -1;
        HANDLE arWait[2] = {hStop, hAccept.get()};
        for (;;) {
            // Accepting also after a quiet while: a burst of clients must not
            // wait in the backlog on a notice that got lost.
            const DWORD dwResult = WaitForMultipleObjects(2, arWait, FALSE, kAcceptPollMs);
            if (dwResult != WAIT_OBJECT_0 + 1 && dwResult != WAIT_TIMEOUT)
                break;
            WSANETWORKEVENTS events = {};
            WSAEnumNetworkEvents(s, hAccept.get(), &events);
            for (;;) {
                const SOCKET accepted = accept(s, nullptr, nullptr);
                if (accepted == INVALID_SOCKET)
                    break;
                HandOverAccepted(accepted, nRotation);
            }
        }
        listener.reset();
        owner.OnListenEnded();
    }

    void HandOverAccepted(SOCKET accepted, int& nRotation)
    {
        auto pConn = std::make_unique<ConnData>();
        pConn->socket.reset(accepted);
        pConn->hNetEvent.reset(WSACreateEvent());
        if (!pConn->hNetEvent || !pConn->hOpen ||
            WSAEventSelect(accepted, pConn->hNetEvent.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0)
            return;
        PrepareConnectionSocket(accepted);
        CWorker* pWorker = nWorkerCount > 0 ? ReserveWorker(nRotation) : nullptr;
        if (!pWorker)
            return;  // no room: closed without any callback
        pConn->pUserData = owner.OnListenAccepted(static_cast<unsigned int>(accepted));
        ConnData* pEntered = EnterConn(std::move(pConn));
        if (!PostToMailbox(pWorker, pEntered))
            DiscardUnserved(pEntered);
    }

    // Every send is a whole message (a frame, for the framed engine), so
    // nothing is gained by holding small ones back for coalescing; waiting for
    // the peer's delayed acknowledgement would cost tens of milliseconds each.
    static void PrepareConnectionSocket(SOCKET s)
    {
        net::SetLinger(s, true, kLingerSeconds);
        net::SetNoDelay(s);
    }

    static DWORD WINAPI AcceptEntry(void* pParam)
    {
        CAutoThreadInit init;
        const std::unique_ptr<CAcceptStart> pStart(static_cast<CAcceptStart*>(pParam));
        pStart->pImpl->AcceptMain(pStart->hStop, pStart->nPort);
        return 0;
    }

    // ---- controller side of the handshake ----

    void Handshake(bool bStop)
    {
        std::vector<common::UniqueHandle> arToJoin;
        {
            common::CriticalSectionGuard control(controlLock);
            if (bStop) {
                if (bStopped)
                    return;
                bStopped = true;
            }
            AcquireSRWLockExclusive(&handshakeLock);
            const long nGeneration = ++nHandshake;
            ReleaseSRWLockExclusive(&handshakeLock);
            for (auto& pWorker : arWorkers)
                SetEvent(bStop ? pWorker->hStop.get() : pWorker->hReset.get());

            // A worker that does not answer in time (busy in a callback, or the
            // caller itself) acts on its own signal later and then finds the
            // resume already given.
            AcquireSRWLockExclusive(&handshakeLock);
            for (auto& pWorker : arWorkers) {
                if (GetThreadId(pWorker->hThread.get()) == GetCurrentThreadId())
                    continue;
                const DWORD dwStart = GetTickCount();
                while (pWorker->nAcknowledged < nGeneration && !pWorker->bEnded) {
                    const DWORD dwElapsed = GetTickCount() - dwStart;
                    if (dwElapsed >= kAcknowledgeWaitMs)
                        break;
                    SleepConditionVariableSRW(&handshakeCond, &handshakeLock, kAcknowledgeWaitMs - dwElapsed, 0);
                }
            }
            nResumed = nGeneration;
            ReleaseSRWLockExclusive(&handshakeLock);
            WakeAllConditionVariable(&handshakeCond);
            if (bStop)
                for (auto& pWorker : arWorkers)
                    arToJoin.push_back(std::move(pWorker->hThread));
        }
        // Joined outside the control lock: a worker's callback may itself ask
        // for a reset and must not wait for us forever.
        for (auto& hThread : arToJoin)
            JoinOrDefer(hThread);
    }

    void JoinOrDefer(common::UniqueHandle& hThread)
    {
        if (hThread && GetThreadId(hThread.get()) == GetCurrentThreadId()) {
            common::CriticalSectionGuard lock(lateJoinLock);
            arLateJoin.push_back(std::move(hThread));
            return;
        }
        JoinThread(hThread);
    }

    void JoinLateThreads()
    {
        std::vector<common::UniqueHandle> arThreads;
        std::vector<std::unique_ptr<CAcceptRun>> arRuns;
        {
            common::CriticalSectionGuard lock(lateJoinLock);
            arThreads.swap(arLateJoin);
            arRuns.swap(arLateAcceptRuns);
        }
        for (auto& hThread : arThreads)
            JoinThread(hThread);
        for (auto& pRun : arRuns)
            JoinThread(pRun->hThread);
    }

    // ---- listening control ----

    // Ends the current accept thread, if any. Joined unless asked from that
    // very thread (a callback), which ends right after and is joined later.
    void StopAcceptRun(std::unique_ptr<CAcceptRun> pRun)
    {
        if (!pRun)
            return;
        SetEvent(pRun->hStop.get());
        if (pRun->hThread && GetThreadId(pRun->hThread.get()) == GetCurrentThreadId()) {
            common::CriticalSectionGuard lock(lateJoinLock);
            arLateAcceptRuns.push_back(std::move(pRun));
            return;
        }
        JoinThread(pRun->hThread);
    }
};

CQuenServerSock::CQuenServerSock() : m_pImpl(std::make_unique<CImpl>(*this)) {}

CQuenServerSock::~CQuenServerSock()
{
    ListenStop(0);
    DestroySocket();
    m_pImpl->JoinLateThreads();
}

int CQuenServerSock::InitThreads(int nWorkers, int nCapacity)
{
    CImpl& impl = *m_pImpl;
    bool bStarted = true;
    {
        common::CriticalSectionGuard control(impl.controlLock);
        if (impl.bInitialized)
            return 1;
        if (nWorkers < 1 || !impl.arWorkers.empty())
            return 0;
        impl.nCapacity = std::max(1, std::min(nCapacity, static_cast<int>(MAX_WORKER_CONNECTIONS)));
        for (int i = 0; i < nWorkers && bStarted; ++i) {
            auto pWorker = std::make_unique<CImpl::CWorker>();
            pWorker->pImpl = &impl;
            pWorker->nIndex = i;
            bStarted = pWorker->hMailbox && pWorker->hStop && pWorker->hReset;
            if (bStarted) {
                pWorker->hThread.reset(CreateThread(nullptr, 0, &CImpl::WorkerEntry, pWorker.get(), 0, nullptr));
                bStarted = pWorker->hThread.valid();
            }
            if (bStarted)
                impl.arWorkers.push_back(std::move(pWorker));
        }
        impl.nWorkerCount = static_cast<int>(impl.arWorkers.size());
        impl.bInitialized = bStarted;
    }
    if (!bStarted) {
        // The workers already running end again; this engine serves nothing.
        impl.Handshake(true);
        return 0;
    }
    return 1;
}

int CQuenServerSock::ListenStart(unsigned short nPort, int)
{
    CImpl& impl = *m_pImpl;
    if (impl.nListenPort != 0)
        return 0;
    if (!impl.IsInitialized()) {
        MessageBoxW(nullptr, L"InitThreads \uBD80\uD130 \uD638\uCD9C\uD560 \uAC83!!!", L"\uC54C\uB9BC",
                    MB_ICONINFORMATION);
        return 0;
    }
    if (nPort == 0)
        return 0;
    impl.JoinLateThreads();
    common::CriticalSectionGuard lock(impl.listenLock);
    if (impl.nListenPort != 0)
        return 0;
    auto pRun = std::make_unique<CImpl::CAcceptRun>();
    if (!pRun->hStop)
        return 0;
    auto pStart = std::make_unique<CImpl::CAcceptStart>(CImpl::CAcceptStart{&impl, pRun->hStop.get(), nPort});
    pRun->hThread.reset(CreateThread(nullptr, 0, &CImpl::AcceptEntry, pStart.get(), 0, nullptr));
    if (!pRun->hThread)
        return 0;
    pStart.release();  // the thread owns it now
    impl.pAcceptRun = std::move(pRun);
    impl.nListenPort = nPort;
    return 1;
}

int CQuenServerSock::ListenStop(int)
{
    CImpl& impl = *m_pImpl;
    std::unique_ptr<CImpl::CAcceptRun> pRun;
    {
        common::CriticalSectionGuard lock(impl.listenLock);
        if (impl.nListenPort == 0)
            return 0;
        impl.nListenPort = 0;
        pRun = std::move(impl.pAcceptRun);
    }
    impl.StopAcceptRun(std::move(pRun));
    return 1;
}

int CQuenServerSock::IsListenActive()
{
    return m_pImpl->nListenPort != 0 ? 1 : 0;
}

int CQuenServerSock::DestroySocket()
{
    CImpl& impl = *m_pImpl;
    {
        common::CriticalSectionGuard control(impl.controlLock);
        if (!impl.bInitialized)
            return 0;
    }
    impl.Handshake(true);
    return 1;
}

int CQuenServerSock::ResetConnection(int)
{
    CImpl& impl = *m_pImpl;
    {
        common::CriticalSectionGuard control(impl.controlLock);
        if (!impl.bInitialized || impl.bStopped)
            return 1;
    }
    impl.Handshake(false);
    return 1;
}

unsigned int CQuenServerSock::ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData)
{
    return ConnectHost(IPStringToAddr(pszAddress), nPort, pUserData);
}

unsigned int CQuenServerSock::ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData)
{
    CImpl& impl = *m_pImpl;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 0;
    auto pConn = std::make_unique<CImpl::ConnData>();
    pConn->socket.reset(s);
    pConn->pUserData = pUserData;
    CImpl::PrepareConnectionSocket(s);
    CImpl::CWorker* pWorker = impl.IsInitialized() && impl.nWorkerCount > 0 ? impl.ReserveWorkerShared() : nullptr;
    if (!pWorker)
        return static_cast<unsigned int>(INVALID_SOCKET);
    pConn->hNetEvent.reset(WSACreateEvent());
    common::UniqueEvent hHandOver = NewManualEvent();
    if (!pConn->hNetEvent || !pConn->hOpen || !hHandOver ||
        WSAEventSelect(s, pConn->hNetEvent.get(), FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
        impl.CancelReservation(pWorker);
        return static_cast<unsigned int>(INVALID_SOCKET);
    }
    sockaddr_in address = net::Ipv4Address(nAddress, nPort);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int nError = WSAGetLastError();
        if (nError != WSAEWOULDBLOCK) {
            impl.CancelReservation(pWorker);
            const unsigned int hSocket = static_cast<unsigned int>(s);
            OnSocketOpened(hSocket, pUserData);
            OnErrorSocket(hSocket, 110, nError, pUserData);
            OnSocketClosed(hSocket, pUserData);
            return static_cast<unsigned int>(INVALID_SOCKET);
        }
    }
    pConn->hHandOver = hHandOver.get();
    CImpl::ConnData* pEntered = impl.EnterConn(std::move(pConn));
    if (!impl.PostToMailbox(pWorker, pEntered)) {
        {
            common::SrwExclusiveGuard lock(impl.mapLock);
            pEntered->hHandOver = nullptr;
        }
        impl.DiscardUnserved(pEntered);
        return static_cast<unsigned int>(INVALID_SOCKET);
    }
    WaitForSingleObject(hHandOver.get(), kHandOverWaitMs);
    {
        // A worker that takes the connection later must not signal a closed handle.
        common::SrwExclusiveGuard lock(impl.mapLock);
        const auto it = impl.mapConn.find(s);
        if (it != impl.mapConn.end() && it->second.get() == pEntered)
            pEntered->hHandOver = nullptr;
    }
    return static_cast<unsigned int>(s);
}

int CQuenServerSock::SendSocket(unsigned int hSocket, const char* pData, int nLength)
{
    return _SendSocket(hSocket, pData, nLength, nullptr);
}

int CQuenServerSock::_SendSocket(unsigned int hSocket, const char* pData, int nLength, void* pExpectedUserData)
{
    CImpl& impl = *m_pImpl;
    const SOCKET s = static_cast<SOCKET>(hSocket);
    CImpl::CWorker* pWorker = impl.FindServingWorker(s);
    if (!pWorker)
        return 0;
    pWorker->lock.Enter();
    CImpl::ConnData* pConn = impl.FindConnOfWorker(s, pWorker, pExpectedUserData);
    if (!pConn || pConn->bClosing || pConn->sendQueue.Size() > MAX_QUEUED_SEND_BYTES) {
        pWorker->lock.Leave();
        return 0;
    }
    void* pUserData = pConn->pUserData;
    int nError = 0;
    bool bOk = true;
    bool bAllSent = false;
    if (nLength >= 1 && pData) {
        int nSent = 0;
        if (pConn->sendQueue.Empty()) {
            // Nothing waits ahead of these bytes: hand them to the socket
            // directly and queue only what it does not take now.
            while (nSent < nLength) {
                const int nResult = send(s, pData + nSent, std::min(nLength - nSent, kSendChunk), 0);
                if (nResult == SOCKET_ERROR) {
                    nError = WSAGetLastError();
                    bOk = false;
                    break;
                }
                if (nResult == 0)
                    break;
                nSent += nResult;
            }
        }
        if (nSent < nLength) {
            if (!pConn->sendQueue.Append(pData + nSent, static_cast<std::size_t>(nLength - nSent))) {
                pWorker->lock.Leave();
                return 0;
            }
            if (bOk)
                bOk = impl.SendStep(*pWorker, pConn, nError, false);
        }
        bAllSent = bOk && pConn->sendQueue.Empty();
    } else {
        const bool bHadBytes = !pConn->sendQueue.Empty();
        bOk = impl.SendStep(*pWorker, pConn, nError, false);
        bAllSent = bOk && bHadBytes && pConn->sendQueue.Empty();
    }
    pWorker->lock.Leave();
    if (bAllSent)
        OnAllDataSent(hSocket, pUserData);
    return (bOk || IsToleratedSendError(nError)) ? 1 : 0;
}

void CQuenServerSock::DisconnectHost(unsigned int hSocket)
{
    _DisconnectHost(hSocket, nullptr);
}

void CQuenServerSock::_DisconnectHost(unsigned int hSocket, void* pExpectedUserData)
{
    CImpl& impl = *m_pImpl;
    const SOCKET s = static_cast<SOCKET>(hSocket);
    CImpl::CWorker* pWorker = impl.FindServingWorker(s);
    if (!pWorker)
        return;
    common::CriticalSectionGuard lock(pWorker->lock);
    CImpl::ConnData* pConn = impl.FindConnOfWorker(s, pWorker, pExpectedUserData);
    if (!pConn || pConn->bClosing)
        return;
    pConn->bErrorReported = true;  // a local close is not an error
    pConn->bClosing = true;
    WSASetEvent(pConn->hNetEvent.get());
}

int CQuenServerSock::IsSocket(unsigned int hSocket)
{
    CImpl& impl = *m_pImpl;
    common::SrwSharedGuard lock(impl.mapLock);
    const auto it = impl.mapConn.find(static_cast<SOCKET>(hSocket));
    return it != impl.mapConn.end() && !it->second->bClosing ? 1 : 0;
}

unsigned int CQuenServerSock::GetRealSock(unsigned int hSocket)
{
    return hSocket;
}

void* CQuenServerSock::GetUserData(unsigned int hSocket)
{
    CImpl& impl = *m_pImpl;
    common::SrwSharedGuard lock(impl.mapLock);
    const auto it = impl.mapConn.find(static_cast<SOCKET>(hSocket));
    return it != impl.mapConn.end() ? it->second->pUserData : nullptr;
}

void* CQuenServerSock::GetConnectionHandle(unsigned int hSocket)
{
    CImpl& impl = *m_pImpl;
    common::SrwSharedGuard lock(impl.mapLock);
    const auto it = impl.mapConn.find(static_cast<SOCKET>(hSocket));
    return it != impl.mapConn.end() ? it->second->hOpen.get() : nullptr;
}

void CQuenServerSock::OnListenStarted() {}
void CQuenServerSock::OnListenSockError(int, int) {}
void CQuenServerSock::OnListenEnded() {}
void* CQuenServerSock::OnListenAccepted(unsigned int)
{
    return nullptr;
}
void CQuenServerSock::OnSocketOpened(unsigned int, void*) {}
int CQuenServerSock::OnDataReceived(unsigned int, char*, int nLength, void*)
{
    return nLength;
}
void CQuenServerSock::OnAllDataSent(unsigned int, void*) {}
void CQuenServerSock::OnErrorSocket(unsigned int, int, int, void*) {}
void CQuenServerSock::OnSocketClosed(unsigned int, void*) {}
