// CRUVOSocketThread: the pooled engine turned into a message connection.
//
// Every send is one frame (RUVOFrame.h); received bytes are cut back into
// whole frames and each data frame reaches OnRVDataReceived once, whole.
// Idle connections are probed by a timer thread of the engine (after 30 s of
// silence, 10 s per answer, the fourth missed answer ends the connection); a
// connection may be closed politely with a close frame, and is then cut 5 s
// later unless the peer closes first. When a connection ends, OnRVSocketClosed
// receives a reason code and a detail code that GetErrorString turns into text.
//
// A subclass calls InitThreads before ListenStart or ConnectHost, implements
// the OnRV callbacks, and calls ListenStop and DestroySocket in its destructor.
#pragma once

#include <string>

#include "CQuenServerSock.h"
#include "CRUVOParser.h"
#include "OxRUVODefs.h"

// Close reasons and their details, as OnRVSocketClosed reports them.
enum {
    RVSOCK_CLOSED_BY_ME = -10000,
    RVSOCK_DETAIL_CLOSED_BY_ME = -10001,
    RVSOCK_DETAIL_WINDOW_DESTROYED = -10002,
    RVSOCK_CLOSED_BY_PEER = -10003,
    RVSOCK_DETAIL_PEER_CLOSED = -10004,
    RVSOCK_CONNECT_FAILED = -10010,
    RVSOCK_DETAIL_NO_HOST = -10011,
    RVSOCK_DETAIL_PORT_NOT_OPEN = -10012,
    RVSOCK_CLOSED_BY_ERROR = -10020,
    RVSOCK_DETAIL_NOTHING_SENT = -10021,
    RVSOCK_DETAIL_NOTHING_RECEIVED = -10022,
    RVSOCK_DETAIL_NO_ALIVE_ANSWER = -10023,
    RVSOCK_DETAIL_SEND_FAILED = -10024,
    RVSOCK_DETAIL_INVALID_PACKET = -10025,
    RVSOCK_DETAIL_HOST_RESET = -10026,
    RVSOCK_DETAIL_NETWORK_PROBLEM = -10027,
};

class OXRUVO_API CRUVOSocketThread : public CQuenServerSock {
public:
    // Largest payload accepted from the peer unless a subclass sets another.
    static constexpr DWORD DEFAULT_MAX_PAYLOAD = 64u * 1024u * 1024u;

    CRUVOSocketThread();
    virtual ~CRUVOSocketThread();

    int ListenStart(unsigned short nPort, int nReserved = 0);
    int ListenStop();
    int IsListenActive();
    void DestroySocket();

    unsigned int ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData = nullptr);
    unsigned int ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData = nullptr);
    unsigned int ConnectAndSendSocket(const char* pszAddress, unsigned short nPort, const char* pData, int nLength,
                                      int bCloseAfter, void* pUserData = nullptr);
    unsigned int ConnectAndSendSocket(unsigned long nAddress, unsigned short nPort, const char* pData, int nLength,
                                      int bCloseAfter, void* pUserData = nullptr);
    unsigned int ConnectAndSendSocket(const char* pszAddress, unsigned short nPort, CRUVOParser* pParser,
                                      int bCloseAfter, void* pUserData = nullptr);
    unsigned int ConnectAndSendSocket(unsigned long nAddress, unsigned short nPort, CRUVOParser* pParser,
                                      int bCloseAfter, void* pUserData = nullptr);

    int SendSocket(unsigned int hSocket, const char* pData, int nLength, int nReserved = 0, int bDisconnectOnFail = 1);
    int SendSocket(unsigned int hSocket, CRUVOParser* pParser, int nReserved = 0, int bDisconnectOnFail = 1);
    int SendClose(unsigned int hSocket);
    int SendCheckAlive(unsigned int hSocket);
    int SendCheckAliveAck(unsigned int hSocket);
    void DisconnectHost(unsigned int hSocket, int bGraceful);
    void* GetUserData(unsigned int hSocket);

    // The text of a close reason or detail code (ANSI code page); empty for others.
    static std::string GetErrorString(int nCode);

protected:
    // Keep-alive and close timing, for subclasses that cannot wait minutes
    // (tests). Silence before a probe, time for its answer, the number of
    // missed answers that ends a connection, the cut after a polite close,
    // and the timer's tick; every time in milliseconds.
    void SetKeepAliveTiming(DWORD dwSilenceMs, DWORD dwAnswerMs, int nMissedLimit, DWORD dwCloseCutMs, DWORD dwTickMs);
    // A received frame announcing a longer payload ends the connection as an
    // invalid frame before anything is buffered for it.
    void SetMaxPayloadLength(DWORD dwMaxPayload);

    virtual void OnRVListenStarted();
    virtual void OnRVListenError(int nError);
    virtual void OnRVListenEnded();
    virtual void* OnRVListenAccepted(unsigned int hSocket);
    virtual void OnRVSocketOpened(unsigned int hSocket, void* pUserData);
    virtual void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData);
    virtual void OnRVAllDataSent(unsigned int hSocket, void* pUserData);
    virtual void OnRVSocketClosed(unsigned int hSocket, int nReason, int nDetail, void* pUserData);

private:
    struct RVUserParam;
    struct CState;

    void OnListenStarted() override;
    void OnListenSockError(int nCode, int nError) override;
    void OnListenEnded() override;
    void* OnListenAccepted(unsigned int hSocket) override;
    void OnSocketOpened(unsigned int hSocket, void* pUserData) override;
    int OnDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData) override;
    void OnAllDataSent(unsigned int hSocket, void* pUserData) override;
    void OnErrorSocket(unsigned int hSocket, int nCode, int nError, void* pUserData) override;
    void OnSocketClosed(unsigned int hSocket, void* pUserData) override;

    RVUserParam* newRVUserParam(void* pUserData, unsigned int hSocket);
    void deleteRVUserParam(RVUserParam* pParam);
    void EncodingData(char* pData, int nLength);
    void DecodingData(char* pData, int nLength);
    static unsigned long __stdcall _TimerProc(void* pParam);
    void TimerProc();

    int SendControl(unsigned int hSocket, RVUserParam* pParam, unsigned char byType);
    void CloseWithError(unsigned int hSocket, RVUserParam* pParam, int nCode, int nDetail);
    int HandleFrame(unsigned int hSocket, RVUserParam* pParam, unsigned char byType, unsigned char byFlag,
                    const unsigned char* pPayload, DWORD nLength);

    CState* m_pState;
};
