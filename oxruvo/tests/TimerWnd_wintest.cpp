// The timer window: stored records run later on request by command.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CRUVOTimerWnd.h"
#include "oxruvo/tests/BusTestSupport_win.h"

using bustest::CLoopThread;
using bustest::CRecorder;

namespace {

// Exposes the slot table by index, so tests can check which slot a timer took, its ID and whether
// it is in use.
class CInspectTimerWnd : public CRUVOTimerWnd {
public:
    const TIMER_SLOT& Slot(int i) const { return m_arTimerSlot[i]; }
};

// The window, the recorder and every request run inside m_owner.Run, so all of them live on the
// loop thread's own thread, as a real handler's would.
class TimerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_owner.Run([&] {
            m_wnd = std::make_unique<CInspectTimerWnd>();
            ASSERT_NE(nullptr, m_wnd->Create());
            // Stored records in these tests are addressed to "h", so they land in this recorder.
            m_target = std::make_unique<CRecorder>("h");
        });
    }
    void TearDown() override
    {
        m_owner.Run([&] {
            m_wnd.reset();
            m_target.reset();
        });
    }

    // Sends a request on the window's thread, as a handler there would.
    int Request(const char* pszCommand, const char* pszName, int nDelay = 0, CRUVOParser* pStored = nullptr)
    {
        int nResult = -99;
        m_owner.Run([&] {
            CRUVOParser rec("tester", "RUVOTimer", pszCommand);
            // The name goes under TIMERID, the delay under DELAY and the stored record, as packet
            // text, under RUVO; the target "RUVOTimer" still reaches the handler registered as
            // "ruvotimer".
            rec.SetString("TIMERID", pszName);
            rec.SetInt("DELAY", nDelay);
            if (pStored)
                rec.SetString("RUVO", pStored->GetPacketData().c_str());
            nResult = CRUVOCommandHandler::RVExecute(&rec);
        });
        return nResult;
    }

    CLoopThread m_owner;
    std::unique_ptr<CInspectTimerWnd> m_wnd;
    std::unique_ptr<CRecorder> m_target;
};

// T1 is due at 200 ms and "after" at 700 ms; when "after" arrives, a count of 2 shows that T1 went
// off exactly once, with at least 190 ms of allowance for tick resolution.
TEST_F(TimerWindow, AStoredRecordRunsOnceAfterItsDelay)
{
    EXPECT_TRUE(CRUVOCommandHandler::RVValidHandler("ruvotimer"));
    CRUVOParser ping("timer", "h", "ping");
    ping.SetString("n", "1");
    const DWORD dwStart = GetTickCount();
    EXPECT_EQ(1, Request("SetTimer", "T1", 200, &ping));
    // A timer that went off again would do so before this one.
    CRUVOParser later("timer", "h", "later");
    EXPECT_EQ(1, Request("SetTimer", "after", 700, &later));
    // The lookup ignores case: "t1" finds the timer set as "T1".
    EXPECT_EQ(1, Request("IsTimerValid", "t1"));
    ASSERT_TRUE(m_target->WaitFor(1, 3000));
    EXPECT_GE(m_target->At(0).dwTick - dwStart, 190u);
    EXPECT_STREQ("ping", m_target->At(0).record.GetCommand());
    EXPECT_STREQ("1", m_target->At(0).record.GetString("n"));
    m_owner.Drain();
    // Once T1 has fired, its slot is free and the name is no longer found.
    EXPECT_EQ(0, Request("IsTimerValid", "T1"));
    EXPECT_EQ(0, m_wnd->Slot(0).bInUse);
    ASSERT_TRUE(m_target->WaitForCommand("later", 3000));
    EXPECT_EQ(2u, m_target->Count());
}

// "same" and "SAME" take slots 0 and 1 with IDs 1000 and 1001; DelTimer clears only slot 0, so
// only "second" fires before "later", giving a count of 2.
TEST_F(TimerWindow, TwoTimersOfOneNameTakeTwoSlotsAndDelRemovesTheLowerOne)
{
    CRUVOParser first("timer", "h", "first");
    CRUVOParser second("timer", "h", "second");
    EXPECT_EQ(1, Request("SetTimer", "same", 400, &first));
    EXPECT_EQ(1, Request("SetTimer", "SAME", 400, &second));
    CRUVOParser later("timer", "h", "later");
    EXPECT_EQ(1, Request("SetTimer", "after", 700, &later));
    EXPECT_EQ(1000u, m_wnd->Slot(0).nTimerID);
    EXPECT_EQ(1001u, m_wnd->Slot(1).nTimerID);
    EXPECT_EQ(1, Request("DelTimer", "Same"));
    EXPECT_EQ(0, m_wnd->Slot(0).bInUse);
    EXPECT_EQ(1, m_wnd->Slot(1).bInUse);
    EXPECT_EQ(1, Request("IsTimerValid", "same"));
    ASSERT_TRUE(m_target->WaitForCommand("later", 3000));
    ASSERT_EQ(2u, m_target->Count());
    EXPECT_STREQ("second", m_target->At(0).record.GetCommand());
    // "second" has fired and freed its slot, so no timer of that name is left to delete.
    EXPECT_EQ(0, Request("DelTimer", "same"));
}

