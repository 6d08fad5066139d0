// The command bus: names, synchronous dispatch, posting across threads, delayed
// commands and the per-thread dispatch windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "CRUVOCommandHandler.h"
#include "oxruvo/tests/BusTestSupport_win.h"

using bustest::CLoopThread;
using bustest::CRecorder;

namespace {

TEST(CommandHandlerNames, RegistrationIsCaseInsensitiveAndTheLastOneWins)
{
    auto first = std::make_unique<CRecorder>("MainDlg");
    EXPECT_TRUE(CRUVOCommandHandler::RVValidHandler("MAINDLG"));
    EXPECT_EQ("maindlg", first->GetHandlerName(0));
    EXPECT_EQ("", first->GetHandlerName(1));
    EXPECT_EQ("", first->GetHandlerName(-1));

    CRecorder second("mainDLG");
    CRUVOParser rec("x", "maindlg", "ping");
    EXPECT_EQ(1, CRUVOCommandHandler::RVExecute(&rec));
    EXPECT_EQ(0u, first->Count());
    EXPECT_EQ(1u, second.Count());
    EXPECT_EQ("maindlg", first->GetHandlerName(0));  // still in its own list

    // Destroying the first owner removes the name although the second holds it.
    first.reset();
    EXPECT_FALSE(CRUVOCommandHandler::RVValidHandler("maindlg"));
    EXPECT_EQ(1u, CRUVOCommandHandler::s_dwHandlerCount);
}

TEST(CommandHandlerNames, GeneratedAndRemovedNames)
{
    CRecorder handler;
    handler.SetHandlerName(nullptr);
    const std::string name = handler.GetHandlerName(0);
    char szExpectedStart[32];
    std::snprintf(szExpectedStart, sizeof(szExpectedStart), "handler_%x_",
                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(&handler)));
    ASSERT_EQ(0u, name.find(szExpectedStart)) << name;
    const std::string tick = name.substr(std::strlen(szExpectedStart));
    EXPECT_EQ(8u, tick.size());
    for (char ch : tick)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch)) && !std::isupper(static_cast<unsigned char>(ch)))
            << name;
    EXPECT_TRUE(CRUVOCommandHandler::RVValidHandler(name.c_str()));

    handler.SetHandlerName("Second");
    handler.DelHandlerName("SECOND");
    EXPECT_FALSE(CRUVOCommandHandler::RVValidHandler("second"));
    handler.DelHandlerName("unknown");  // nothing happens
    EXPECT_EQ(name, handler.GetHandlerName(0));
    EXPECT_EQ("", handler.GetHandlerName(1));
}

TEST(CommandHandlerSync, LocalUnknownAndStringForms)
{
    CRecorder unnamed(nullptr, 17);
    CRUVOParser local("me", "LOCAL", "cmd");
    EXPECT_EQ(17, unnamed.Execute(&local));
    EXPECT_EQ(1u, unnamed.Count());
    EXPECT_EQ(0, CRUVOCommandHandler::RVExecute(&local));  // "local" is an ordinary name here
    CRecorder named("local", 5);
    EXPECT_EQ(5, CRUVOCommandHandler::RVExecute(&local));

    CRUVOParser lost("me", "nobody", "cmd");
    EXPECT_EQ(0, unnamed.Execute(&lost));
    EXPECT_EQ(0, CRUVOCommandHandler::RVExecute(&lost));
    EXPECT_EQ(0, unnamed.Execute(static_cast<CRUVOParser*>(nullptr)));

    CRecorder echo("echo");
    echo.m_onExecute = [](CRUVOParser* p) {
        p->SetReturnString(p->GetString("a"));
        p->SetString("added", "yes");
    };
    CRUVOParser answer = echo.Execute("Me", "Echo", "Say", "A", "hello", nullptr, nullptr);
    EXPECT_STREQ("hello", answer.GetReturnString());
    EXPECT_STREQ("yes", answer.GetString("added"));
    CRUVOParser seen = echo.At(0).record;
    EXPECT_STREQ("me", seen.GetNameFrom());
    EXPECT_STREQ("say", seen.GetCommand());
    EXPECT_EQ(1, seen.GetItemCount());  // a null item name adds nothing
    answer = CRUVOCommandHandler::RVExecute("me", "echo", "say", "a", "", "b", "2");
    EXPECT_STREQ("", answer.GetReturnString());  // an empty value adds no item
}

