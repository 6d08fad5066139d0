/*
 * Holds one TCP socket to the mail server and does all waiting through select, bounded by
 * NextWaitMs: the lesser of the per-step time-out and the time remaining until the session
 * deadline. Connect leaves the socket non-blocking, so RawSend and RawReceive wait in WaitFor
 * after WSAEWOULDBLOCK and then retry. Once StartTls succeeds, Send and Receive go through the
 * CTlsSession, which itself uses RawSend and RawReceive for the cipher text.
 */
#include "oxutil/mail/SmtpConnection_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "oxutil/mail/SchannelTls_win.h"

namespace {

timeval ToTimeval(unsigned long milliseconds)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(milliseconds / 1000);
    // Example: 2500 ms become 2 seconds and 500000 microseconds.
    tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    return tv;
}

// Connects without blocking longer than the time-out; 0 or the error.
int ConnectWithTimeout(SOCKET socket, const sockaddr* address, int length, unsigned long timeoutMs)
{
    u_long nonBlocking = 1;
    // The socket stays non-blocking after connecting; RawSend and RawReceive depend on that to
    // wait with select instead of blocking.
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return WSAGetLastError();
    if (connect(socket, address, length) == 0)
        return 0;
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK)
        return error;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    // Winsock reports a failed non-blocking connect through the exception set, so both sets are
    // watched.
    FD_SET(socket, &failed);
    timeval tv = ToTimeval(timeoutMs);
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    if (ready == 0)
        return WSAETIMEDOUT;
    if (ready < 0)
        return WSAGetLastError();
    int socketError = 0;
    int size = sizeof socketError;
    // SO_ERROR gives the outcome of the connect attempt itself, which select alone does not tell.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size) != 0)
        return WSAGetLastError();
    if (socketError != 0)
        return socketError;
    // A socket ready only in the exception set, with no stored error, is still taken as refused.
    return FD_ISSET(socket, &writable) ? 0 : WSAECONNREFUSED;
}

}  // namespace

CSmtpDeadline CSmtpDeadline::After(unsigned long dwMs)
{
    CSmtpDeadline deadline;
    // GetTickCount64 counts in 64 bits, so the sum stays comparable for the life of the process.
    deadline.m_ullTick = GetTickCount64() + dwMs;
    return deadline;
}

CSmtpDeadline CSmtpDeadline::Earlier(const CSmtpDeadline& other) const
{
    return m_ullTick <= other.m_ullTick ? *this : other;
}

unsigned long CSmtpDeadline::RemainingMs() const
{
    const unsigned long long now = GetTickCount64();
    // Saturates at 0 instead of wrapping once the tick count passes the deadline.
    return now >= m_ullTick ? 0 : static_cast<unsigned long>(m_ullTick - now);
}

CSmtpConnection::CSmtpConnection(unsigned long dwTimeoutMs, const CSmtpDeadline& deadline)
    : m_dwTimeoutMs(dwTimeoutMs), m_deadline(deadline)
{
}

unsigned long CSmtpConnection::NextWaitMs(int& nCodeWhenOver) const
{
    const unsigned long remaining = m_deadline.RemainingMs();
    // Example: with a 30000 ms time-out and 12000 ms left, the wait is 12000 ms, and running out
    // reports kSmtpCodeDeadline rather than WSAETIMEDOUT.
    if (remaining < m_dwTimeoutMs) {
        nCodeWhenOver = kSmtpCodeDeadline;
        return remaining;
    }
    nCodeWhenOver = WSAETIMEDOUT;
    return m_dwTimeoutMs;
}

CSmtpConnection::~CSmtpConnection() = default;

