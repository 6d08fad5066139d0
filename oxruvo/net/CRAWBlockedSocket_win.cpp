/*
 * Gives a blocking socket with no framing by wrapping a ruvo::CBlockedConnection. Connecting,
 * locking, readiness checks, time budgets and whole-buffer sends all go to that connection. This
 * file adds receiving of whatever bytes are present, plus lookup of error text. Each send or
 * receive takes the connection's lock, checks readiness, and then spends one CTimeBudget made from
 * its timeout. Failures are recorded on the connection and read back through GetLastError, and
 * GetErrorString turns those codes into ANSI text.
 */
#include "oxruvo/net/BlockedConnection_win.h"

#include "CRAWBlockedSocket.h"

#include <algorithm>
#include <cstring>

namespace {

// The error codes are listed by position, so their order must follow the fields of
// ruvo::BlockedErrorCodes. RAWSOCK_ERROR_RECV_TIMEOUT and RAWSOCK_ERROR_SOCKET are not in the
// list; in this file RecvSocket records them itself.
const ruvo::BlockedErrorCodes kCodes = {
    RAWSOCK_ERROR_NO_PORT,
    RAWSOCK_ERROR_NO_SOCKET,
    RAWSOCK_ERROR_SOCKET_FAILED,
    RAWSOCK_ERROR_CONNECT,
    RAWSOCK_ERROR_CONNECT_FAILED,
    RAWSOCK_ERROR_TERMINATED,
    RAWSOCK_ERROR_NOT_CONNECTED,
    RAWSOCK_ERROR_SEND,
    L"CRAWBlockedSocket::Connect\uC5D0\uB294 IPP\uB97C \uB123\uC5B4\uC57C \uD568",
};

// Text semantics: the string ends at its first 0 byte.
void CutAtFirstZero(std::string& strText)
{
    // For example, received bytes "AB\0CD" become "AB", and a string with no 0 byte is left whole.
    // The search starts at position 0, so with bAppend a 0 byte inside the kept prefix also cuts
    // the string there.
    const std::size_t nZero = strText.find('\0');
    if (nZero != std::string::npos)
        strText.resize(nZero);
}

}  // namespace

CRAWBlockedSocket::CRAWBlockedSocket(void* hTerminate)
    : m_pConnection(std::make_unique<ruvo::CBlockedConnection>(static_cast<HANDLE>(hTerminate), kCodes))
{
}

CRAWBlockedSocket::~CRAWBlockedSocket() = default;

bool CRAWBlockedSocket::Connect(const char* pszAddress, int nTimeout)
{
    return m_pConnection->Connect(pszAddress, nTimeout);
}

bool CRAWBlockedSocket::SendSocket(const char* pData, int nLength, int nTimeout)
{
    // The lock is held for the whole send, so a send and a receive on one object never interleave.
    ruvo::CBlockedConnection& connection = *m_pConnection;
    auto lock = connection.Lock();
    if (!connection.Refuse(connection.CheckReady()))
        return false;
    // The budget starts after the readiness check, so time spent waiting for the lock is not
    // charged to nTimeout.
    const ruvo::CTimeBudget budget(nTimeout);
    // A null buffer or a length below 1 is recorded with the same code as a failed send, and
    // nothing is written.
    if (!pData || nLength < 1) {
        connection.RecordError(RAWSOCK_ERROR_SEND);
        return false;
    }
    // SendAll gets the whole buffer and the budget that is left, and its outcome is the result.
    return connection.SendAll(pData, static_cast<std::size_t>(nLength), budget);
}