TEST(CommandHandlerSync, BroadcastReachesEveryHandlerOnceAndStopsAtMinusOne)
{
    CRecorder twoNames("a");
    twoNames.SetHandlerName("a2");
    CRecorder other("b");
    CRecorder caller;  // no name: not reached
    CRUVOParser rec("me", "Broadcast", "hello");
    EXPECT_EQ(1, caller.Execute(&rec));
    EXPECT_EQ(1u, twoNames.Count());
    EXPECT_EQ(1u, other.Count());
    EXPECT_EQ(0u, caller.Count());
    EXPECT_EQ(0, CRUVOCommandHandler::RVExecute(&rec));
    EXPECT_EQ(2u, twoNames.Count());

    // Every handler answers -1 after writing its return value: the first one
    // called ends the broadcast, and its value is the result.
    CRecorder s1("s1", -1), s2("s2", -1), s3("s3", -1);
    for (CRecorder* p : {&twoNames, &other})
        p->m_nResult = -1;
    for (CRecorder* p : {&s1, &s2, &s3, &twoNames, &other})
        p->m_onExecute = [](CRUVOParser* r) { r->SetReturnInt(42); };
    CRUVOParser stop("me", "broadcast", "stop");
    EXPECT_EQ(42, caller.Execute(&stop));
    EXPECT_EQ(5u, s1.Count() + s2.Count() + s3.Count() + twoNames.Count() + other.Count());
    CRUVOParser stop2("me", "broadcast", "stop");
    EXPECT_EQ(42, CRUVOCommandHandler::RVExecute(&stop2));
    EXPECT_EQ(6u, s1.Count() + s2.Count() + s3.Count() + twoNames.Count() + other.Count());
}

DWORD WINAPI PostFromWorker(void*)
{
    CRUVOParser rec("worker", "dlgwait", "second");
    rec.SetData("bin", "a\0b", 3);
    CRUVOCommandHandler::RVPostExecute(&rec);
    return 0;
}

TEST(CommandHandlerPost, PostedRecordsRunOnTheOwningThread)
{
    CLoopThread owner;
    std::unique_ptr<CRecorder> handler;
    owner.Run([&] { handler = std::make_unique<CRecorder>("DlgWait"); });

    // From the test thread and from a plain worker thread without a message loop.
    EXPECT_EQ(1,
              CRUVOCommandHandler::RVPostExecute("Worker", "DLGWAIT", "ShowText", "text", "hello", nullptr, nullptr));
    HANDLE hWorker = CreateThread(nullptr, 0, PostFromWorker, nullptr, 0, nullptr);
    WaitForSingleObject(hWorker, INFINITE);
    CloseHandle(hWorker);

    ASSERT_TRUE(handler->WaitFor(2));
    const bustest::CReceipt first = handler->At(0);
    EXPECT_EQ(owner.Id(), first.dwThreadID);
    EXPECT_STREQ("worker", first.record.GetNameFrom());
    EXPECT_STREQ("showtext", first.record.GetCommand());
    EXPECT_STREQ("hello", first.record.GetString("text"));
    const bustest::CReceipt second = handler->At(1);
    EXPECT_EQ(owner.Id(), second.dwThreadID);
    int n = 0;
    second.record.GetData("bin", n);
    EXPECT_EQ(3, n);

    // Posting to a name nobody holds, or to the reserved names, delivers nothing.
    EXPECT_EQ(1, CRUVOCommandHandler::RVPostExecute("w", "nobody", "x"));
    EXPECT_EQ(1, handler->PostExecute("w", "local", "x"));
    EXPECT_EQ(1, handler->PostExecute("w", "broadcast", "x"));
    owner.Drain();
    EXPECT_EQ(2u, handler->Count());
    owner.Run([&] { handler.reset(); });
}