// With every slot holding a 60 s timer, SetTimer still answers 1 but stores nothing; deleting t50
// frees slot 50, and the next timer takes it.
TEST_F(TimerWindow, AFullTableIgnoresFurtherTimers)
{
    CRUVOParser rec("timer", "h", "never");
    for (int i = 0; i < CRUVOTimerWnd::TIMER_SLOT_COUNT; ++i)
        ASSERT_EQ(1, Request("SetTimer", ("t" + std::to_string(i)).c_str(), 60000, &rec));
    EXPECT_EQ(1, Request("SetTimer", "overflow", 10, &rec));
    EXPECT_EQ(0, Request("IsTimerValid", "overflow"));
    EXPECT_EQ(1, Request("DelTimer", "t50"));
    EXPECT_EQ(1, Request("SetTimer", "refill", 60000, &rec));
    EXPECT_STREQ("refill", m_wnd->Slot(50).szTimerName);
}

// The stored record goes to "local" as a SetTimer request, so when "first" fires after 50 ms it
// arms "second", which 100 ms later delivers ping; after that neither slot is in use.
TEST_F(TimerWindow, ALocalRecordArmsAnotherTimerWhenItFires)
{
    CRUVOParser ping("timer", "h", "ping");
    CRUVOParser rearm("timer", "local", "SetTimer");
    rearm.SetString("TIMERID", "second");
    rearm.SetInt("DELAY", 100);
    rearm.SetString("RUVO", ping.GetPacketData().c_str());
    EXPECT_EQ(1, Request("SetTimer", "first", 50, &rearm));
    ASSERT_TRUE(m_target->WaitFor(1, 3000));
    m_owner.Drain();
    EXPECT_EQ(0, Request("IsTimerValid", "first"));
    EXPECT_EQ(0, Request("IsTimerValid", "second"));
    EXPECT_EQ(0, m_wnd->Slot(0).bInUse);
    EXPECT_EQ(0, m_wnd->Slot(1).bInUse);
}

// An unknown command still returns 1; a SetTimer with no items also returns 1 and takes slot 0,
// which fires without reaching the recorder.
TEST_F(TimerWindow, OtherCommandsAndMissingItems)
{
    EXPECT_EQ(1, Request("Whatever", "x"));
    int nResult = 0;
    m_owner.Run([&] {
        CRUVOParser bare("tester", "ruvotimer", "settimer");  // no items at all
        nResult = CRUVOCommandHandler::RVExecute(&bare);
    });
    EXPECT_EQ(1, nResult);
    EXPECT_EQ(1, m_wnd->Slot(0).bInUse);
    EXPECT_EQ(1, Request("IsTimerValid", ""));
    CRUVOParser later("timer", "h", "later");
    EXPECT_EQ(1, Request("SetTimer", "after", 50, &later));
    ASSERT_TRUE(m_target->WaitForCommand("later", 3000));
    m_owner.Drain();
    EXPECT_EQ(0, m_wnd->Slot(0).bInUse);  // fired into nobody
    EXPECT_EQ(1u, m_target->Count());
}

// A 100-character name is stored as 63 characters, and lookups with the full name still find it.
TEST_F(TimerWindow, LongNamesAreCutToTheFieldAndStillFound)
{
    const std::string longName(100, 'L');
    CRUVOParser rec("timer", "h", "x");
    EXPECT_EQ(1, Request("SetTimer", longName.c_str(), 60000, &rec));
    EXPECT_EQ(63u, std::strlen(m_wnd->Slot(0).szTimerName));
    EXPECT_EQ(1, Request("IsTimerValid", longName.c_str()));
    EXPECT_EQ(1, Request("DelTimer", longName.c_str()));
}

// After DestroyWindow the pending timer is gone and new ones are refused, while the handler name
// stays; "later" at 400 ms arriving alone shows that "t" (100 ms) never fired.
TEST_F(TimerWindow, PendingTimersDieWithTheWindow)
{
    CRUVOParser rec("timer", "h", "never");
    EXPECT_EQ(1, Request("SetTimer", "t", 100, &rec));
    const HWND hWnd = m_wnd->GetSafeHwnd();
    m_owner.Run([&] { EXPECT_TRUE(m_wnd->DestroyWindow()); });
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(nullptr, m_wnd->GetSafeHwnd());
    // The object keeps its name until it is destroyed, but holds no timer and
    // takes none without a window.
    EXPECT_TRUE(CRUVOCommandHandler::RVValidHandler("ruvotimer"));
    EXPECT_EQ(0, Request("IsTimerValid", "t"));
    // SetTimer answers 1 even though nothing is stored.
    EXPECT_EQ(1, Request("SetTimer", "t2", 10, &rec));
    EXPECT_EQ(0, Request("IsTimerValid", "t2"));
    // Due after the timer would have been, on the same thread.
    CRUVOCommandHandler::RVTimerExecute("me", "h", "later", 400, nullptr);
    ASSERT_TRUE(m_target->WaitForCommand("later", 3000));
    EXPECT_EQ(1u, m_target->Count());
}

// The object destroyed on a thread other than its window's: the window ends on
// its own thread before the destructor returns, and none of its timers fires.
TEST_F(TimerWindow, DestroyedFromAnotherThreadNoTimerFiresAfterwards)
{
    CRUVOParser rec("timer", "h", "never");
    EXPECT_EQ(1, Request("SetTimer", "soon", 100, &rec));
    EXPECT_EQ(1, Request("SetTimer", "later", 200, &rec));
    const HWND hWnd = m_wnd->GetSafeHwnd();
    // The reset runs on the test thread, not on m_owner's; unlike DestroyWindow alone, it also
    // removes the handler name, and "after" at 500 ms arriving alone shows that neither "soon" nor
    // "later" fired.
    m_wnd.reset();
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_FALSE(CRUVOCommandHandler::RVValidHandler("ruvotimer"));
    CRUVOCommandHandler::RVTimerExecute("me", "h", "after", 500, nullptr);
    ASSERT_TRUE(m_target->WaitForCommand("after", 3000));
    EXPECT_EQ(1u, m_target->Count());
}

}  // namespace
