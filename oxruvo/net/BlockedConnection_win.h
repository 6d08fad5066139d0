// What the two blocking clients share: one non-blocking TCP connection whose
// waits go through a Winsock event and a terminate event, with a time budget
// per call and a sticky error code. Each client brings its own error codes
// and its own message for an address without a port.
//
// All four network events are selected once, when connecting, so that going
// from sending to receiving and back costs no call; an event seen while
// waiting for another one is remembered (writable, readable, peer closed)
// until the call that re-arms it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

namespace ruvo {

// Milliseconds left of a budget that started when the object was made.
class CTimeBudget {
public:
    explicit CTimeBudget(int nTimeout) : m_dwStart(GetTickCount()), m_nTimeout(nTimeout < 0 ? 0 : nTimeout) {}
    // 0 once the budget is spent.
    int Remaining() const
    {
        const DWORD dwElapsed = GetTickCount() - m_dwStart;
        return dwElapsed >= static_cast<DWORD>(m_nTimeout) ? 0 : m_nTimeout - static_cast<int>(dwElapsed);
    }

private:
    DWORD m_dwStart;
    int m_nTimeout;
};

// A client family's error codes, one per kind of failure.
struct BlockedErrorCodes {
    int nNoPort;                      // the address text has no ":"
    int nNoSocket;                    // send or receive without a socket
    int nSocketFailed;                // socket() failed
    int nConnectAtOnce;               // connect failed at once
    int nConnectFailed;               // the connection did not complete in time or failed
    int nTerminated;                  // the terminate event is signalled
    int nNotConnected;                // send or receive while not connected
    int nSendFailed;                  // sending failed or did not finish in time
    const wchar_t* pszNoPortMessage;  // the message box text for an address without ":"
};

class CBlockedConnection {
public:
    // Why a send or receive may not run.
    enum class Readiness {
        Ready,
        ErrorRecorded,
        NoSocket,
        NotConnected,
        Terminated,
    };

    // What a null terminate event means.
    enum class OwnTerminate {
        Create,  // an event of the object's own, for GetTerminateHandle
        None,    // nobody could signal one: no event at all, and no checks
    };

    CBlockedConnection(HANDLE hTerminate, const BlockedErrorCodes& codes,
                       OwnTerminate ownTerminate = OwnTerminate::Create);
    ~CBlockedConnection();
    CBlockedConnection(const CBlockedConnection&) = delete;
    CBlockedConnection& operator=(const CBlockedConnection&) = delete;

    bool Connect(const char* pszAddress, int nTimeout);
    void Close();
    bool IsConnected() const;
    bool IsTerminated() const;
    HANDLE TerminateHandle() const { return m_hTerminate; }

    // The first error recorded stays until it is cleared.
    void RecordError(int nCode);
    int GetLastError(bool bReset);
    bool HasError() const { return m_nLastError.load() != 0; }

    // Checked at the start of a send or a receive, under the lock.
    Readiness CheckReady() const;
    // Records the code for a refusal other than an earlier error.
    bool Refuse(Readiness readiness);

    // Held for the whole of each operation.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_lock); }

    // The following run under the lock.
    bool SelectSocket(long lNetworkEvent, int nTimeout);
    // Sends every byte within the budget; records nSendFailed (or nTerminated).
    bool SendAll(const char* pData, std::size_t nLength, const CTimeBudget& budget);
    // The readable byte count; -1 when it cannot be read.
    long ReadableBytes() const { return net::ReadableBytes(m_socket.get()); }
    // recv into the buffer: the byte count, 0 when the peer has closed, -1 when
    // nothing is there yet (would block), -2 on any other error.
    int Receive(char* pBuffer, std::size_t nSize);
    bool PeerClosed() const { return m_bPeerClosed; }

    // The code for a wait that ended without its event.
    int WaitFailureCode(int nTimeoutCode) const { return IsTerminated() ? m_codes.nTerminated : nTimeoutCode; }

private:
    bool ConnectLocked(const char* pszAddress, const CTimeBudget& budget, bool& bNoPort);
    void CloseUnlocked();

    // In the order of the client's state: socket, network event, connected,
    // terminate event (owned or not), writable, readable, peer closed, lock,
    // last error.
    common::UniqueSocket m_socket;
    common::UniqueWsaEvent m_networkEvent;
    std::atomic<bool> m_bConnected{false};
    common::UniqueEvent m_ownTerminate;
    HANDLE m_hTerminate;
    bool m_bCanTerminate = true;
    bool m_bWritable = false;
    bool m_bReadable = false;  // FD_READ seen and no recv since
    bool m_bPeerClosed = false;
    std::mutex m_lock;
    std::atomic<int> m_nLastError{0};

    BlockedErrorCodes m_codes;
};

// Wide text in the ANSI code page.
std::string AnsiText(const wchar_t* pszText);

// Sets the event unless it is signalled already; true when this call set it.
bool SignalTerminate(HANDLE hEvent);

}  // namespace ruvo