TEST(CommandHandlerPost, TheSenderKeepsItsOwnRecord)
{
    CLoopThread owner;
    std::unique_ptr<CRecorder> handler;
    owner.Run([&] { handler = std::make_unique<CRecorder>("h"); });
    handler->m_onExecute = [](CRUVOParser* p) { p->SetString("text", "changed by receiver"); };
    CRUVOParser rec("me", "h", "cmd");
    rec.SetString("text", "original");
    handler->PostExecute(&rec);
    rec.SetString("text", "changed by sender");
    ASSERT_TRUE(handler->WaitFor(1));
    EXPECT_STREQ("original", handler->At(0).record.GetString("text"));
    EXPECT_STREQ("changed by sender", rec.GetString("text"));
    owner.Run([&] { handler.reset(); });
}

TEST(CommandHandlerPost, AHandlerDestroyedBeforeItsRecordArrivesReceivesNothing)
{
    CLoopThread owner;
    std::unique_ptr<CRecorder> keep, gone;
    owner.Run([&] {
        keep = std::make_unique<CRecorder>("keep");
        gone = std::make_unique<CRecorder>("gone");
        // Both records are queued before the loop gets to them.
        CRUVOCommandHandler::RVPostExecute("t", "gone", "late");
        CRUVOCommandHandler::RVPostExecute("t", "keep", "fine");
        gone.reset();
    });
    ASSERT_TRUE(keep->WaitFor(1));
    owner.Drain();
    EXPECT_EQ(1u, keep->Count());
    EXPECT_STREQ("fine", keep->At(0).record.GetCommand());

    // The record finds a new owner of the name registered in between (the
    // anchor keeps the thread's window, and with it the queued record, alive).
    std::unique_ptr<CRecorder> successor, anchor;
    owner.Run([&] {
        anchor = std::make_unique<CRecorder>();
        CRUVOCommandHandler::RVPostExecute("t", "keep", "again");
        keep.reset();
        successor = std::make_unique<CRecorder>("keep");
    });
    ASSERT_TRUE(successor->WaitFor(1));
    EXPECT_STREQ("again", successor->At(0).record.GetCommand());
    owner.Run([&] {
        successor.reset();
        anchor.reset();
    });

    // Without the anchor, the last handler takes the queued record along.
    std::unique_ptr<CRecorder> later;
    owner.Run([&] {
        auto last = std::make_unique<CRecorder>("keep");
        CRUVOCommandHandler::RVPostExecute("t", "keep", "dropped");
        last.reset();
        later = std::make_unique<CRecorder>("keep");
    });
    owner.Drain();
    EXPECT_EQ(0u, later->Count());
    owner.Run([&] { later.reset(); });
}

TEST(CommandHandlerThreads, OneDispatchWindowPerThreadWhileItHasHandlers)
{
    CLoopThread a, b;
    std::unique_ptr<CRecorder> a1, a2, b1;
    a.Run([&] {
        a1 = std::make_unique<CRecorder>("a1");
        a2 = std::make_unique<CRecorder>("a2");
    });
    b.Run([&] { b1 = std::make_unique<CRecorder>("b1"); });
    const int nSlotA = CRUVOCommandHandler::m_ThreadToEmbedWndIndex.at(a.Id());
    const int nSlotB = CRUVOCommandHandler::m_ThreadToEmbedWndIndex.at(b.Id());
    EXPECT_NE(nSlotA, nSlotB);
    EXPECT_EQ(2, CRUVOCommandHandler::m_ardwEmbedWndCount[nSlotA]);
    EXPECT_EQ(1, CRUVOCommandHandler::m_ardwEmbedWndCount[nSlotB]);
    EXPECT_EQ(3u, CRUVOCommandHandler::s_dwHandlerCount);

    a.Run([&] { a1.reset(); });
    EXPECT_NE(nullptr, CRUVOCommandHandler::m_arpEmbedWnd[nSlotA]);
    a.Run([&] { a2.reset(); });
    EXPECT_EQ(nullptr, CRUVOCommandHandler::m_arpEmbedWnd[nSlotA]);
    EXPECT_EQ(0u, CRUVOCommandHandler::m_ThreadToEmbedWndIndex.count(a.Id()));

    // A freed slot is taken again by the next thread.
    CLoopThread c;
    std::unique_ptr<CRecorder> c1;
    c.Run([&] { c1 = std::make_unique<CRecorder>("c1"); });
    EXPECT_EQ(nSlotA, CRUVOCommandHandler::m_ThreadToEmbedWndIndex.at(c.Id()));
    b.Run([&] { b1.reset(); });
    c.Run([&] { c1.reset(); });
    EXPECT_EQ(0u, CRUVOCommandHandler::s_dwHandlerCount);
}

