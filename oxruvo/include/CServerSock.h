// CServerSock: a TCP engine that serves every connection on a thread of its own.
//
// One object listens on one port and opens any number of outgoing
// connections. The application sees 32-bit socket identifiers, never the
// real sockets' lifetime: an identifier is slot + generation x 2000 (slots 1
// to 1999, generations 1..30 then 0), so an ended identifier stays invalid for
// the next 30 uses of its slot. Received bytes accumulate; OnDataReceived is
// offered everything pending and answers how much it consumed.
//
// Threads: one listen thread, the sub-listen threads asked for, and one
// thread per outgoing connection. An accepted connection is served on the
// thread that accepted it, so with N sub-listen threads at most N + 1
// accepted connections are served at once. Callbacks of different
// connections run concurrently; OnAllDataSent runs on the SendSocket caller,
// and ResetConnection and DisconnectHost call back on their caller.
//
// Memory per connection: a serving thread with a 128 KiB stack reservation
// (a few pages of it committed), a 400 KiB receive buffer from the first
// bytes on (an idle connection has none) that grows while bytes stay
// unconsumed and shrinks back once nothing is pending, and three handles
// (socket, two events; an outgoing connection also its thread and its
// connected event). 1999 connections take 250 MiB of stack reservations plus
// up to 780 MiB of buffers, within the 2 GiB of a 32-bit process. Callbacks
// run on these small stacks: keep large buffers off the stack in them.
//
// Shutdown: DestroySocket (also run by the destructor) stops listening, ends
// every connection and joins every thread the engine started; no callback
// comes after it returns. A subclass calls DestroySocket in its own
// destructor, so no callback reaches a half-destroyed subclass. Neither is
// to be called from inside a callback of the same engine.
#pragma once

#include <memory>

#include "OxRUVODefs.h"

class OXRUVO_API CServerSock {
public:
    CServerSock();
    virtual ~CServerSock();
    CServerSock(const CServerSock&) = delete;
    CServerSock& operator=(const CServerSock&) = delete;

    int ListenStart(unsigned short nPort, int nSubListenThreads);
    int ListenStop(int nReserved = 0);
    int IsListenActive();
    int DestroySocket();
    unsigned int ConnectHost(const char* pszAddress, unsigned short nPort, void* pUserData);
    unsigned int ConnectHost(unsigned long nAddress, unsigned short nPort, void* pUserData);
    int SendSocket(unsigned int nSocketID, const char* pData, int nLength);
    void DisconnectHost(unsigned int nSocketID, int nReserved = 0);
    int ResetConnection(int nReserved = 0);
    int IsSocket(unsigned int nSocketID);
    unsigned int GetRealSock(unsigned int nSocketID);
    void* GetUserData(unsigned int nSocketID);

protected:
    // The start block of a listen, sub-listen or connection thread.
    struct SocketThreadParam;

    unsigned int GetListenSock();
    int GetSubListenThreadCount();

    static unsigned long __stdcall _ListenProc(void* pParam);
    void ListenProc(SocketThreadParam* pParam);
    static unsigned long __stdcall _SubListenProc(void* pParam);
    void SubListenProc(SocketThreadParam* pParam);
    static unsigned long __stdcall _SocketThread(void* pParam);
    void SocketThread(SocketThreadParam* pParam);

    // Takes the first free slot (1..1999) for a real socket and gives it the
    // slot's next identifier; -1 when all are taken.
    int AllocSockData(unsigned int nRealSock);
    void FreeSockData(int nSlot);

    // Receive buffers (malloc'd). ReallocBuffer: a buffer of old + extra +
    // 409600 bytes holding the pending bytes; null, old one kept, when memory
    // runs out. ReduceBuffer: a buffer of the wanted size holding the pending
    // bytes, or the old one (wanted size set to the old size) when they do
    // not fit or memory runs out.
    char* ReallocBuffer(char* pOldBuffer, int nPending, int nOldSize, int nExtraSize, int* pnNewSize);
    char* ReduceBuffer(char* pOldBuffer, int nPending, int nOldSize, int* pnWantedSize);

    // select on one socket: -1 at once for socket 0, else select's result.
    // 0 milliseconds waits without limit.
    int SelectAcceptable(unsigned int nRealSock, DWORD dwMilliseconds);
    int SelectConnect(unsigned int nRealSock, DWORD dwMilliseconds);
    int SelectDataReceived(unsigned int nRealSock, DWORD dwMilliseconds);
    int SelectDataWritable(unsigned int nRealSock, DWORD dwMilliseconds);

    virtual void OnListenStarted();
    virtual void OnListenSockError(int nCode, int nError);
    virtual void OnListenEnded();
    virtual void* OnListenAccepted(unsigned int nSocketID);
    virtual void OnSocketOpened(unsigned int nSocketID, void* pUserData);
    virtual int OnDataReceived(unsigned int nSocketID, char* pData, int nLength, void* pUserData);
    virtual void OnAllDataSent(unsigned int nSocketID, void* pUserData);
    virtual void OnErrorSocket(unsigned int nSocketID, int nCode, int nError, void* pUserData);
    virtual void OnSocketClosed(unsigned int nSocketID, void* pUserData);

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
