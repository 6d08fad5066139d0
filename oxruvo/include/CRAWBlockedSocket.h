// CRAWBlockedSocket: a blocking client for text protocols (SMTP, HTTP, ...).
//
// Raw bytes out, whatever bytes are ready in, on the caller's thread, within a
// time budget per call, abortable through a (shareable) terminate event, with a
// sticky error code as CRUVOBlockedSocket has. No framing, no log.
//
// Received bytes are text: RecvSocket cuts the string at its first 0 byte.
#pragma once

#include <memory>
#include <string>

#include "OxRUVODefs.h"

namespace ruvo {
class CBlockedConnection;
}

// Error codes (GetLastError) of the raw client.
enum {
    RAWSOCK_ERROR_NO_PORT = -10200,         // the address text has no ":"
    RAWSOCK_ERROR_NO_SOCKET = -10201,       // send or receive without a socket
    RAWSOCK_ERROR_SOCKET_FAILED = -10202,   // socket() failed
    RAWSOCK_ERROR_CONNECT = -10203,         // connect failed at once
    RAWSOCK_ERROR_CONNECT_FAILED = -10204,  // the connection did not complete in time, or was refused
    RAWSOCK_ERROR_TERMINATED = -10205,      // the terminate event is signalled
    RAWSOCK_ERROR_NOT_CONNECTED = -10206,   // send or receive while not connected
    RAWSOCK_ERROR_SEND = -10207,            // sending failed or did not finish in time
    RAWSOCK_ERROR_RECV_TIMEOUT = -10208,    // nothing became readable in time
    RAWSOCK_ERROR_SOCKET = -10209,          // readable count unknown, or the peer closed (replace mode)
};

class OXRUVO_API CRAWBlockedSocket {
public:
    // A null event: the object creates (and later closes) its own manual-reset
    // event. A given event is used, never closed and never reset.
    explicit CRAWBlockedSocket(void* hTerminate = nullptr);
    virtual ~CRAWBlockedSocket();
    CRAWBlockedSocket(const CRAWBlockedSocket&) = delete;
    CRAWBlockedSocket& operator=(const CRAWBlockedSocket&) = delete;

    // pszAddress: dotted IPv4 address, ":", port ("127.0.0.1:25"); no name lookup.
    bool Connect(const char* pszAddress, int nTimeout);
    // All nLength bytes (at least 1), in pieces of at most 7950 bytes.
    bool SendSocket(const char* pData, int nLength, int nTimeout);
    // The bytes ready after one wait: they replace the string, or are appended
    // to it with bAppend. False when nothing came in time or the peer closed
    // (the close is recorded as RAWSOCK_ERROR_SOCKET in replace mode only).
    bool RecvSocket(std::string& strData, bool bAppend, int nTimeout);
    void Close();
    bool IsConnected();
    int GetLastError(bool bReset = false);
    void* GetTerminateHandle();

    static bool TerminateSocket(void* hEvent);
    // The text of an error code (ANSI code page); empty for other codes.
    static std::string GetErrorString(int nCode);

protected:
    // Waits for one network event (FD_CONNECT, FD_READ, FD_WRITE or FD_CLOSE);
    // false on time-out, termination or an error reported with the event.
    bool SelectSocket(long lNetworkEvent, int nTimeout);

private:
    std::unique_ptr<ruvo::CBlockedConnection> m_pConnection;
};