// ---- Delayed commands -------------------------------------------------------------

class DelayedCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_owner.Run([&] { m_handler = std::make_unique<CRecorder>("target"); });
    }
    void TearDown() override
    {
        m_owner.Run([&] { m_handler.reset(); });
    }

    CLoopThread m_owner;
    std::unique_ptr<CRecorder> m_handler;
};

TEST_F(DelayedCommand, ANamedDelayIsReplacedAndStartsAgain)
{
    const DWORD dwStart = GetTickCount();
    CRUVOCommandHandler::RVTimerExecute("me", "target", "refresh", "n", "first", 2000, "InitRefresh");
    CRUVOCommandHandler::RVTimerExecute("me", "target", "refresh", "n", "second", 100, "InitRefresh");
    // Due after the replaced record would have been: once it is there, that
    // record would have been there too.
    CRUVOCommandHandler::RVTimerExecute("me", "target", "later", 2300, nullptr);
    ASSERT_TRUE(m_handler->WaitFor(1, 3000));
    const bustest::CReceipt receipt = m_handler->At(0);
    EXPECT_STREQ("second", receipt.record.GetString("n"));
    EXPECT_STREQ("InitRefresh", receipt.record.GetString("#timername#"));
    EXPECT_EQ(m_owner.Id(), receipt.dwThreadID);
    EXPECT_GE(receipt.dwTick - dwStart, 90u);
    EXPECT_LT(receipt.dwTick - dwStart, 1500u);
    ASSERT_TRUE(m_handler->WaitForCommand("later", 5000));
    EXPECT_EQ(2u, m_handler->Count());
}

TEST_F(DelayedCommand, TimerNamesAreCaseSensitive)
{
    CRUVOCommandHandler::RVTimerExecute("me", "target", "one", 150, "Name");
    CRUVOCommandHandler::RVTimerExecute("me", "target", "two", 150, "name");
    ASSERT_TRUE(m_handler->WaitFor(2, 3000));
}

TEST_F(DelayedCommand, KillBeforeAndAfterFiring)
{
    m_handler->TimerExecute("me", "target", "never", 500, "k");
    CRUVOCommandHandler::RVTimerExecute("me", "target", "later", 800, nullptr);
    m_owner.Drain();  // the window has armed it
    EXPECT_TRUE(CRUVOCommandHandler::RVKillTimerExecute("k"));
    m_owner.Drain();
    EXPECT_FALSE(m_handler->KillTimerExecute("k"));
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute(nullptr));
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute("unknown"));

    CRUVOCommandHandler::RVTimerExecute("me", "target", "fires", 50, "f");
    ASSERT_TRUE(m_handler->WaitFor(1, 3000));
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute("f"));
    ASSERT_TRUE(m_handler->WaitForCommand("later", 3000));
    ASSERT_EQ(2u, m_handler->Count());
    EXPECT_STREQ("fires", m_handler->At(0).record.GetCommand());
}

TEST_F(DelayedCommand, ZeroAndNegativeDelaysAndUnnamedTimersFireOnce)
{
    CRUVOParser rec("me", "target", "zero");
    CRUVOCommandHandler::RVTimerExecute(&rec, 0, nullptr);
    CRUVOCommandHandler::RVTimerExecute("me", "target", "negative", "a", "1", "b", "2", -50, nullptr);
    // A 1 ms timer that fired again would fire many times before this one.
    CRUVOCommandHandler::RVTimerExecute("me", "target", "later", 300, nullptr);
    ASSERT_TRUE(m_handler->WaitForCommand("later", 3000));
    EXPECT_EQ(3u, m_handler->Count());
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_STREQ("", m_handler->At(i).record.GetString("#timername#"));
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute(""));
}

TEST_F(DelayedCommand, UnregisteredTargetsGetNothing)
{
    CRUVOCommandHandler::RVTimerExecute("me", "nobody", "x", 10, "orphan");
    m_owner.Drain();
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute("orphan"));
}

