// The blocking raw client on real loopback sockets: how received bytes land in
// the string, the peer's close in both modes, time-outs and termination,
// sends larger than the socket buffers, and a real SMTP dialogue.
#include <gtest/gtest.h>

#include "oxruvo/tests/BlockedSocketTestSupport_win.h"

#include <thread>

#include "CRAWBlockedSocket.h"
#include "tests/support/TestSmtpServer_win.h"

using blockedtest::CRawListener;
using blockedtest::SendAll;

namespace {

// Milliseconds since dwStart; the unsigned difference stays right across a GetTickCount wrap.
DWORD Since(DWORD dwStart)
{
    return GetTickCount() - dwStart;
}

class RAWBlockedSocket : public ::testing::Test {
protected:
    // Connects the client and accepts its server end.
    void Open(CRAWBlockedSocket& client)
    {
        // Because ASSERT_* returns only from this helper, a failure here does not stop the calling
        // test.
        ASSERT_TRUE(client.Connect(m_listener.Address().c_str(), 5000)) << client.GetLastError();
        m_server = m_listener.Accept();
        ASSERT_TRUE(m_server.valid());
    }

    net::WinsockSession m_winsock;
    CRawListener m_listener;
    common::UniqueSocket m_server;
};

TEST_F(RAWBlockedSocket, ReceivedBytesReplaceOrAppendAndEndAtAZeroByte)
{
    CRAWBlockedSocket client;
    Open(client);
    struct {
        const char* pszName;
        std::string before;
        std::string sent;
        bool bAppend;
        std::string after;
    } const cases[] = {
        {"replace", "old text", "first", false, "first"},
        {"append", "first", "second", true, "firstsecond"},
        {"zero byte, replace", "old", std::string("ab\0cd", 5), false, "ab"},
        {"zero byte, append", "xy", std::string("z\0w", 3), true, "xyz"},
    };
    // All cases share one connection; the zero-byte cases show the string ends at the first zero
    // byte in both modes: "ab\0cd" replaces "old" with "ab", and "z\0w" appended to "xy" gives
    // "xyz".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(SendAll(m_server.get(), c.sent));
        std::string text = c.before;
        EXPECT_TRUE(client.RecvSocket(text, c.bAppend, 5000));
        EXPECT_EQ(c.after, text);
    }
    EXPECT_EQ(0, client.GetLastError());
}

