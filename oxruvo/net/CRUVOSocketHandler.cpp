/*
 * Keeps a process-wide map from socket handle to the IRUVOSocketWnd that owns it, so code holding
 * only a socket can send on it or close it through that window. Registering, removing and looking
 * up all take one mutex, and each window method is called after the lock is released. The default
 * IRUVOSocketWnd members do nothing, or return an empty name or 0.
 */
#include "CRUVOSocketHandler.h"

#include <mutex>

namespace {

// The registry lives as long as the library. Lookups are locked so windows may
// register on one thread while engine threads send; the window is called
// outside the lock, so it may register or unregister sockets itself.
CRUVOSocketHandler::CSocketWndMap g_socketWnds;
std::mutex g_socketWndsLock;

IRUVOSocketWnd* FindWnd(unsigned int hSocket)
{
    std::lock_guard<std::mutex> lock(g_socketWndsLock);
    const auto it = g_socketWnds.find(hSocket);
    return it == g_socketWnds.end() ? nullptr : it->second;
}

}  // namespace

CRUVOSocketHandler::CSocketWndMap* CRUVOSocketHandler::s_pSocketObject = &g_socketWnds;

IRUVOSocketWnd::~IRUVOSocketWnd() {}
const char* IRUVOSocketWnd::GetSocketWndName()
{
    return "";
}
void IRUVOSocketWnd::OnSocketWndOpened(unsigned int, void*) {}
void IRUVOSocketWnd::OnSocketWndPacket(unsigned int, CRUVOParser*) {}
void IRUVOSocketWnd::OnSocketWndData(unsigned int, const char*, int) {}
void IRUVOSocketWnd::OnSocketWndAllSent(unsigned int) {}
void IRUVOSocketWnd::OnSocketWndClosed(unsigned int, int, int) {}
int IRUVOSocketWnd::IsSocketWndOwner(unsigned int)
{
    return 0;
}
int IRUVOSocketWnd::GetSocketWndCount()
{
    return 0;
}
void IRUVOSocketWnd::OnSocketWndUnregistered(unsigned int) {}

CRUVOSocketHandler::~CRUVOSocketHandler() {}

void CRUVOSocketHandler::AddSocketHandler(unsigned int hSocket, IRUVOSocketWnd* pWnd)
{
    std::lock_guard<std::mutex> lock(g_socketWndsLock);
    // Registering a socket again replaces the window it had.
    g_socketWnds[hSocket] = pWnd;
}

int CRUVOSocketHandler::SendSocketHandler(unsigned int hSocket, const char* pData, int nLength)
{
    IRUVOSocketWnd* pWnd = FindWnd(hSocket);
    // The result is 0 when no window is registered for the socket, otherwise whatever the window's
    // send returns.
    return pWnd ? pWnd->SendData(hSocket, pData, nLength, 0) : 0;
}

int CRUVOSocketHandler::SendSocketHandler(unsigned int hSocket, CRUVOParser* pParser)
{
    IRUVOSocketWnd* pWnd = FindWnd(hSocket);
    return pWnd ? pWnd->SendPacket(hSocket, pParser, 0) : 0;
}

int CRUVOSocketHandler::CloseSocketHandler(unsigned int hSocket)
{
    IRUVOSocketWnd* pWnd = FindWnd(hSocket);
    if (!pWnd)
        return 0;
    // The window pointer is used after the lock is released, so the window must stay alive until
    // its sockets are unregistered.
    pWnd->CloseSocket(hSocket, 1);
    return 1;
}

int CRUVOSocketHandler::DelSocketHandler(unsigned int hSocket)
{
    std::lock_guard<std::mutex> lock(g_socketWndsLock);
    // The result is 1 if an entry was removed and 0 if the socket was not registered.
    return g_socketWnds.erase(hSocket) ? 1 : 0;
}

// This hands out the map itself, not a copy.
void CRUVOSocketHandler::GetObjectInfo(CSocketWndMap*& pMap)
{
    pMap = s_pSocketObject;
}