bool CRAWBlockedSocket::RecvSocket(std::string& strData, bool bAppend, int nTimeout)
{
    ruvo::CBlockedConnection& connection = *m_pConnection;
    auto lock = connection.Lock();
    if (!connection.Refuse(connection.CheckReady()))
        return false;
    const ruvo::CTimeBudget budget(nTimeout);

    // With bAppend the existing text stays and new bytes go after it. Otherwise strData is
    // overwritten from position 0.
    const std::size_t nKeep = bAppend ? strData.size() : 0;
    for (;;) {
        // Every wait uses what is left of the one budget, so retries after an empty wakeup do not
        // stretch the total time. RAWSOCK_ERROR_RECV_TIMEOUT is passed to WaitFailureCode, which
        // chooses the code that is recorded.
        if (!connection.SelectSocket(FD_READ, budget.Remaining())) {
            connection.RecordError(connection.WaitFailureCode(RAWSOCK_ERROR_RECV_TIMEOUT));
            return false;
        }
        // A negative readable count is treated as a socket error, with no read attempted.
        const long nReady = connection.ReadableBytes();
        if (nReady < 0) {
            connection.RecordError(RAWSOCK_ERROR_SOCKET);
            return false;
        }
        // At least one byte is asked for: a recv of 0 bytes would read as a close.
        const std::size_t nWanted = static_cast<std::size_t>(std::max(nReady, 1L));
        // For example, with nKeep 5 and nReady 0 the string grows to 6 and recv writes at byte 5.
        // The next resize trims the string to 5 plus the bytes really read, so a failed read
        // leaves strData at its kept length.
        strData.resize(nKeep + nWanted);
        const int nRead = connection.Receive(&strData[nKeep], nWanted);
        strData.resize(nKeep + static_cast<std::size_t>(std::max(nRead, 0)));
        if (nRead > 0) {
            CutAtFirstZero(strData);
            return true;
        }
        if (nRead == 0) {
            // The peer has closed. Appending callers keep what they have and
            // see the close as false alone.
            if (!bAppend)
                connection.RecordError(RAWSOCK_ERROR_SOCKET);
            return false;
        }
        // Readable after all, but nothing there: the failed recv arms the next read event.
        if (nRead == -1 && !connection.PeerClosed())
            continue;
        // Any other failed read returns false without recording an error here.
        return false;
    }
}

void CRAWBlockedSocket::Close()
{
    m_pConnection->Close();
}

bool CRAWBlockedSocket::IsConnected()
{
    return m_pConnection->IsConnected();
}

int CRAWBlockedSocket::GetLastError(bool bReset)
{
    return m_pConnection->GetLastError(bReset);
}

void* CRAWBlockedSocket::GetTerminateHandle()
{
    return m_pConnection->TerminateHandle();
}

// Only the handle passed in is used, not this object's connection, so the handle returned by
// GetTerminateHandle can be given here.
bool CRAWBlockedSocket::TerminateSocket(void* hEvent)
{
    return ruvo::SignalTerminate(static_cast<HANDLE>(hEvent));
}

bool CRAWBlockedSocket::SelectSocket(long lNetworkEvent, int nTimeout)
{
    return m_pConnection->SelectSocket(lNetworkEvent, nTimeout);
}

std::string CRAWBlockedSocket::GetErrorString(int nCode)
{
    static const struct {
        int nCode;
        const wchar_t* pszText;
    } s_texts[] = {
        {RAWSOCK_ERROR_NO_PORT, L"IPP Text Parsing \uC624\uB958"},
        {RAWSOCK_ERROR_NO_SOCKET, L"\uC18C\uCF13\uC774 \uCD08\uAE30\uD654 \uC548\uB428"},
        {RAWSOCK_ERROR_SOCKET_FAILED, L"\uC18C\uCF13 \uC0DD\uC131 \uC2E4\uD328 (socket \uD568\uC218 \uC624\uB958)"},
        {RAWSOCK_ERROR_CONNECT, L"TCP \uC5F0\uACB0 \uC624\uB958"},
        {RAWSOCK_ERROR_CONNECT_FAILED, L"\uC11C\uBC84 \uC5F0\uACB0 \uC2E4\uD328"},
        {RAWSOCK_ERROR_TERMINATED, L"Socket Close\uC694\uCCAD \uD6C4 \uC694\uCCAD"},
        {RAWSOCK_ERROR_NOT_CONNECTED,
         L"\uC18C\uCF13\uC774 \uC5F0\uACB0\uB418\uC5B4 \uC788\uC9C0 \uC54A\uC9C0\uB9CC \uC694\uCCAD\uD568"},
        {RAWSOCK_ERROR_SEND, L"\uC804\uC1A1 \uC2DC\uAC04 \uCD08\uACFC"},
        {RAWSOCK_ERROR_RECV_TIMEOUT, L"\uC218\uC2E0 \uC2DC\uAC04 \uCD08\uACFC"},
        {RAWSOCK_ERROR_SOCKET, L"\uC18C\uCF13 \uC624\uB958 (WSAGetLastError() \uD638\uCD9C \uAC12 \uD655\uC778)"},
    };
    // The table is searched linearly, and an unknown code gives an empty string.
    for (const auto& entry : s_texts)
        if (entry.nCode == nCode)
            return ruvo::AnsiText(entry.pszText);
    return std::string();
}
