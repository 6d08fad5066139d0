// The blocking record client on real loopback sockets, against the framed
// engine and against the independent Python peer: answers whole and in
// pieces, the failures a server can cause, time budgets, termination from
// another thread, parallel requests, and the per-day request log.
#include <gtest/gtest.h>

#include "oxruvo/tests/BlockedSocketTestSupport_win.h"

#include <mutex>
#include <regex>
#include <thread>

#include "CRAWBlockedSocket.h"
#include "CRUVOBlockedSocket.h"
#include "RUVOFrame.h"

using blockedtest::CAnswerServer;
using blockedtest::Exists;
using blockedtest::SectionLines;

namespace {

// %APPDATA% of this test program points at a folder of its own, made before
// the first request of the process; its RUVOLog holds log files of other days
// (and files that only look alike) for the first request to clean up.
class CLogFolderEnvironment : public ::testing::Environment {
public:
    static std::string AppData() { return s_strAppData; }
    static std::string LogFolder() { return s_strAppData + "\\RUVOLog"; }
    // Joins the log folder with the name blockedtest gives today's log; the log tests count lines
    // in this file's sections before and after a request.
    static std::string TodaysLog() { return LogFolder() + "\\" + blockedtest::TodaysLogName(); }

    // Registered as a global environment, so it runs once before the first test. The folder name
    // joins the process id and the tick count, so two runs never share a folder. APPDATA is set
    // before any request is made, so the client's log lands under this folder and not in the real
    // profile.
    void SetUp() override
    {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        s_strAppData = std::string(szTemp) + "ruvo-appdata-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount());
        CreateDirectoryA(s_strAppData.c_str(), nullptr);
        CreateDirectoryA(LogFolder().c_str(), nullptr);
        SetEnvironmentVariableA("APPDATA", s_strAppData.c_str());
        // Seeds two dated .ini logs in different letter case, which the first request must delete,
        // and two that only look alike (wrong extension, wrong prefix), which must survive.
        // FirstRequestOfTheProcessDeletesOtherDaysLogsOnly checks all four.
        for (const char* pszName : {"sock_20000101.ini", "SOCK_19991231.INI", "sock_20000101.txt", "notes.ini"})
            blockedtest::WriteFile(LogFolder() + "\\" + pszName, "[Old]\r\nline=1\r\n");
        // Today's file, named in other case, is today's all the same.
        std::string strToday = blockedtest::TodaysLogName();
        // Upper-casing today's name checks that the cleanup compares names without regard to case
        // and still keeps today's file. Its Marker section later shows the file was not replaced.
        for (char& ch : strToday)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        blockedtest::WriteFile(LogFolder() + "\\" + strToday, "[Marker]\r\nkept=1\r\n");
    }

