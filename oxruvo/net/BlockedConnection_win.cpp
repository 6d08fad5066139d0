#include "oxruvo/net/BlockedConnection_win.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RUVOFrame.h"

namespace ruvo {

namespace {

// Sends go out in pieces no larger than this.
constexpr std::size_t kMaxSendPiece = 7950;

// Selected once for the life of a connection.
constexpr long kAllEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

// The index of a network event's error code in WSANETWORKEVENTS; -1 for
// events the clients never wait for.
int ErrorIndexOf(long lNetworkEvent)
{
    switch (lNetworkEvent) {
    case FD_CONNECT:
        return FD_CONNECT_BIT;
    case FD_READ:
        return FD_READ_BIT;
    case FD_WRITE:
        return FD_WRITE_BIT;
    case FD_CLOSE:
        return FD_CLOSE_BIT;
    default:
        return -1;
    }
}

}  // namespace

CBlockedConnection::CBlockedConnection(HANDLE hTerminate, const BlockedErrorCodes& codes, OwnTerminate ownTerminate)
    : m_hTerminate(hTerminate), m_codes(codes)
{
    if (m_hTerminate)
        return;
    if (ownTerminate == OwnTerminate::None) {
        m_bCanTerminate = false;
        return;
    }
    m_ownTerminate.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hTerminate = m_ownTerminate.get();
}

CBlockedConnection::~CBlockedConnection()
{
    Close();
}

bool CBlockedConnection::IsTerminated() const
{
    // Without an event nothing can abort a wait; report it as terminated so
    // that no operation starts that could not be stopped.
    if (!m_bCanTerminate)
        return false;
    return !m_hTerminate || WaitForSingleObject(m_hTerminate, 0) != WAIT_TIMEOUT;
}

bool CBlockedConnection::IsConnected() const
{
    return !IsTerminated() && m_bConnected.load();
}

void CBlockedConnection::RecordError(int nCode)
{
    int nNone = 0;
    m_nLastError.compare_exchange_strong(nNone, nCode);
}

int CBlockedConnection::GetLastError(bool bReset)
{
    return bReset ? m_nLastError.exchange(0) : m_nLastError.load();
}

CBlockedConnection::Readiness CBlockedConnection::CheckReady() const
{
    if (HasError())
        return Readiness::ErrorRecorded;
    if (!m_socket.valid())
        return Readiness::NoSocket;
    if (!m_bConnected.load())
        return Readiness::NotConnected;
    if (IsTerminated())
        return Readiness::Terminated;
    return Readiness::Ready;
}

bool CBlockedConnection::Refuse(Readiness readiness)
{
    switch (readiness) {
    case Readiness::Ready:
        return true;
    case Readiness::ErrorRecorded:
        break;
    case Readiness::NoSocket:
        RecordError(m_codes.nNoSocket);
        break;
    case Readiness::NotConnected:
        RecordError(m_codes.nNotConnected);
        break;
    case Readiness::Terminated:
        RecordError(m_codes.nTerminated);
        break;
    }
    return false;
}

bool CBlockedConnection::Connect(const char* pszAddress, int nTimeout)
{
    const CTimeBudget budget(nTimeout);
    if (m_socket.valid())
        Close();
    if (IsTerminated()) {
        RecordError(m_codes.nTerminated);
        return false;
    }
    m_nLastError = 0;

    bool bNoPort = false;
    bool bConnected = false;
    {
        auto lock = Lock();
        m_bPeerClosed = false;
        m_bWritable = false;
        m_bReadable = false;
        bConnected = ConnectLocked(pszAddress, budget, bNoPort);
    }
    // Shown outside the lock: the box waits for the user, and Close from
    // another thread must not wait with it.
    if (bNoPort)
        MessageBoxW(nullptr, m_codes.pszNoPortMessage, L"\uC54C\uB9BC", MB_OK | MB_ICONINFORMATION);
    return bConnected;
}

bool CBlockedConnection::ConnectLocked(const char* pszAddress, const CTimeBudget& budget, bool& bNoPort)
{
    common::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) {
        RecordError(m_codes.nSocketFailed);
        return false;
    }
    const char* pszColon = pszAddress ? std::strchr(pszAddress, ':') : nullptr;
    if (!pszColon) {
        RecordError(m_codes.nNoPort);
        bNoPort = true;
        return false;
    }
    // No SO_LINGER: on a non-blocking socket a lingering close with bytes
    // still unsent fails on Windows (and the handle stays open) and blocks
    // for the whole linger time under Wine. A plain close hands what is
    // left to the system, which sends it in the background.
    const std::string strHost(pszAddress, static_cast<std::size_t>(pszColon - pszAddress));
    const unsigned long nAddress = IPStringToAddr(strHost.c_str());
    const auto nPort = static_cast<unsigned short>(std::atoi(pszColon + 1));