TEST(DelayedCommandWindow, TheLastHandlerOfAThreadTakesItsPendingCommandsAlong)
{
    CLoopThread owner;
    std::unique_ptr<CRecorder> handler;
    owner.Run([&] { handler = std::make_unique<CRecorder>("h"); });
    CRUVOCommandHandler::RVTimerExecute("me", "h", "late", 200, "pending");
    CRUVOCommandHandler::RVTimerExecute("me", "h", "late", 200, nullptr);
    owner.Drain();
    CRecorder* pWatch = nullptr;
    owner.Run([&] {
        handler.reset();
        // A new handler of the same name on the same thread gets a fresh window.
        handler = std::make_unique<CRecorder>("h");
        pWatch = handler.get();
    });
    EXPECT_FALSE(CRUVOCommandHandler::RVKillTimerExecute("pending"));
    // Due after the dropped ones, to the new handler of their target's name.
    CRUVOCommandHandler::RVTimerExecute("me", "h", "later", 500, nullptr);
    ASSERT_TRUE(pWatch->WaitForCommand("later", 3000));
    EXPECT_EQ(1u, pWatch->Count());
    owner.Run([&] { handler.reset(); });
}

// The only handler of its thread, deleting itself from inside a delayed dispatch.
class CSelfDestroying : public CRUVOCommandHandler {
public:
    explicit CSelfDestroying(HANDLE hDone) : m_hDone(hDone) { SetHandlerName("self"); }
    int OnExecute(CRUVOParser*) override
    {
        CRUVOCommandHandler::RVPostExecute("me", "self", "queued");  // dropped with the window
        HANDLE hDone = m_hDone;
        delete this;
        SetEvent(hDone);
        return 0;
    }

private:
    HANDLE m_hDone;
};

TEST(DelayedCommandWindow, AReceiverMayDestroyTheLastHandlerOfItsThread)
{
    CLoopThread owner;
    HANDLE hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    owner.Run([&] { new CSelfDestroying(hDone); });
    CRUVOCommandHandler::RVTimerExecute("me", "self", "bye", 10, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hDone, 3000));
    owner.Drain();
    EXPECT_EQ(0u, CRUVOCommandHandler::s_dwHandlerCount);
    EXPECT_EQ(0u, CRUVOCommandHandler::m_ThreadToEmbedWndIndex.count(owner.Id()));
    CloseHandle(hDone);
}

// The last handler of a thread destroyed by another thread while its own
// thread is busy arming delayed commands in the window they share. The window
// can only go on its own thread, which must also be the one to free what the
// window holds; the thread then goes on with a fresh window.
TEST(DelayedCommandWindow, TheLastHandlerOfAThreadMayBeDestroyedFromAnotherThread)
{
    CLoopThread owner;
    for (int nRound = 0; nRound < 100; ++nRound) {
        std::unique_ptr<CRUVOCommandHandler> busy;
        owner.Run([&] {
            busy = std::make_unique<CRUVOCommandHandler>();
            busy->SetHandlerName("busy");
        });
        // Long delays: nothing runs, so only the window's own work races with
        // the destruction (a handler's OnExecute racing its own destruction
        // is the caller's affair).
        for (int i = 0; i < 60; ++i)
            CRUVOCommandHandler::RVTimerExecute("me", "busy", "later", 60000, (i % 2) ? "named" : nullptr);
        busy.reset();
    }
    std::unique_ptr<CRecorder> next;
    owner.Run([&] { next = std::make_unique<CRecorder>("next"); });
    CRUVOCommandHandler::RVTimerExecute("me", "next", "ping", 10, nullptr);
    EXPECT_TRUE(next->WaitFor(1));
    owner.Run([&] { next.reset(); });
    EXPECT_EQ(0u, CRUVOCommandHandler::s_dwHandlerCount);
    EXPECT_EQ(0u, CRUVOCommandHandler::m_ThreadToEmbedWndIndex.count(owner.Id()));
}

// ---- Helper processes ----------------------------------------------------------

struct CFoundBox {
    DWORD dwProcessID;
    HWND hBox;
};

