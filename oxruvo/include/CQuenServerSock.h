// CQuenServerSock: a TCP engine that serves many connections with a small,
// fixed pool of worker threads.
//
// Each worker owns up to 60 connections and waits on their network events.
// One accept thread hands new connections to the workers in turn; outgoing
// connections are handed over the same way. Sends are queued per connection
// and flushed whenever the socket takes bytes; received bytes are offered to
// OnDataReceived, which consumes what it can and leaves the rest buffered.
// The connection handle the application sees is the socket itself.
//
// A subclass calls InitThreads once before ListenStart or ConnectHost, and
// should call ListenStop and DestroySocket in its own destructor, so that no
// callback reaches a half-destroyed subclass. Callbacks of different
// connections run concurrently; a callback may call SendSocket and
// DisconnectHost. The destructor joins every thread the engine started.
#pragma once

#include <memory>

#include "OxRUVODefs.h"

class CRUVOSocketThread;

class OXRUVO_API CQuenServerSock {
public:
    // Most connections one worker serves (the event wait limit allows 64).
    enum { MAX_WORKER_CONNECTIONS = 60 };
    // SendSocket refuses while more than this many bytes wait to be sent.
    enum { MAX_QUEUED_SEND_BYTES = 131072 };

    CQuenServerSock();
    virtual ~CQuenServerSock();
    CQuenServerSock(const CQuenServerSock&) = delete;
    CQuenServerSock& operator=(const CQuenServerSock&) = delete;

    int ListenStart(unsigned short nPort, int nReserved = 0);
    int ListenStop(int nReserved = 0);
    int IsListenActive();
    int DestroySocket();
    int ResetConnection(int nReserved = 0);
    // 0: no socket could be created; INVALID_SOCKET (all bits set): no worker
    // could take the connection, or connect failed at once.
    unsigned int ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData);
    unsigned int ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData);
    int SendSocket(unsigned int hSocket, const char* pData, int nLength);
    void DisconnectHost(unsigned int hSocket);
    int IsSocket(unsigned int hSocket);
    unsigned int GetRealSock(unsigned int hSocket);
    void* GetUserData(unsigned int hSocket);

protected:
    int InitThreads(int nWorkers, int nCapacity);

    virtual void OnListenStarted();
    virtual void OnListenSockError(int nCode, int nError);
    virtual void OnListenEnded();
    virtual void* OnListenAccepted(unsigned int hSocket);
    virtual void OnSocketOpened(unsigned int hSocket, void* pUserData);
    virtual int OnDataReceived(unsigned int hSocket, char* pData, int nLength, void* pUserData);
    virtual void OnAllDataSent(unsigned int hSocket, void* pUserData);
    virtual void OnErrorSocket(unsigned int hSocket, int nCode, int nError, void* pUserData);
    virtual void OnSocketClosed(unsigned int hSocket, void* pUserData);

private:
    friend class CRUVOSocketThread;
    struct CImpl;

    // The event that is signalled while the connection is reported open.
    void* GetConnectionHandle(unsigned int hSocket);

    // SendSocket and DisconnectHost that act only while the connection still
    // carries the given user data, so a stale handle that the system has
    // given to a newer connection is never touched (null: no check).
    int _SendSocket(unsigned int hSocket, const char* pData, int nLength, void* pExpectedUserData);
    void _DisconnectHost(unsigned int hSocket, void* pExpectedUserData);

    std::unique_ptr<CImpl> m_pImpl;
};
