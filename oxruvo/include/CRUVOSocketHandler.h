// CRUVOSocketHandler: a process-wide registry from a socket to the window
// object that owns it, so code holding only a socket can send on it or close
// it through that window. IRUVOSocketWnd is what such windows implement.
#pragma once

#include <unordered_map>

#include "CRUVOParser.h"
#include "OxRUVODefs.h"

class OXRUVO_API IRUVOSocketWnd {
public:
    virtual ~IRUVOSocketWnd();
    // Notifications a window may take from the engine that serves it; the
    // registry itself calls only the last three operations.
    virtual const char* GetSocketWndName();
    virtual void OnSocketWndOpened(unsigned int hSocket, void* pUserData);
    virtual void OnSocketWndPacket(unsigned int hSocket, CRUVOParser* pParser);
    virtual void OnSocketWndData(unsigned int hSocket, const char* pData, int nLength);
    virtual void OnSocketWndAllSent(unsigned int hSocket);
    virtual void OnSocketWndClosed(unsigned int hSocket, int nReason, int nDetail);
    virtual int IsSocketWndOwner(unsigned int hSocket);
    virtual int GetSocketWndCount();
    virtual void OnSocketWndUnregistered(unsigned int hSocket);

    virtual void CloseSocket(unsigned int hSocket, int bGraceful) = 0;
    virtual int SendPacket(unsigned int hSocket, CRUVOParser* pParser, int nReserved) = 0;
    virtual int SendData(unsigned int hSocket, const char* pData, int nLength, int nReserved) = 0;
};

class OXRUVO_API CRUVOSocketHandler {
public:
    typedef std::unordered_map<unsigned int, IRUVOSocketWnd*> CSocketWndMap;

    virtual ~CRUVOSocketHandler();

    static void AddSocketHandler(unsigned int hSocket, IRUVOSocketWnd* pWnd);
    static int SendSocketHandler(unsigned int hSocket, const char* pData, int nLength);
    static int SendSocketHandler(unsigned int hSocket, CRUVOParser* pParser);
    static int CloseSocketHandler(unsigned int hSocket);
    static int DelSocketHandler(unsigned int hSocket);
    static void GetObjectInfo(CSocketWndMap*& pMap);

    // The registry; exists while the library is loaded.
    static CSocketWndMap* s_pSocketObject;
};