BOOL CALLBACK FindBoxOfProcess(HWND hWnd, LPARAM lParam)
{
    auto* pFound = reinterpret_cast<CFoundBox*>(lParam);
    DWORD dwProcessID = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessID);
    wchar_t szCaption[32] = {};
    GetWindowTextW(hWnd, szCaption, 32);
    if (dwProcessID == pFound->dwProcessID && std::wstring(szCaption) == L"\uC54C\uB9BC") {
        pFound->hBox = hWnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectTexts(HWND hWnd, LPARAM lParam)
{
    wchar_t szText[256] = {};
    GetWindowTextW(hWnd, szText, 256);
    *reinterpret_cast<std::wstring*>(lParam) += szText;
    *reinterpret_cast<std::wstring*>(lParam) += L"|";
    return TRUE;
}

// What a helper program did: its exit, its output and the texts of the message
// box it showed (empty when it showed none).
struct CChildRun {
    bool bEnded = false;
    DWORD dwExitCode = 99;
    std::string output;
    std::wstring boxTexts;
};

// Runs a helper program from this test's folder. A message box of the bus
// blocks its process until somebody answers it; this function does.
CChildRun RunChild(const char* pszProgram)
{
    CChildRun run;
    char szPath[MAX_PATH];
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath);
    path = path.substr(0, path.find_last_of('\\') + 1) + pszProgram;

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return run;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + path + "\"";
    const BOOL bStarted =
        CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return run;
    }

    CFoundBox found{pi.dwProcessId, nullptr};
    const DWORD dwStart = GetTickCount();
    while (!found.hBox && GetTickCount() - dwStart < 60000 && WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT)
        EnumWindows(FindBoxOfProcess, reinterpret_cast<LPARAM>(&found));
    if (found.hBox) {
        EnumChildWindows(found.hBox, CollectTexts, reinterpret_cast<LPARAM>(&run.boxTexts));
        PostMessageW(found.hBox, WM_COMMAND, IDOK, 0);
    }
    run.bEnded = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    if (!run.bEnded)
        TerminateProcess(pi.hProcess, 98);
    GetExitCodeProcess(pi.hProcess, &run.dwExitCode);
    // Only what is in the pipe: the desktop process that Wine starts for the
    // first message box inherits the child's output and keeps the pipe open.
    char buffer[256];
    DWORD dwAvailable = 0;
    DWORD dwRead = 0;
    while (PeekNamedPipe(hRead, nullptr, 0, nullptr, &dwAvailable, nullptr) && dwAvailable &&
           ReadFile(hRead, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead)
        run.output.append(buffer, dwRead);
    CloseHandle(hRead);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

TEST(CommandHandlerThreads, The257thThreadShowsTheMessageBoxAndEndsTheProcess)
{
    const CChildRun run = RunChild(OXRUVO_THREAD_LIMIT_CHILD);
    ASSERT_FALSE(run.boxTexts.empty()) << "no message box appeared";
    EXPECT_NE(std::wstring::npos,
              run.boxTexts.find(L"RUVOCommand Handler \uC624\uB958\uAC00 \uBC1C\uC0DD\uB418\uC5C8\uC2B5\uB2C8\uB2E4. "
                                L"(Command Handler Thread \uAC1C\uC218 \uCD08\uACFC)"));
    ASSERT_TRUE(run.bEnded);
    EXPECT_EQ(0u, run.dwExitCode);
    EXPECT_NE(std::string::npos, run.output.find("slots full"));
    EXPECT_EQ(std::string::npos, run.output.find("survived"));
}

// The library goes with its last user and comes back when loaded again: every
// round posts, delays and runs a timer window's record.
TEST(OxRUVOLibrary, WorksAgainAfterUnloadingAndLoading)
{
    const CChildRun run = RunChild(OXRUVO_RELOAD_CHILD);
    EXPECT_TRUE(run.boxTexts.empty()) << "message box shown";
    ASSERT_TRUE(run.bEnded);
    EXPECT_EQ(0u, run.dwExitCode) << run.output;
    for (const char* pszRound : {"round 1 ok", "round 2 ok", "round 3 ok"})
        EXPECT_NE(std::string::npos, run.output.find(pszRound)) << run.output;
}

}  // namespace
