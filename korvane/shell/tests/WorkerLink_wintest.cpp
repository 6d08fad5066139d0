// What keeps a late worker away from an ended main dialog: the link refuses
// every request once closed, and the process does not wait long for workers.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>

#include "CRUVOCommandHandler.h"
#include "common/win/UniqueAny.h"
#include "korvane/shell/CDialogLink_win.h"
#include "korvane/shell/CWorkerThreads_win.h"

namespace {
// Stands in for the main dialog on the bus: counts what reaches it.
class CCountingHandler : public CRUVOCommandHandler {
public:
    CCountingHandler() { SetHandlerName("LinkTestDlg"); }
    int OnExecute(CRUVOParser* p) override
    {
        ++m_nReceived;
        m_strLastCommand = p->GetCommand();
        m_strLastItem = p->GetString("Text");
        return 0;
    }
    int m_nReceived = 0;
    std::string m_strLastCommand, m_strLastItem;
};

// Delivers this thread's messages (the bus's posts and timers) until the condition
// holds; false when it does not within ten seconds.
bool PumpUntil(const std::function<bool()>& condition)
{
    const DWORD start = GetTickCount();
    MSG msg;
    while (!condition()) {
        if (GetTickCount() - start > 10000)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    return true;
}
}  // namespace

TEST(DialogLink, DeliversWhileOpenAndNothingOnceClosed)
{
    CCountingHandler dialog;
    HWND edit = CreateWindowExA(0, "EDIT", "a@example.com", 0, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    auto link = std::make_shared<CDialogLink>(dialog.GetHandlerName(0), false, edit);

    // From a worker thread, as the refresh and mail workers do.
    std::string recipients;
    ASSERT_TRUE(CWorkerThreads::Start([link, &recipients] {
        link->PostToSelf("ShowText", "Text", "open");
        link->TimerToSelf("Later", 10, nullptr);
        recipients = link->ReadRecipients();
    }));
    ASSERT_TRUE(PumpUntil([] { return CWorkerThreads::WaitAll(0); }));  // answers the edit's message meanwhile
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_nReceived == 2; }));
    EXPECT_STRCASEEQ(dialog.m_strLastCommand.c_str(), "Later");
    EXPECT_EQ(recipients, "a@example.com");

    link->Close();
    ASSERT_TRUE(CWorkerThreads::Start([link, &recipients] {
        link->PostToSelf("ShowText", "Text", "closed");
        link->PostTo("LinkTestDlg", "ShowText", "Text", "closed");
        link->TimerToSelf("Later", 10, nullptr);
        recipients = link->ReadRecipients();
    }));
    EXPECT_TRUE(CWorkerThreads::WaitAll(5000));
    // A command of our own, armed after the worker ended and for later than the
    // worker's: whatever the worker had got through would arrive before it.
    CRUVOCommandHandler::RVTimerExecute("LinkTest", "LinkTestDlg", "Marker", 50, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_nReceived == 3; }));
    EXPECT_STRCASEEQ(dialog.m_strLastCommand.c_str(), "Marker");
    EXPECT_EQ(recipients, "");
    DestroyWindow(edit);
}

TEST(WorkerThreads, WaitingEndsWithTheTimeWhenAWorkerIsStuck)
{
    const common::UniqueHandle releaseEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const HANDLE release = releaseEvent.get();
    std::atomic<bool> finished{false};
    ASSERT_TRUE(CWorkerThreads::Start([release, &finished] {
        WaitForSingleObject(release, 10000);
        finished = true;
    }));
    const DWORD start = GetTickCount();
    EXPECT_FALSE(CWorkerThreads::WaitAll(300));
    EXPECT_LT(GetTickCount() - start, 2000u);
    SetEvent(release);
    EXPECT_TRUE(CWorkerThreads::WaitAll(5000));
    EXPECT_TRUE(finished);
}