    // Removes the whole tree after the last test, including whatever the client logged there.
    void TearDown() override { blockedtest::DeleteTree(s_strAppData); }

private:
    static std::string s_strAppData;
};

// Static storage, so tests reach the paths through the static accessors without keeping the
// environment pointer.
std::string CLogFolderEnvironment::s_strAppData;
::testing::Environment* const g_pLogFolder = ::testing::AddGlobalTestEnvironment(new CLogFolderEnvironment);

// The names directly inside a folder.
std::vector<std::string> FolderEntries(const std::string& strFolder)
{
    // Skips "." and "..". A folder that cannot be listed gives an empty vector, and the names keep
    // the order the search returns them in.
    std::vector<std::string> names;
    WIN32_FIND_DATAA found = {};
    HANDLE hFind = FindFirstFileA((strFolder + "\\*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
            names.push_back(found.cFileName);
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return names;
}

// FreePort reports a loopback port with nothing on it, so connecting there fails without any
// server in the test.
std::string ClosedAddress()
{
    return blockedtest::LoopbackAddress(nettest::FreePort());
}

// Unsigned DWORD subtraction keeps the elapsed time right across a GetTickCount wrap. For example,
// a start of 0xFFFFFF00 and a now of 0x100 give 0x200 ms.
DWORD Since(DWORD dwStart)
{
    return GetTickCount() - dwStart;
}

// The reply the servers of these tests give to a request.
CRUVOParser RequestWithItems()
{
    // The binary item holds a NUL byte and a high byte, so the round trip must keep embedded zeros
    // and values above 0x7F.
    CRUVOParser request("Cli", "Srv", "Ask");
    request.SetString("text", "hello");
    request.SetData("more", "\0\xff&", 3);
    return request;
}

// A proper answer swaps sender and receiver, prefixes the command with '#', returns "1" and echoes
// both items. For example, a request Cli→Srv "Ask" must come back as Srv→Cli "#Ask".
void ExpectReplyTo(CRUVOParser& request, CRUVOParser& answer)
{
    EXPECT_STREQ(request.GetNameTo(), answer.GetNameFrom());
    EXPECT_STREQ(request.GetNameFrom(), answer.GetNameTo());
    EXPECT_EQ(std::string("#") + request.GetCommand(), answer.GetCommand());
    EXPECT_STREQ("1", answer.GetReturnString());
    EXPECT_STREQ("hello", answer.GetString("text"));
    int nLength = 0;
    const char* pMore = answer.GetData("more", nLength);
    // Both sides are built with explicit lengths, so the NUL byte is compared and does not end the
    // string.
    EXPECT_EQ(std::string("\0\xff&", 3), std::string(pMore, static_cast<std::size_t>(nLength)));
}

// Every test of this fixture runs inside its own Winsock session, opened and closed with the
// fixture.
class RUVOBlockedSocket : public ::testing::Test {
protected:
    net::WinsockSession m_winsock;
};

TEST_F(RUVOBlockedSocket, FramedEngineAnswersWholeAndInPieces)
{
    CAnswerServer server;
    ASSERT_TRUE(server.IsListening());
    // 0 sends the plain request. 300000 asks the server for that many pad bytes, so the answer
    // needs many receive calls to arrive whole.
    for (const int nPadding : {0, 300000}) {
        SCOPED_TRACE(::testing::Message() << "padding " << nPadding);
        CRUVOParser request = RequestWithItems();
        if (nPadding)
            request.SetInt("padding", nPadding);
        CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(server.Address().c_str(), &request, nullptr, 10000);
        ExpectReplyTo(request, answer);
        int nLength = 0;
        // Only the length GetData writes to nLength is checked. It must equal the padding that was
        // asked for, and with no padding the "padbytes" item must be absent or empty.
        answer.GetData("padbytes", nLength);
        EXPECT_EQ(nPadding, nLength);
    }
}

TEST_F(RUVOBlockedSocket, OneConnectionCarriesOneExchangeAfterAnother)
{
    CAnswerServer server;
    CRUVOBlockedSocket socket;
    // One connection carries three exchanges. Each answer echoes its own seq, which shows the
    // answers come back in order and none is stale.
    ASSERT_TRUE(socket.Connect(server.Address().c_str(), 5000));
    EXPECT_TRUE(socket.IsConnected());
    for (int i = 0; i < 3; ++i) {
        CRUVOParser request("cli", "srv", "count");
        request.SetInt("seq", i);
        CRUVOParser answer;
        ASSERT_TRUE(socket.SendSocket(&request, 5000));
        ASSERT_TRUE(socket.RecvSocket(&answer, 5000)) << socket.GetLastError();
        EXPECT_EQ(i, answer.GetInt("seq"));
        EXPECT_STREQ("#count", answer.GetCommand());
    }
    socket.Close();
    EXPECT_FALSE(socket.IsConnected());
    // A plain Close after successful exchanges leaves the last error at 0.
    EXPECT_EQ(0, socket.GetLastError());
}

TEST_F(RUVOBlockedSocket, FramedEngineThatProbesOrStaysSilent)
{
    // Each case gives the server mode, the time budget in ms and the return code the answer must
    // carry.
    struct {
        const char* pszName;
        CAnswerServer::Mode mode;
        int nTimeout;
        int nError;
    } const cases[] = {
        // The engine's keep-alive probe is not an answer.
        {"probing", CAnswerServer::Mode::Probing, 5000, RVBSOCK_ERROR_BAD_PACKET},
        {"silent", CAnswerServer::Mode::Silent, 400, RVBSOCK_ERROR_RECV_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAnswerServer server(c.mode);
        CRUVOParser request = RequestWithItems();
        const DWORD dwStart = GetTickCount();
        CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(server.Address().c_str(), &request, nullptr, c.nTimeout);
        const DWORD dwElapsed = Since(dwStart);
        // A failed request still returns a record. The error rides in its return value, with no
        // items and an empty command.
        EXPECT_EQ(c.nError, answer.GetReturnInt());
        EXPECT_EQ(0, answer.GetItemCount());
        EXPECT_STREQ("", answer.GetCommand());
        // The server counted the request in both cases, so the failure came while the client
        // waited for the answer.
        EXPECT_EQ(1, server.Requests());
        if (c.nError == RVBSOCK_ERROR_RECV_TIMEOUT) {
            // The 50 ms slack covers tick granularity: a silent server must hold the call for
            // about its whole budget.
            EXPECT_GE(dwElapsed + 50, static_cast<DWORD>(c.nTimeout));
        }
        // The upper bound is budget/2 + 1000. The probe case must end under 3500 ms, well before
        // its 5000 ms budget; the silent case must end under 1200 ms.
        EXPECT_LT(dwElapsed, static_cast<DWORD>(c.nTimeout) / 2 + 1000);
    }
}

TEST_F(RUVOBlockedSocket, PythonPeerAnswersAndMisbehaves)
{
    nettest::CPythonPeer peer;
    ASSERT_TRUE(peer.Ready());

    // The answer the peer is meant to send, built locally. Its packet bytes, as hex, feed the
    // "pieces" steps.
    CRUVOParser expected("srv", "cli", "#ask");
    expected.SetReturnString("1");
    expected.SetString("text", "hello");
    expected.SetData("more", "\0\xff&", 3);
    const std::string strAnswerHex = nettest::Hex(blockedtest::PacketBytes(expected));
    // The 30 'v' characters make a small frame, so sending it one byte every 100 ms takes a few
    // seconds against a 1000 ms budget.
    CRUVOParser shortAnswer("s", "c", "#x");
    shortAnswer.SetString("k", std::string(30, 'v').c_str());
    const std::string strShortHex = nettest::Hex(blockedtest::PacketBytes(shortAnswer));

    struct {
        const char* pszName;
        std::string steps;
        int nTimeout;
        int nError;    // 0: answered
        bool bPrompt;  // ends long before its time-out
        bool bEmpty;   // the answer is an empty record
    } const cases[] = {
        {"answered", "record srv cli #ask 1 text=68656c6c6f,more=00ff26", 5000, 0, true, false},
        {"in 3-byte pieces", "pieces 3 5 " + strAnswerHex, 5000, 0, true, false},
        {"empty data frame", "frame 0 0", 5000, 0, true, true},
        {"probe", "frame 1 0;sleep 3000", 5000, RVBSOCK_ERROR_BAD_PACKET, true, false},
        {"close frame", "frame 3 0;sleep 3000", 5000, RVBSOCK_ERROR_BAD_PACKET, true, false},
        {"wrong signature", "badsig;sleep 3000", 5000, RVBSOCK_ERROR_BAD_PACKET, true, false},
        {"closes before the header", "close", 5000, RVBSOCK_ERROR_BAD_PACKET, true, false},
        {"closes inside the payload", "hugelength 100;close", 5000, RVBSOCK_ERROR_BAD_PACKET, true, false},
        {"announces one byte over the limit", "hugelength 67108865;sleep 3000", 5000, RVBSOCK_ERROR_BAD_PACKET, true,
         false},
        {"announces the limit", "hugelength 67108864;sleep 3000", 400, RVBSOCK_ERROR_RECV_TIMEOUT, false, false},
        {"never answers", "sleep 3000", 400, RVBSOCK_ERROR_RECV_TIMEOUT, false, false},
        // Every byte arrives within 100 ms of the one before, but the whole
        // frame takes far longer than the budget.
        {"dribbles past the budget", "pieces 1 100 " + strShortHex, 1000, RVBSOCK_ERROR_RECV_TIMEOUT, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        int nId = 0;
        // Each case opens a new listener. The "expectrecord 5000;" prefix makes the peer read the
        // request before it runs the case's steps.
        const unsigned short nPort = peer.Listen("expectrecord 5000;" + c.steps, nId);
        ASSERT_NE(0, nPort);
        CRUVOParser request = RequestWithItems();
        const DWORD dwStart = GetTickCount();
        CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(blockedtest::LoopbackAddress(nPort).c_str(), &request,
                                                               nullptr, c.nTimeout);
        const DWORD dwElapsed = Since(dwStart);
        // An empty data frame is an answer, not a failure: the record has return value 0 and no
        // items.
        if (c.bEmpty) {
            EXPECT_EQ(0, answer.GetReturnInt());
            EXPECT_EQ(0, answer.GetItemCount());
        } else if (c.nError == 0) {
            ExpectReplyTo(request, answer);
        } else {
            EXPECT_EQ(c.nError, answer.GetReturnInt());
            EXPECT_EQ(0, answer.GetItemCount());
        }
        // Prompt cases must end in under half their budget. The others must last at least the
        // budget, less 50 ms of slack.
        if (c.bPrompt)
            EXPECT_LT(dwElapsed, static_cast<DWORD>(c.nTimeout) / 2);
        else
            EXPECT_GE(dwElapsed + 50, static_cast<DWORD>(c.nTimeout));
        // Every case, prompt or not, must finish within its budget plus one second.
        EXPECT_LT(dwElapsed, static_cast<DWORD>(c.nTimeout) + 1000);
        // The peer read one well-formed request frame.
        const std::vector<std::string> results = peer.Results(nId, 100);
        ASSERT_FALSE(results.empty());
        // find returning 0 means the report starts with that text. The request built from "Cli",
        // "Srv", "Ask" therefore reached the wire as "cli|srv|ask|".
        EXPECT_EQ(0u, results[0].find("record " + nettest::Hex("cli|srv|ask|") + " "));
    }
}

TEST_F(RUVOBlockedSocket, AFailedReceiveLeavesTheRecordAsItWas)
{
    nettest::CPythonPeer peer;
    ASSERT_TRUE(peer.Ready());
    // The first peer stays silent past the 400 ms budget. The second announces a 100-byte payload
    // and then closes.
    for (const char* pszSteps : {"expectrecord 5000;sleep 2000", "expectrecord 5000;hugelength 100;close"}) {
        SCOPED_TRACE(pszSteps);
        int nId = 0;
        const unsigned short nPort = peer.Listen(pszSteps, nId);
        CRUVOBlockedSocket socket;
        ASSERT_TRUE(socket.Connect(blockedtest::LoopbackAddress(nPort).c_str(), 5000));
        CRUVOParser request = RequestWithItems();
        ASSERT_TRUE(socket.SendSocket(&request, 5000));
        CRUVOParser kept("keep", "these", "fields");
        kept.SetString("item", "value");
        // The packet text before the receive is kept, so any change a failed receive makes to the
        // record would show.
        const std::string strBefore = kept.GetPacketData();
        EXPECT_FALSE(socket.RecvSocket(&kept, 400));
        EXPECT_NE(0, socket.GetLastError());
        EXPECT_EQ(strBefore, kept.GetPacketData());
    }
}

TEST_F(RUVOBlockedSocket, ConnectionEndingInsideTheHeaderEndsTheCall)
{
    // false closes the server side normally. true sets a zero linger, so closing resets the
    // connection.
    for (const bool bReset : {false, true}) {
        SCOPED_TRACE(bReset ? "reset" : "closed");
        blockedtest::CRawListener listener;
        CRUVOBlockedSocket socket;
        ASSERT_TRUE(socket.Connect(listener.Address().c_str(), 5000));
        common::UniqueSocket server = listener.Accept();
        // Only 3 of the 8 header bytes go out before the server side ends.
        ASSERT_TRUE(blockedtest::SendAll(server.get(), nettest::Frame(FRAME_DATA, "ruvo://a/b/c?").substr(0, 3)));
        if (bReset)
            net::SetLinger(server.get(), true, 0);
        server.reset();
        CRUVOParser answer;
        const DWORD dwStart = GetTickCount();
        EXPECT_FALSE(socket.RecvSocket(&answer, 5000));
        EXPECT_EQ(RVBSOCK_ERROR_BAD_PACKET, socket.GetLastError());
        // The receive must end on the broken connection, well inside its 5000 ms budget.
        EXPECT_LT(Since(dwStart), 2500u);
    }
}

TEST_F(RUVOBlockedSocket, NothingListeningFailsAndLogsOneLine)
{
    const std::string strLog = CLogFolderEnvironment::TodaysLog();
    // Earlier tests may already have logged into today's file, so only growth by one line is
    // checked.
    const std::size_t nBefore = SectionLines(strLog, "BSock_Error").size();

    CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(ClosedAddress().c_str(), "Tester", "Nobody", "Ping", "name",
                                                           "value", nullptr, 1000);
    const int nError = answer.GetReturnInt();
    // Either connect error is accepted; the log line must carry whichever one came back.
    EXPECT_TRUE(nError == RVBSOCK_ERROR_CONNECT_FAILED || nError == RVBSOCK_ERROR_CONNECT) << nError;
    EXPECT_EQ(0, answer.GetItemCount());

    const std::vector<std::string> lines = SectionLines(strLog, "BSock_Error");
    ASSERT_EQ(nBefore + 1, lines.size());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("[0-9]{6}\\.[0-9A-F]+=" + std::to_string(nError) +
                                                          ", 1000ms, ruvo://tester/nobody/ping\\?\\.\\.\\.")))
        << lines.back();
    // Written in its own folder, nowhere else.
    EXPECT_EQ(std::vector<std::string>{"RUVOLog"}, FolderEntries(CLogFolderEnvironment::AppData()));
}

TEST_F(RUVOBlockedSocket, FirstRequestOfTheProcessDeletesOtherDaysLogsOnly)
{
    const std::string strFolder = CLogFolderEnvironment::LogFolder();
    // After a request, both dated .ini files are gone, matched without regard to case. The .txt
    // file and notes.ini stay.
    CRUVOBlockedSocket::RequestPacket(ClosedAddress().c_str(), "a", "b", "c", nullptr, 300);

    EXPECT_FALSE(Exists(strFolder + "\\sock_20000101.ini"));
    EXPECT_FALSE(Exists(strFolder + "\\SOCK_19991231.INI"));
    EXPECT_TRUE(Exists(strFolder + "\\sock_20000101.txt"));
    EXPECT_TRUE(Exists(strFolder + "\\notes.ini"));
    // Today's file, stored with an upper-case name, still holds its single Marker line.
    EXPECT_EQ(1u, SectionLines(CLogFolderEnvironment::TodaysLog(), "Marker").size()) << "today's file was replaced";

    // Later requests leave other days' files alone.
    blockedtest::WriteFile(strFolder + "\\sock_19990101.ini", "[Old]\r\n");
    // A dated file written after cleanup survives a later request, so the cleanup does not repeat
    // within the process.
    CRUVOBlockedSocket::RequestPacket(ClosedAddress().c_str(), "a", "b", "c", nullptr, 300);
    EXPECT_TRUE(Exists(strFolder + "\\sock_19990101.ini"));
}

TEST_F(RUVOBlockedSocket, MissingLogFolderIsNeitherCreatedNorWritten)
{
    const std::string strFolder = CLogFolderEnvironment::LogFolder();
    // The client must neither recreate the missing folder nor write into the moved one.
    const std::string strAway = strFolder + "-away";
    ASSERT_TRUE(MoveFileA(strFolder.c_str(), strAway.c_str()));
    const std::vector<std::string> before = FolderEntries(strAway);

    CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(ClosedAddress().c_str(), "a", "b", "c", nullptr, 300);
    EXPECT_NE(0, answer.GetReturnInt());
    EXPECT_FALSE(Exists(strFolder));
    EXPECT_EQ((std::vector<std::string>{"RUVOLog-away"}), FolderEntries(CLogFolderEnvironment::AppData()));
    EXPECT_EQ(before, FolderEntries(strAway));
    // The folder goes back in place so later tests find their log.
    ASSERT_TRUE(MoveFileA(strAway.c_str(), strFolder.c_str()));
}

// 8 threads, 25 requests each, against one server; the answers that do not
// belong to their request, with their return values.
std::string RequestsFromEightThreads(const std::string& strAddress)
{
    // Answers travel on separate connections made at the same time. Any answer that does not match
    // its thread, seq and padding adds its return value to the result.
    constexpr int kRequests = 25;
    std::mutex failuresLock;
    std::string failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                CRUVOParser request("cli", "srv", "who");
                request.SetInt("thread", t);
                request.SetInt("seq", i);
                // Answers of different sizes, so a mix-up cannot go unnoticed.
                const int nPadding = (t * kRequests + i) * 37;
                request.SetInt("padding", nPadding);
                CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(strAddress.c_str(), &request, nullptr, 10000);
                int nLength = 0;
                answer.GetData("padbytes", nLength);
                if (answer.GetInt("thread") != t || answer.GetInt("seq") != i || answer.GetReturnInt() != 1 ||
                    nLength != nPadding) {
                    // The lock guards the shared failures string, which all eight threads may
                    // append to.
                    std::lock_guard<std::mutex> lock(failuresLock);
                    failures += " " + std::to_string(answer.GetReturnInt());
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return failures;
}

TEST_F(RUVOBlockedSocket, ParallelRequestsEachGetTheirOwnAnswer)
{
    {
        SCOPED_TRACE("framed engine");
        CAnswerServer server;
        EXPECT_EQ("", RequestsFromEightThreads(server.Address()));
        // 8 threads times 25 requests gives 200, and the server must have counted each one exactly
        // once.
        EXPECT_EQ(200, server.Requests());
    }
    {
        SCOPED_TRACE("plain threaded server");
        blockedtest::CThreadedFrameServer server;
        EXPECT_EQ("", RequestsFromEightThreads(server.Address()));
        EXPECT_EQ(200, server.Requests());
    }
}

TEST_F(RUVOBlockedSocket, TerminateFromAnotherThreadEndsEveryWaitSharingTheEvent)
{
    CAnswerServer server(CAnswerServer::Mode::Silent);
    // A manual-reset event, created unsignalled. One TerminateSocket wakes both waiting threads,
    // and the event stays signalled afterwards.
    common::UniqueEvent hTerminate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    int arAnswers[2] = {};
    DWORD arElapsed[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            const DWORD dwStart = GetTickCount();
            CRUVOParser answer = CRUVOBlockedSocket::RequestPacket(server.Address().c_str(), "cli", "srv", "wait",
                                                                   hTerminate.get(), 20000);
            arElapsed[i] = Since(dwStart);
            arAnswers[i] = answer.GetReturnInt();
        });
    const DWORD dwWaitStart = GetTickCount();
    // Polls for up to 10 s until both requests have reached the server, so the termination
    // interrupts the wait for the answer and not the connect.
    while (server.Requests() < 2 && Since(dwWaitStart) < 10000)
        Sleep(10);
    EXPECT_EQ(2, server.Requests()) << "both requests are waiting for their answers";
    EXPECT_TRUE(CRUVOBlockedSocket::TerminateSocket(hTerminate.get()));
    // A second TerminateSocket on an event that is already signalled returns false.
    EXPECT_FALSE(CRUVOBlockedSocket::TerminateSocket(hTerminate.get())) << "already signalled";
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RVBSOCK_ERROR_TERMINATED, arAnswers[i]);
        // Both threads must return far inside their 20000 ms budget.
        EXPECT_LT(arElapsed[i], 5000u);
    }
}

TEST_F(RUVOBlockedSocket, SignalledEventRefusesEveryOperation)
{
    CAnswerServer server;
    CRUVOBlockedSocket socket;
    // Each socket owns a terminate handle of its own, so signalling it affects only this socket.
    ASSERT_NE(nullptr, socket.GetTerminateHandle());
    ASSERT_TRUE(socket.Connect(server.Address().c_str(), 5000));
    ASSERT_TRUE(CRUVOBlockedSocket::TerminateSocket(socket.GetTerminateHandle()));
    // Signalling the handle leaves the socket disconnected.
    EXPECT_FALSE(socket.IsConnected());

    CRUVOParser request = RequestWithItems();
    EXPECT_FALSE(socket.SendSocket(&request, 5000));
    // GetLastError(true) reads the error and clears it, so the receive below can report its own
    // error.
    EXPECT_EQ(RVBSOCK_ERROR_TERMINATED, socket.GetLastError(true));
    CRUVOParser answer;
    EXPECT_FALSE(socket.RecvSocket(&answer, 5000));
    // A terminated receive also marks the answer record with RVBSOCK_RETURN_TERMINATED.
    EXPECT_EQ(RVBSOCK_RETURN_TERMINATED, answer.GetReturnInt());
    EXPECT_EQ(RVBSOCK_ERROR_TERMINATED, socket.GetLastError(true));
    const DWORD dwStart = GetTickCount();
    EXPECT_FALSE(socket.Connect(server.Address().c_str(), 5000));
    EXPECT_EQ(RVBSOCK_ERROR_TERMINATED, socket.GetLastError());
    // The connect is refused at once, and the server never sees a request.
    EXPECT_LT(Since(dwStart), 1000u);
    EXPECT_EQ(0, server.Requests());
}

TEST_F(RUVOBlockedSocket, FirstErrorStaysAndBlocksUntilCleared)
{
    CRUVOBlockedSocket socket;
    CRUVOParser request = RequestWithItems();
    // No Connect has been made, so the send fails with RVBSOCK_ERROR_NO_SOCKET.
    EXPECT_FALSE(socket.SendSocket(&request, 1000));
    EXPECT_EQ(RVBSOCK_ERROR_NO_SOCKET, socket.GetLastError());

    CRUVOParser untouched("a", "b", "c");
    // While that error stands, the receive fails with the same code and leaves the record
    // untouched; its return string stays empty.
    EXPECT_FALSE(socket.RecvSocket(&untouched, 1000));
    EXPECT_EQ(RVBSOCK_ERROR_NO_SOCKET, socket.GetLastError(true));
    EXPECT_STREQ("", untouched.GetReturnString());
    // The clearing read above reset the error.
    EXPECT_EQ(0, socket.GetLastError());

    // A new Connect starts clean.
    EXPECT_FALSE(socket.Connect(ClosedAddress().c_str(), 1000));
    const int nError = socket.GetLastError();
    EXPECT_TRUE(nError == RVBSOCK_ERROR_CONNECT_FAILED || nError == RVBSOCK_ERROR_CONNECT) << nError;
    CAnswerServer server;
    EXPECT_TRUE(socket.Connect(server.Address().c_str(), 5000));
    // A successful Connect leaves the last error at 0.
    EXPECT_EQ(0, socket.GetLastError());
}

// ---- what both blocking clients share ----

TEST(BlockedSockets, AddressWithoutPortShowsTheNoticeAndFails)
{
    // This test has no fixture, so it opens its own Winsock session.
    net::WinsockSession winsock;
    struct {
        const char* pszClass;
        // Each lambda runs a connect with no port and reports the result and the last error.
        std::function<bool(int&)> connect;
        const wchar_t* pszText;
        int nError;
    } const cases[] = {
        {"record client",
         [](int& nError) {
             CRUVOBlockedSocket socket;
             const bool bConnected = socket.Connect("127.0.0.1", 1000);
             nError = socket.GetLastError();
             return bConnected;
         },
         L"CRUVOBlockedSocket::Connect\uC5D0\uB294 IPP\uB97C \uB123\uC5B4\uC57C \uD568", RVBSOCK_ERROR_NO_PORT},
        {"raw client",
         [](int& nError) {
             CRAWBlockedSocket socket;
             const bool bConnected = socket.Connect("127.0.0.1", 1000);
             nError = socket.GetLastError();
             return bConnected;
         },
         L"CRAWBlockedSocket::Connect\uC5D0\uB294 IPP\uB97C \uB123\uC5B4\uC57C \uD568", RAWSOCK_ERROR_NO_PORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszClass);
        int nError = 0;
        bool bConnected = true;
        // The connect runs on a second thread because the notice box blocks the thread that shows
        // it. AnswerNoticeBox closes the box and returns the texts it showed.
        std::thread connecting([&] { bConnected = c.connect(nError); });
        // The box holds its thread until somebody answers it; this test does.
        const std::wstring texts = nettest::AnswerNoticeBox();
        connecting.join();
        EXPECT_NE(std::wstring::npos, texts.find(c.pszText)) << "no such notice";
        EXPECT_FALSE(bConnected);
        EXPECT_EQ(c.nError, nError);
    }
}

TEST(BlockedSockets, ErrorTextsOfBothClients)
{
    struct {
        int nCode;
        const wchar_t* pszText;
    } const cases[] = {
        {-10100, L"IPP Text Parsing \uC624\uB958"},
        {-10103, L"Connect \uC2DC \uC5F0\uACB0 \uC624\uB958"},
        {-10105, L"Socket Close\uC694\uCCAD \uD6C4 \uC694\uCCAD"},
        {-10110, L"\uC11C\uBC84\uB85C\uBD80\uD130 \uC798\uBABB\uB41C \uD328\uD0B7 \uD574\uB354 \uB3C4\uCC29"},
        {-10111, L"WSAEventSelect \uC624\uB958"},
        {-10203, L"TCP \uC5F0\uACB0 \uC624\uB958"},
        {-10209, L"\uC18C\uCF13 \uC624\uB958 (WSAGetLastError() \uD638\uCD9C \uAC12 \uD655\uC778)"},
    };
    // Codes above -10200 belong to the record client and the rest to the raw client. Each class
    // must return an empty string for the other's codes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCode);
        // Ansi turns the expected wide text into the narrow form GetErrorString returns.
        const std::string strText = blockedtest::Ansi(c.pszText);
        const bool bRecordCode = c.nCode > -10200;
        EXPECT_EQ(bRecordCode ? strText : "", CRUVOBlockedSocket::GetErrorString(c.nCode));
        EXPECT_EQ(bRecordCode ? "" : strText, CRAWBlockedSocket::GetErrorString(c.nCode));
    }
    // Codes just outside both ranges, and unrelated values, give empty text from both classes. The
    // joined string is empty only when both are.
    for (const int nCode : {0, -5000, -10099, -10112, -10199, -10210})
        EXPECT_EQ("", CRUVOBlockedSocket::GetErrorString(nCode) + CRAWBlockedSocket::GetErrorString(nCode)) << nCode;
}

}  // namespace
