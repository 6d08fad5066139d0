// A program that only includes the exported header and links the import
// library: it must compile, link and run without anything else of the build.
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "OxRUVO.h"

namespace {

// Copies item "text" into the return string and returns 7, which main checks to prove that
// dispatch reached this handler.
class CEcho : public CRUVOCommandHandler {
public:
    int OnExecute(CRUVOParser* pParser) override
    {
        pParser->SetReturnString(pParser->GetString("text"));
        return 7;
    }
};

// Prints which check failed and yields exit code 1 for main to return.
int Fail(const char* pszWhat)
{
    std::printf("consumer: %s\n", pszWhat);
    return 1;
}

// The pooled engine as a plain echo server.
class CEchoServer : public CQuenServerSock {
public:
    // The destructor stops listening first, then destroys the sockets.
    CEchoServer() { InitThreads(1, 8); }
    ~CEchoServer() override
    {
        ListenStop(0);
        DestroySocket();
    }

protected:
    // Sends the received bytes straight back on the same socket and returns the full length it was
    // given.
    int OnDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        SendSocket(hSocket, pData, nLength);
        return nLength;
    }
};

// The thread-per-connection engine as a plain echo server.
class CThreadEchoServer : public CServerSock {
public:
    ~CThreadEchoServer() override { DestroySocket(); }

protected:
    // Echoes only when the socket becomes writable (result 1) within 1000 ms; otherwise the data
    // is dropped.
    int OnDataReceived(unsigned int nSocketID, char* pData, int nLength, void*) override
    {
        // A protected helper of the engine, reached from outside the library.
        if (SelectDataWritable(GetRealSock(nSocketID), 1000) == 1)
            SendSocket(nSocketID, pData, nLength);
        return nLength;
    }
};

// The framed engine answering every record with its reply.
class CRecordServer : public CRUVOSocketThread {
public:
    CRecordServer() { InitThreads(1, 8); }
    ~CRecordServer() override
    {
        ListenStop();
        DestroySocket();
    }

protected:
    // Parses the frame, marks it as a reply and returns twice item n on the same socket; for n =
    // 21 the client expects 42 under the command "#double".
    void OnRVDataReceived(unsigned int hSocket, char* pData, int nLength, void*) override
    {
        CRUVOParser request;
        request.SetPacketData(pData, nLength);
        request.SetReturn();
        request.SetReturnInt(request.GetInt("n") * 2);
        SendSocket(hSocket, &request);
    }
};

class CRecordClient : public CRUVOSocketThread {
public:
    // A manual-reset event that starts unset; OnRVDataReceived stores the answer first and then
    // sets it, so a waiter that wakes finds m_answer filled.
    CRecordClient() : m_hAnswered(CreateEventA(nullptr, TRUE, FALSE, nullptr)) { InitThreads(1, 8); }
    ~CRecordClient() override
    {
        DestroySocket();
        CloseHandle(m_hAnswered);
    }
    CRUVOParser m_answer;
    HANDLE m_hAnswered;

protected:
    void OnRVDataReceived(unsigned int, char* pData, int nLength, void*) override
    {
        m_answer.SetPacketData(pData, nLength);
        SetEvent(m_hAnswered);
    }
};

// Binding to port 0 lets the system choose a free port, which getsockname reads back before the
// socket is closed.
unsigned short FreePort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    int nSize = sizeof(address);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &nSize);
    closesocket(s);
    return ntohs(address.sin_port);
}

template <typename TServer>
bool EchoRoundTrip()
{
    TServer server;
    const unsigned short nPort = FreePort();
    if (!server.ListenStart(nPort, 0))
        return false;
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = IPStringToAddr("127.0.0.1");
    bool bConnected = false;
    // Up to 50 connects 20 ms apart, about one second, give the listener time to start accepting.
    for (int nTry = 0; nTry < 50 && !bConnected; ++nTry) {
        bConnected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (!bConnected)
            Sleep(20);
    }
    // Five zeroed bytes leave a terminator after the 4 received ones, so strcmp can compare them.
    char szEcho[5] = {};
    // MSG_WAITALL makes recv wait for all 4 bytes rather than return on a partial read.
    const bool bOk = bConnected && send(client, "ping", 4, 0) == 4 && recv(client, szEcho, 4, MSG_WAITALL) == 4 &&
                     std::strcmp(szEcho, "ping") == 0;
    closesocket(client);
    return bOk;
}

bool RecordRoundTrip()
{
    CRecordServer server;
    const unsigned short nPort = FreePort();
    if (!server.ListenStart(nPort))
        return false;
    CRecordClient client;
    unsigned int hSocket = 0;
    // Each attempt opens a new connection and sends again; the loop stops at the first answer that
    // arrives within 2 s.
    for (int nTry = 0; nTry < 50; ++nTry) {
        CRUVOParser request("client", "server", "Double");
        request.SetInt("n", 21);
        hSocket = client.ConnectAndSendSocket("127.0.0.1", nPort, &request, 0);
        if (hSocket && hSocket != static_cast<unsigned int>(INVALID_SOCKET) &&
            WaitForSingleObject(client.m_hAnswered, 2000) == WAIT_OBJECT_0)
            break;
        Sleep(20);
    }
    client.DisconnectHost(hSocket, 0);
    return std::strcmp(client.m_answer.GetCommand(), "#double") == 0 && client.m_answer.GetReturnInt() == 42;
}

}  // namespace

int main()
{
    CRUVOParser rec("Me", "Echo", "Say");
    rec.SetString("Text", "hello");
    // The packet text lowers the source, target, command and item name, and puts the value's
    // length (5) before "=".
    if (rec.GetPacketData() != "ruvo://me/echo/say?text:5=hello")
        return Fail("packet text");

    CEcho echo;
    echo.SetHandlerName("Echo");
    if (CRUVOCommandHandler::RVExecute(&rec) != 7 || std::strcmp(rec.GetReturnString(), "hello") != 0)
        return Fail("synchronous dispatch");
    CRUVOParser answer = echo.Execute("me", "echo", "say", "text", "again");
    if (std::strcmp(answer.GetReturnString(), "again") != 0)
        return Fail("string form");

    CRUVOCommandHandler::SetGlobalInt("Port", 80);
    // "Port" is read back as "PORT", and as the text "80", so global names ignore case and numbers
    // read back as strings.
    if (std::strcmp(CRUVOCommandHandler::GetGlobalString("PORT"), "80") != 0)
        return Fail("global values");
    // Only echo exists at this point, so the exported static must count exactly one handler.
    if (CRUVOCommandHandler::s_dwHandlerCount != 1)
        return Fail("exported statics");

    CPLCallback none(0);
    if (!none.SetProgress(5, nullptr) || !none.IsSubCallback())
        return Fail("null callback");
    CAutoThreadInit init;

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return Fail("winsock");
    const bool bEcho = EchoRoundTrip<CEchoServer>();
    const bool bThreadEcho = EchoRoundTrip<CThreadEchoServer>();
    const bool bRecord = RecordRoundTrip();
    WSACleanup();
    // Failures are reported only after WSACleanup, so Winsock is shut down whichever round trip
    // failed.
    if (!bEcho)
        return Fail("pooled engine echo");
    if (!bThreadEcho)
        return Fail("thread-per-connection engine echo");
    if (!bRecord)
        return Fail("framed engine record");
    std::printf("consumer: ok\n");
    return 0;
}
