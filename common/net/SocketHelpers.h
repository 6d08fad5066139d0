// Small Winsock helpers shared by the socket engines, the mail sender, their tests
// and benchmarks.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>

namespace net {

// Winsock for the life of the object. The calls nest, so a session does not
// disturb whatever start-up the program made. OxRUVO itself never starts it;
// programs, OxUTIL's mail sender and tests do.
class WinsockSession {
public:
    WinsockSession()
    {
        WSADATA data;
        m_nError = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession()
    {
        if (m_nError == 0)
            WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool IsReady() const { return m_nError == 0; }
    // What WSAStartup answered; 0 when ready.
    int Error() const { return m_nError; }

private:
    int m_nError = 0;
};

inline sockaddr_in Ipv4Address(unsigned long nAddressNetworkOrder, unsigned short nPort)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = nAddressNetworkOrder;
    address.sin_port = htons(nPort);
    return address;
}

inline sockaddr_in LoopbackAddress(unsigned short nPort)
{
    return Ipv4Address(htonl(INADDR_LOOPBACK), nPort);
}

inline bool SetLinger(SOCKET s, bool bOn, unsigned short nSeconds)
{
    linger value = {};
    value.l_onoff = bOn ? 1 : 0;
    value.l_linger = nSeconds;
    return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

inline bool SetNoDelay(SOCKET s)
{
    BOOL bOn = TRUE;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOn), sizeof(bOn)) == 0;
}

// Bytes ready to read without blocking; -1 when the query fails.
inline long ReadableBytes(SOCKET s)
{
    u_long nBytes = 0;
    if (ioctlsocket(s, FIONREAD, &nBytes) != 0)
        return -1;
    return static_cast<long>(nBytes);
}

// The local port a socket is bound to; 0 when unknown.
inline unsigned short LocalPort(SOCKET s)
{
    sockaddr_in address = {};
    int nSize = sizeof(address);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &nSize) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Blocking sockets: sends every byte; false once send fails or the
// connection ends.
inline bool SendAll(SOCKET s, const char* pData, std::size_t nSize)
{
    while (nSize > 0) {
        const int n = send(s, pData, static_cast<int>(nSize), 0);
        if (n <= 0)
            return false;
        pData += n;
        nSize -= static_cast<std::size_t>(n);
    }
    return true;
}

// Blocking sockets: reads exactly nSize bytes; false when the stream ends or
// fails first.
inline bool ReceiveExactly(SOCKET s, char* pData, std::size_t nSize)
{
    while (nSize > 0) {
        const int n = recv(s, pData, static_cast<int>(nSize), 0);
        if (n <= 0)
            return false;
        pData += n;
        nSize -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes a socket whatever its linger setting. A non-blocking socket with a
// lingering close refuses to close (WSAEWOULDBLOCK) while data is unsent and
// would stay open for good; it is then closed gracefully in the background.
inline void CloseSocketAlways(SOCKET s)
{
    if (s == INVALID_SOCKET || s == 0)
        return;
    if (closesocket(s) == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
        return;
    SetLinger(s, false, 0);
    closesocket(s);
}

}  // namespace net