    // Address 0 (a host name, or no address) is refused here as Windows
    // refuses it; some stacks would quietly connect to the local host instead.
    common::UniqueWsaEvent networkEvent(WSACreateEvent());
    if (!networkEvent || nAddress == 0 || WSAEventSelect(s.get(), networkEvent.get(), kAllEvents) != 0) {
        RecordError(m_codes.nConnectAtOnce);
        return false;
    }
    const sockaddr_in address = net::Ipv4Address(nAddress, nPort);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        RecordError(m_codes.nConnectAtOnce);
        return false;
    }
    m_socket = std::move(s);
    m_networkEvent = std::move(networkEvent);
    if (!SelectSocket(FD_CONNECT, budget.Remaining())) {
        RecordError(WaitFailureCode(m_codes.nConnectFailed));
        CloseUnlocked();
        return false;
    }
    m_bConnected = true;
    return true;
}

void CBlockedConnection::Close()
{
    auto lock = Lock();
    CloseUnlocked();
}

void CBlockedConnection::CloseUnlocked()
{
    m_socket.reset();
    m_networkEvent.reset();
    m_bConnected = false;
}

bool CBlockedConnection::SelectSocket(long lNetworkEvent, int nTimeout)
{
    // A closed connection shows itself in the following recv or send.
    if (m_bPeerClosed)
        return true;
    if ((lNetworkEvent == FD_WRITE && m_bWritable) || (lNetworkEvent == FD_READ && m_bReadable))
        return !IsTerminated();
    const int nErrorIndex = ErrorIndexOf(lNetworkEvent);
    if (nErrorIndex < 0 || !m_networkEvent)
        return false;

    const CTimeBudget budget(nTimeout);
    // The terminate event first: when both are signalled, termination wins.
    const HANDLE handles[2] = {m_hTerminate, m_networkEvent.get()};
    const DWORD nHandles = m_bCanTerminate ? 2 : 1;
    const HANDLE* pHandles = m_bCanTerminate ? handles : handles + 1;
    for (;;) {
        const int nRemaining = budget.Remaining();
        if (nRemaining <= 0)
            return false;
        if (WaitForMultipleObjects(nHandles, pHandles, FALSE, static_cast<DWORD>(nRemaining)) !=
            WAIT_OBJECT_0 + nHandles - 1)
            return false;
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(m_socket.get(), m_networkEvent.get(), &events) != 0)
            return false;
        if (events.lNetworkEvents & FD_CLOSE)
            m_bPeerClosed = true;
        if ((events.lNetworkEvents & FD_WRITE) && events.iErrorCode[FD_WRITE_BIT] == 0)
            m_bWritable = true;
        if ((events.lNetworkEvents & FD_READ) && events.iErrorCode[FD_READ_BIT] == 0)
            m_bReadable = true;
        if (events.lNetworkEvents & lNetworkEvent)
            return events.iErrorCode[nErrorIndex] == 0;
        if (m_bPeerClosed)
            return true;
    }
}

bool CBlockedConnection::SendAll(const char* pData, std::size_t nLength, const CTimeBudget& budget)
{
    std::size_t nSent = 0;
    // The readiness check has just looked at the terminate event; the first
    // piece of a writable socket goes out without looking again.
    bool bJustChecked = true;
    while (nSent < nLength) {
        const bool bSkipWait = bJustChecked && m_bWritable && !m_bPeerClosed;
        bJustChecked = false;
        if (!bSkipWait && !SelectSocket(FD_WRITE, budget.Remaining())) {
            RecordError(WaitFailureCode(m_codes.nSendFailed));
            return false;
        }
        const int nPiece = static_cast<int>(std::min(nLength - nSent, kMaxSendPiece));
        const int nResult = send(m_socket.get(), pData + nSent, nPiece, 0);
        if (nResult > 0) {
            nSent += static_cast<std::size_t>(nResult);
            continue;
        }
        if (nResult == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            RecordError(m_codes.nSendFailed);
            return false;
        }
        // Full (or nothing taken): wait for the socket to become writable again.
        m_bWritable = false;
    }
    return true;
}

int CBlockedConnection::Receive(char* pBuffer, std::size_t nSize)
{
    // The recv re-arms the read event: bytes left behind signal it again.
    m_bReadable = false;
    const int nResult = recv(m_socket.get(), pBuffer, static_cast<int>(nSize), 0);
    if (nResult >= 0)
        return nResult;
    return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

std::string AnsiText(const wchar_t* pszText)
{
    const int nBytes = WideCharToMultiByte(CP_ACP, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 1)
        return std::string();
    std::string text(static_cast<std::size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, pszText, -1, &text[0], nBytes, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(nBytes - 1));
    return text;
}

bool SignalTerminate(HANDLE hEvent)
{
    if (!hEvent || WaitForSingleObject(hEvent, 0) != WAIT_TIMEOUT)
        return false;
    return SetEvent(hEvent) != FALSE;
}

}  // namespace ruvo