bool CSmtpConnection::Connect(const std::string& host, unsigned short port, SSmtpFailure& failure)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    common::UniqueAddrInfo addresses;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, addresses.put());
    // getaddrinfo's own error is kept; a success that returns no list is reported as
    // WSAHOST_NOT_FOUND.
    if (resolved != 0 || !addresses) {
        failure.Set(SMTP_ERROR_RESOLVE, resolved != 0 ? resolved : WSAHOST_NOT_FOUND, host);
        return false;
    }
    int lastError = WSAECONNREFUSED;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        int codeWhenOver = 0;
        const unsigned long waitMs = NextWaitMs(codeWhenOver);
        // A spent deadline stops the search at once instead of trying the remaining addresses.
        if (waitMs == 0) {
            lastError = codeWhenOver;
            break;
        }
        // Each attempt gets a new socket; one that fails is dropped along with socket at the end
        // of the iteration.
        common::UniqueSocket socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (!socket) {
            lastError = WSAGetLastError();
            continue;
        }
        lastError = ConnectWithTimeout(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen), waitMs);
        if (lastError == WSAETIMEDOUT)
            lastError = codeWhenOver;
        if (lastError == 0) {
            m_socket = std::move(socket);
            return true;
        }
    }
    // Only the error of the last attempt is reported, with host and port as the subject.
    failure.Set(SMTP_ERROR_CONNECT, lastError, host + ":" + service);
    // Stored in whole seconds so that Cause can name the time-out; 1500 ms shows as 1.
    failure.nTimeoutSeconds = static_cast<unsigned>(m_dwTimeoutMs / 1000);
    return false;
}

std::string CSmtpConnection::LocalAddressLiteral() const
{
    sockaddr_storage local{};
    int length = sizeof local;
    if (getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "[127.0.0.1]";
    char text[INET6_ADDRSTRLEN] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&local), length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return "[127.0.0.1]";
    // IPv6 literals carry the "IPv6:" tag that SMTP address literals require.
    return local.ss_family == AF_INET6 ? std::string("[IPv6:") + text + "]" : std::string("[") + text + "]";
}

bool CSmtpConnection::WaitFor(bool bWrite, int& nCode)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(m_socket.get(), &set);
    int codeWhenOver = 0;
    const unsigned long waitMs = NextWaitMs(codeWhenOver);
    if (waitMs == 0) {
        nCode = codeWhenOver;
        return false;
    }
    timeval tv = ToTimeval(waitMs);
    // Winsock ignores the first argument of select, so 0 is passed.
    const int ready = bWrite ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
    if (ready > 0)
        return true;
    nCode = ready == 0 ? codeWhenOver : WSAGetLastError();
    return false;
}

bool CSmtpConnection::RawSend(const char* data, size_t size, int& nCode)
{
    while (size > 0) {
        if (m_deadline.HasPassed()) {
            nCode = kSmtpCodeDeadline;
            return false;
        }
        // send takes an int length, so one call writes at most 65536 bytes; partial writes advance
        // data and the loop continues.
        const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
        const int sent = send(m_socket.get(), data, chunk, 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            nCode = error;
            return false;
        }
        if (!WaitFor(true, nCode))
            return false;
    }
    return true;
}

bool CSmtpConnection::RawReceive(std::string& bytes, int& nCode)
{
    char buffer[16384];
    for (;;) {
        if (m_deadline.HasPassed()) {
            nCode = kSmtpCodeDeadline;
            return false;
        }
        const int received = recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (received > 0) {
            // Returns after the first bytes arrive, however few, appending them to what the caller
            // already holds.
            bytes.append(buffer, static_cast<size_t>(received));
            return true;
        }
        if (received == 0) {
            // recv returning 0 means the server closed its end.
            nCode = kSmtpCodeClosed;
            return false;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            nCode = error;
            return false;
        }
        if (!WaitFor(false, nCode))
            return false;
    }
}

bool CSmtpConnection::Send(const std::string& bytes, int& nCode)
{
    if (m_tls)
        return m_tls->Send(bytes, nCode);
    return RawSend(bytes.data(), bytes.size(), nCode);
}

bool CSmtpConnection::Receive(std::string& bytes, int& nCode)
{
    if (m_tls)
        return m_tls->Receive(bytes, nCode);
    return RawReceive(bytes, nCode);
}

bool CSmtpConnection::StartTls(const std::string& host, bool bValidate, SSmtpFailure& failure)
{
    std::unique_ptr<CTlsSession> tls(new CTlsSession(*this));
    if (!tls->Handshake(host, bValidate, m_strPinnedSha256, failure))
        return false;
    // Installed only after Handshake and the certificate check succeed; on failure the connection
    // stays plain and the half-built session is discarded.
    m_tls = std::move(tls);
    return true;
}
