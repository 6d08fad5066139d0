// CRUVOBlockedSocket: a blocking client for the framed RUVO servers.
//
// Connect, send one record as one data frame, wait for one data frame holding
// the answer record: all on the caller's thread, each call within its own time
// budget (every wait inside a call is cut from one start time, so no call waits
// longer than its time-out in total). Every wait also ends at once when the
// terminate event is signalled; one event may be shared by many sockets, so
// one TerminateSocket from another thread aborts them all.
//
// Failures return false and keep a sticky error code (the first one wins);
// sending and receiving refuse to run while one is recorded, until
// GetLastError(true) or a new Connect clears it. GetErrorString gives its text.
//
// RequestPacket does a whole request in one call (connect, send, receive,
// close) and returns the answer; when something failed, the answer is an empty
// record whose return value is the error code, and a line goes to the request
// log: %APPDATA%\RUVOLog\sock_<yyyymmdd>.ini, written only while that folder
// exists (the library never creates it), today's file only; the first request
// of a process deletes the files of other days there.
//
// Handles are void* (the same type as HANDLE) so this header needs no
// <windows.h>; the caller's own include order of <winsock2.h> stays free.
#pragma once

#include <memory>
#include <string>

#include "CRUVOParser.h"
#include "OxRUVODefs.h"

namespace ruvo {
class CBlockedConnection;
}

// Error codes (GetLastError) of the record client.
enum {
    RVBSOCK_ERROR_NO_PORT = -10100,         // the address text has no ":"
    RVBSOCK_ERROR_NO_SOCKET = -10101,       // send or receive without a socket
    RVBSOCK_ERROR_SOCKET_FAILED = -10102,   // socket() failed
    RVBSOCK_ERROR_CONNECT = -10103,         // connect failed at once
    RVBSOCK_ERROR_CONNECT_FAILED = -10104,  // the connection did not complete in time, or was refused
    RVBSOCK_ERROR_TERMINATED = -10105,      // the terminate event is signalled
    RVBSOCK_ERROR_NOT_CONNECTED = -10106,   // send or receive while not connected
    RVBSOCK_ERROR_SEND = -10107,            // sending failed or did not finish in time
    RVBSOCK_ERROR_RECV_TIMEOUT = -10108,    // no whole header or payload in time
    RVBSOCK_ERROR_SOCKET = -10109,          // the readable byte count could not be read
    RVBSOCK_ERROR_BAD_PACKET = -10110,      // bad header, oversized or cut-off frame
    RVBSOCK_ERROR_EVENT_SELECT = -10111,    // (text only)
    // The return value RecvSocket puts into the record when it is refused
    // because the terminate event is signalled.
    RVBSOCK_RETURN_TERMINATED = -5000,
};

class OXRUVO_API CRUVOBlockedSocket {
public:
    // A null event: the object creates (and later closes) its own manual-reset
    // event. A given event is used, never closed and never reset.
    explicit CRUVOBlockedSocket(void* hTerminate = nullptr);
    virtual ~CRUVOBlockedSocket();
    CRUVOBlockedSocket(const CRUVOBlockedSocket&) = delete;
    CRUVOBlockedSocket& operator=(const CRUVOBlockedSocket&) = delete;

    // pszAddress: dotted IPv4 address, ":", port ("127.0.0.1:7000"); no name lookup.
    bool Connect(const char* pszAddress, int nTimeout);
    // The record's packet text as one data frame. A null record sends nothing
    // and fails with RVBSOCK_ERROR_SEND.
    bool SendSocket(CRUVOParser* pParser, int nTimeout);
    // One data frame into the record; the record is left as it was unless a
    // whole frame arrived. A null record reads the frame and drops it.
    // Frames announcing more than MAX_PAYLOAD bytes fail before any allocation.
    bool RecvSocket(CRUVOParser* pParser, int nTimeout);
    void Close();
    bool IsConnected();
    int GetLastError(bool bReset = false);
    void* GetTerminateHandle();

    static bool TerminateSocket(void* hEvent);
    // The text of an error code (ANSI code page); empty for other codes.
    static std::string GetErrorString(int nCode);

    static CRUVOParser RequestPacket(const char* pszAddress, CRUVOParser* pRequest, void* hTerminate, int nTimeout);
    static CRUVOParser RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                     const char* pszCommand, void* hTerminate, int nTimeout);
    static CRUVOParser RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                     const char* pszCommand, const char* pszName1, const char* pszValue1,
                                     void* hTerminate, int nTimeout);
    static CRUVOParser RequestPacket(const char* pszAddress, const char* pszFrom, const char* pszTo,
                                     const char* pszCommand, const char* pszName1, const char* pszValue1,
                                     const char* pszName2, const char* pszValue2, void* hTerminate, int nTimeout);

    // Largest payload accepted from a server, the framed engine's own limit.
    static constexpr DWORD MAX_PAYLOAD = 64u * 1024u * 1024u;

protected:
    // Waits for one network event (FD_CONNECT, FD_READ, FD_WRITE or FD_CLOSE);
    // false on time-out, termination or an error reported with the event.
    bool SelectSocket(long lNetworkEvent, int nTimeout);
    // The in-place payload transformation of data frames; both leave the bytes
    // as they are.
    void EncodingData(char* pData, int nLength);
    void DecodingData(char* pData, int nLength);

private:
    // For RequestPacket: without a given event nobody could ever signal one,
    // so none is made and no call asks about it.
    CRUVOBlockedSocket(void* hTerminate, bool bCreateOwnEvent);
    bool ReceiveFrame(CRUVOParser* pParser, int nTimeout);

    std::unique_ptr<ruvo::CBlockedConnection> m_pConnection;
};