TEST_F(RAWBlockedSocket, PeerCloseEndsReceivingInBothModes)
{
    struct {
        bool bAppend;
        int nError;
        const char* pszAfter;
    } const cases[] = {
        {false, RAWSOCK_ERROR_SOCKET, ""},
        {true, 0, "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bAppend ? "append" : "replace");
        CRAWBlockedSocket client;
        Open(client);
        ASSERT_TRUE(SendAll(m_server.get(), "last words"));
        // The server end closes right after sending, so the bytes sent before the close are still
        // read first.
        m_server.reset();
        std::string text;
        ASSERT_TRUE(client.RecvSocket(text, false, 5000));
        EXPECT_EQ("last words", text);

        text = "kept";
        const DWORD dwStart = GetTickCount();
        // After the close, replace mode reports RAWSOCK_ERROR_SOCKET and leaves the string empty,
        // while append mode keeps "kept" and reports 0.
        EXPECT_FALSE(client.RecvSocket(text, c.bAppend, 5000));
        EXPECT_EQ(c.nError, client.GetLastError(true));
        EXPECT_EQ(c.pszAfter, text);
        // Once the close is seen, waits end at once.
        EXPECT_FALSE(client.RecvSocket(text, true, 5000));
        // Both waits together end well inside 2.5 s, though each allows 5 s.
        EXPECT_LT(Since(dwStart), 2500u);
    }
}

TEST_F(RAWBlockedSocket, NothingSentTimesOut)
{
    CRAWBlockedSocket client;
    Open(client);
    std::string text = "unchanged";
    const DWORD dwStart = GetTickCount();
    EXPECT_FALSE(client.RecvSocket(text, false, 300));
    const DWORD dwElapsed = Since(dwStart);
    EXPECT_EQ(RAWSOCK_ERROR_RECV_TIMEOUT, client.GetLastError());
    EXPECT_EQ("unchanged", text);
    // The 50 ms slack covers GetTickCount's coarse resolution.
    EXPECT_GE(dwElapsed + 50, 300u);
    EXPECT_LT(dwElapsed, 1500u);
    // The error is sticky: the next call does not even wait.
    EXPECT_FALSE(client.RecvSocket(text, false, 5000));
    EXPECT_EQ(RAWSOCK_ERROR_RECV_TIMEOUT, client.GetLastError());
}

TEST_F(RAWBlockedSocket, TerminateRefusesEveryOperationAndEndsAWait)
{
    // A manual-reset event, created unsignalled, handed to the client as its terminate handle.
    common::UniqueEvent hTerminate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    CRAWBlockedSocket client(hTerminate.get());
    EXPECT_EQ(hTerminate.get(), client.GetTerminateHandle());
    Open(client);

    // A wait in progress ends when another thread signals.
    std::thread terminator([&] {
        Sleep(200);
        CRAWBlockedSocket::TerminateSocket(hTerminate.get());
    });
    std::string text;
    const DWORD dwStart = GetTickCount();
    // The 20 s wait must end soon after the other thread signals at 200 ms, and the connection is
    // then reported as not connected.
    EXPECT_FALSE(client.RecvSocket(text, false, 20000));
    terminator.join();
    EXPECT_LT(Since(dwStart), 5000u);
    EXPECT_EQ(RAWSOCK_ERROR_TERMINATED, client.GetLastError(true));
    EXPECT_FALSE(client.IsConnected());

    EXPECT_FALSE(client.SendSocket("x", 1, 5000));
    EXPECT_EQ(RAWSOCK_ERROR_TERMINATED, client.GetLastError(true));
    // Data waiting on the server side does not matter: a terminated client refuses to receive it.
    ASSERT_TRUE(SendAll(m_server.get(), "ready"));
    EXPECT_FALSE(client.RecvSocket(text, false, 5000));
    EXPECT_EQ(RAWSOCK_ERROR_TERMINATED, client.GetLastError(true));
    EXPECT_FALSE(client.Connect(m_listener.Address().c_str(), 5000));
    EXPECT_EQ(RAWSOCK_ERROR_TERMINATED, client.GetLastError(true));
    // The event belongs to the caller: still signalled, never reset.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hTerminate.get(), 0));
}

TEST_F(RAWBlockedSocket, SendLargerThanTheSocketBuffersArrivesWhole)
{
    CRAWBlockedSocket client;
    Open(client);
    // 4 MiB plus 123 bytes, filled with a pattern that depends on each byte's position, so a lost
    // or reordered chunk fails the compare.
    std::string block(4 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 8000);
    std::string received;
    std::thread reader([&] {
        // Starts late, so the client meets full buffers first.
        Sleep(300);
        received = blockedtest::ReceiveAll(m_server.get(), block.size());
    });
    // The reader starts only after 300 ms, so the send must carry on through full buffers; 30 s
    // bounds the whole transfer.
    EXPECT_TRUE(client.SendSocket(block.data(), static_cast<int>(block.size()), 30000)) << client.GetLastError();
    reader.join();
    EXPECT_TRUE(received == block) << received.size() << " bytes arrived";
}

TEST_F(RAWBlockedSocket, SendThatCannotFinishFailsWithinItsTimeOut)
{
    CRAWBlockedSocket client;
    Open(client);
    // Nobody reads at the other end.
    const std::string block(64 * 1024 * 1024, 's');
    const DWORD dwStart = GetTickCount();
    EXPECT_FALSE(client.SendSocket(block.data(), static_cast<int>(block.size()), 500));
    const DWORD dwElapsed = Since(dwStart);
    EXPECT_EQ(RAWSOCK_ERROR_SEND, client.GetLastError());
    EXPECT_GE(dwElapsed + 50, 500u);
    EXPECT_LT(dwElapsed, 2500u);
    // Closing with unsent bytes does not wait for them either.
    const DWORD dwCloseStart = GetTickCount();
    client.Close();
    // Close must return within 1 s despite the unsent bytes.
    EXPECT_LT(Since(dwCloseStart), 1000u);
}

TEST_F(RAWBlockedSocket, ConnectFailuresAndMisuse)
{
    CRAWBlockedSocket client;
    EXPECT_FALSE(client.SendSocket("x", 1, 1000));
    EXPECT_EQ(RAWSOCK_ERROR_NO_SOCKET, client.GetLastError(true));

    const unsigned short nClosedPort = nettest::FreePort();
    EXPECT_FALSE(client.Connect(blockedtest::LoopbackAddress(nClosedPort).c_str(), 2000));
    const int nError = client.GetLastError(true);
    // For a refused connect either error code is accepted.
    EXPECT_TRUE(nError == RAWSOCK_ERROR_CONNECT_FAILED || nError == RAWSOCK_ERROR_CONNECT) << nError;
    EXPECT_FALSE(client.IsConnected());

    // A host name is not looked up.
    EXPECT_FALSE(client.Connect(("localhost:" + std::to_string(nClosedPort)).c_str(), 2000));
    EXPECT_EQ(RAWSOCK_ERROR_CONNECT, client.GetLastError(true));

    Open(client);
    // A zero-length send fails with RAWSOCK_ERROR_SEND on an open connection.
    EXPECT_FALSE(client.SendSocket("x", 0, 1000));
    EXPECT_EQ(RAWSOCK_ERROR_SEND, client.GetLastError(true));
}

// True once the text ends with the last line of an SMTP reply: the code
// followed by a blank ("250 OK"), where earlier lines have a hyphen ("250-").
bool IsWholeSmtpReply(const std::string& text)
{
    // Trace: "250-A\r\n250 OK\r\n" has the last line "250 OK", whose index 3 is a blank, so it is
    // whole; "250-A\r\n" ends on "250-A" and is not.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    const std::string body = text.substr(0, text.size() - 2);
    const std::size_t nBreak = body.rfind("\r\n");
    const std::string lastLine = nBreak == std::string::npos ? body : body.substr(nBreak + 2);
    return lastLine.size() >= 4 && lastLine[3] == ' ';
}

std::string ReadSmtpReply(CRAWBlockedSocket& client)
{
    std::string text;
    // Each chunk is appended, since a reply can arrive in pieces; any failed receive ends the
    // loop, and whatever arrived so far is returned.
    while (!IsWholeSmtpReply(text))
        if (!client.RecvSocket(text, true, 5000))
            break;
    return text;
}

TEST(RAWBlockedSocketSmtp, GreetingEhloAndQuitWithARealServer)
{
    net::WinsockSession winsock;
    CTestSmtpServer server;
    ASSERT_TRUE(server.IsRunning());

    CRAWBlockedSocket client;
    ASSERT_TRUE(client.Connect(blockedtest::LoopbackAddress(server.Port()).c_str(), 5000)) << client.GetLastError();
    const std::string greeting = ReadSmtpReply(client);
    EXPECT_EQ(0u, greeting.find("220 ")) << greeting;

    const std::string ehlo = "EHLO korvane.test\r\n";
    ASSERT_TRUE(client.SendSocket(ehlo.data(), static_cast<int>(ehlo.size()), 5000));
    const std::string capabilities = ReadSmtpReply(client);
    EXPECT_EQ(0u, capabilities.find("250-")) << capabilities;
    // The EHLO reply has several lines: it starts with "250-" and ends on a "250 " line.
    EXPECT_NE(std::string::npos, capabilities.find("\r\n250 ")) << capabilities;

    const std::string quit = "QUIT\r\n";
    ASSERT_TRUE(client.SendSocket(quit.data(), static_cast<int>(quit.size()), 5000));
    const std::string bye = ReadSmtpReply(client);
    EXPECT_EQ(0u, bye.find("221 ")) << bye;
    // The server closes after QUIT.
    std::string rest;
    // After QUIT the server closes, so a receive in replace mode fails with RAWSOCK_ERROR_SOCKET,
    // as in the peer-close test.
    EXPECT_FALSE(client.RecvSocket(rest, false, 5000));
    EXPECT_EQ(RAWSOCK_ERROR_SOCKET, client.GetLastError());
}

}  // namespace
