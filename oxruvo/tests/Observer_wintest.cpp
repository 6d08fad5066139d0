// Observers (immediate and delayed notifications) and global values.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "CRUVOCommandHandler.h"
#include "oxruvo/tests/BusTestSupport_win.h"

using bustest::CLoopThread;
using bustest::CRecorder;

namespace {

class Observers : public ::testing::Test {
protected:
    // The recorders are created inside m_owner.Run, so they belong to the loop thread; the first
    // test checks that every receipt's dwThreadID equals m_owner.Id().
    void SetUp() override
    {
        m_owner.Run([&] {
            m_a = std::make_unique<CRecorder>("A");
            m_b = std::make_unique<CRecorder>("b");
        });
    }
    // Destroys the recorders on the same loop thread that created them.
    void TearDown() override
    {
        m_owner.Run([&] {
            m_a.reset();
            m_b.reset();
        });
    }

    // Counts the names registered for a command in the static map. A command with no entry reads
    // as 0, so this cannot tell a removed command from an empty list; the removal test checks the
    // map itself for that.
    static std::size_t ObserverCount(const char* pszCommand)
    {
        auto found = CRUVOCommandHandler::s_mapCommandToObserverInfo.find(pszCommand);
        return found == CRUVOCommandHandler::s_mapCommandToObserverInfo.end() ? 0
                                                                              : found->second->arObserverName.size();
    }

    CLoopThread m_owner;
    std::unique_ptr<CRecorder> m_a, m_b;
};

TEST_F(Observers, EveryObserverGetsItsOwnPostedCopy)
{
    // Command names ignore case here: "Update" and "UPDATE" from A give one entry, and b adds the
    // second, so the count is 2.
    m_a->AddObserver("Update");
    m_a->AddObserver("UPDATE");  // listed once
    m_b->AddObserver("update");
    EXPECT_EQ(2u, ObserverCount("update"));

    // The posted copies show the sender lowercased ("Source" reads back as "source"), and each
    // copy is addressed to the name of the recorder that receives it.
    CRUVOParser rec("Source", "ignored", "update");
    rec.SetString("x", "1");
    rec.SetReturnInt(9);
    CRUVOCommandHandler::NotifyObserver(&rec);
    // WaitFor blocks until the recorder holds that many receipts; ASSERT stops the test if a post
    // never arrives, so At(0) below is never read on an empty recorder.
    ASSERT_TRUE(m_a->WaitFor(1));
    ASSERT_TRUE(m_b->WaitFor(1));
    for (auto* p : {m_a.get(), m_b.get()}) {
        const bustest::CReceipt r = p->At(0);
        EXPECT_EQ(m_owner.Id(), r.dwThreadID);
        EXPECT_STREQ("source", r.record.GetNameFrom());
        EXPECT_STREQ(p->GetHandlerName(0).c_str(), r.record.GetNameTo());
        EXPECT_STREQ("update", r.record.GetCommand());
        EXPECT_STREQ("1", r.record.GetString("x"));
        EXPECT_EQ(9, r.record.GetReturnInt());
    }

    // The key/value overload builds a record with an empty sender, and item keys ignore case: "k2"
    // is set and "K2" is read.
    CRUVOCommandHandler::NotifyObserver("Update", "k1", "v1", "k2", "v2");
    ASSERT_TRUE(m_a->WaitFor(2));
    EXPECT_STREQ("v2", m_a->At(1).record.GetString("K2"));
    EXPECT_STREQ("", m_a->At(1).record.GetNameFrom());
    // The observer map is static and outlives the fixture, and destroying a recorder does not
    // unregister it, so each test removes its own observers.
    m_a->DelObserver("update");
    m_b->DelObserver("update");
}

TEST_F(Observers, RemovingTheLastObserverRemovesTheCommand)
{
    m_a->AddObserver("cmd");
    m_b->AddObserver("cmd");
    // "CMD" removes A's entry because names ignore case; the second call finds nothing and leaves
    // b's entry in place.
    m_a->DelObserver("CMD");
    m_a->DelObserver("cmd");  // not listed any more: nothing happens
    EXPECT_EQ(1u, ObserverCount("cmd"));
    m_b->DelObserver("cmd");
    EXPECT_EQ(0u, CRUVOCommandHandler::s_mapCommandToObserverInfo.count("cmd"));
    // Both the map entry and s_arpObserverInfo are expected empty, which holds only if no other
    // test has left observers registered.
    EXPECT_TRUE(CRUVOCommandHandler::s_arpObserverInfo.empty());
    CRUVOCommandHandler::NotifyObserver("cmd", nullptr, nullptr, nullptr, nullptr);
    // Drain waits until every message posted so far has been handled, so the zero counts mean
    // nothing was delivered, not just that nothing had arrived yet.
    m_owner.Drain();
    EXPECT_EQ(0u, m_a->Count() + m_b->Count());
}

TEST_F(Observers, UnnamedHandlersCannotObserveAndNamesOutliveTheirHandlers)
{
    std::unique_ptr<CRecorder> unnamed, successor;
    m_owner.Run([&] { unnamed = std::make_unique<CRecorder>(); });
    // A recorder built without a name adds no entry for the command.
    unnamed->AddObserver("cmd");
    EXPECT_EQ(0u, CRUVOCommandHandler::s_mapCommandToObserverInfo.count("cmd"));

    std::unique_ptr<CRecorder> temp;
    m_owner.Run([&] { temp = std::make_unique<CRecorder>("temp"); });
    temp->AddObserver("cmd");
    // The name "temp" stays listed after its handler is gone. The notification below finds no
    // handler with that name, and Drain confirms nothing arrives.
    m_owner.Run([&] { temp.reset(); });
    EXPECT_EQ(1u, ObserverCount("cmd"));  // destruction does not end the observation
    CRUVOCommandHandler::NotifyObserver("cmd", nullptr, nullptr, nullptr, nullptr);
    m_owner.Drain();
    // The successor's name differs only in case, and it receives the next notification, so
    // delivery goes by the name as it is registered when the notification is sent.
    m_owner.Run([&] { successor = std::make_unique<CRecorder>("TEMP"); });
    CRUVOCommandHandler::NotifyObserver("cmd", nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(successor->WaitFor(1));
    // Draining after WaitFor shows that only one copy arrives, so the earlier notification sent
    // while no "temp" existed was not held back for the successor.
    m_owner.Drain();
    EXPECT_EQ(1u, successor->Count());
    m_owner.Run([&] {
        unnamed.reset();
        successor.reset();
    });
}

TEST_F(Observers, DelayedNotificationsFireOnceOrAreKilled)
{
    m_a->AddObserver("tick");
    CRUVOParser rec("src", "", "tick");
    // Timer "n" is due in 500 ms. The call also writes "#notifyobserver#" = 1 into the caller's
    // own record.
    CRUVOCommandHandler::TimerNotifyObserver(&rec, 500, "n");
    EXPECT_EQ(1, rec.GetInt("#notifyobserver#"));  // left in the caller's record
    m_owner.Drain();
    // Kill returns true because the 500 ms timer is still pending after a drain of the already
    // posted messages.
    EXPECT_TRUE(CRUVOCommandHandler::KillTimerNotifyObserver("n"));
    // Due after the killed one, from the same window, to the same thread: once
    // it is there, the killed one would have been there before it.
    m_b->AddObserver("tock");
    CRUVOCommandHandler::TimerNotifyObserver("tock", 800, nullptr);
    ASSERT_TRUE(m_b->WaitForCommand("tock", 3000));
    EXPECT_EQ(0u, m_a->Count());
    m_b->DelObserver("tock");

    // The three overloads take the delay and timer name after their key/value pairs. At(0) is
    // assumed to be the 50 ms one, the shortest delay. The record it delivers carries
    // "#notifyobserver#" and the timer name under "#timername#".
    CRUVOCommandHandler::TimerNotifyObserver("tick", "k", "v", 50, "Later");
    CRUVOCommandHandler::TimerNotifyObserver("tick", 60, nullptr);
    CRUVOCommandHandler::TimerNotifyObserver("tick", "k", "v", "k2", "v2", 70, nullptr);
    ASSERT_TRUE(m_a->WaitFor(3, 3000));
    const bustest::CReceipt named = m_a->At(0);
    EXPECT_STREQ("a", named.record.GetNameTo());
    EXPECT_STREQ("tick", named.record.GetCommand());
    EXPECT_STREQ("v", named.record.GetString("k"));
    EXPECT_EQ(1, named.record.GetInt("#NOTIFYOBSERVER#"));
    EXPECT_STREQ("Later", named.record.GetString("#timername#"));
    // A named timer fires once: after delivery it is gone, so killing it fails.
    EXPECT_FALSE(CRUVOCommandHandler::KillTimerNotifyObserver("Later"));
}

// A pointer from GetGlobalString stays good while other values come and go,
// from any thread; only a change of that same value ends it.
TEST(GlobalValues, APointerSurvivesChangesToOtherValues)
{
    CRUVOCommandHandler::SetGlobalString("PointerKept", std::string(40, 'k').c_str());
    for (int i = 0; i < 8; ++i)
        CRUVOCommandHandler::SetGlobalInt(("PointerOther" + std::to_string(i)).c_str(), i);
    CRUVOCommandHandler::SetGlobalString("PointerShort", "short");
    const char* pszKept = CRUVOCommandHandler::GetGlobalString("pointerkept");
    const char* pszShort = CRUVOCommandHandler::GetGlobalString("pointershort");
    // The changes run on another thread. The 200 extra values make the store grow well past its
    // first ten entries while the two pointers are still held.
    std::thread([] {
        CRUVOCommandHandler::SetGlobalString("PointerOther0", "");  // the last value fills its place
        for (int i = 0; i < 200; ++i)
            CRUVOCommandHandler::SetGlobalInt(("PointerMore" + std::to_string(i)).c_str(), i);
    }).join();
    EXPECT_STREQ(std::string(40, 'k').c_str(), pszKept);
    EXPECT_STREQ("short", pszShort);
    // Setting a value to "" clears it, as the Port case below reads back 0 and "".
    for (int i = 0; i < 200; ++i)
        CRUVOCommandHandler::SetGlobalString(("PointerMore" + std::to_string(i)).c_str(), "");
}

// GetGlobalStringCopy reads a value that another thread keeps changing: each
// copy is one whole value, never a mix or freed memory.
TEST(GlobalValues, ACopyIsAWholeValueWhileAnotherThreadChangesIt)
{
    const std::string shortValue = "short";
    // A 5-byte and a 300-byte value, so a copy taken part way through a write would match neither
    // of them.
    const std::string longValue(300, 'L');
    std::atomic<bool> bStop{false};
    CRUVOCommandHandler::SetGlobalString("Changing", shortValue.c_str());
    std::thread writer([&] {
        for (int i = 0; !bStop; ++i)
            CRUVOCommandHandler::SetGlobalString("Changing", (i % 2 ? longValue : shortValue).c_str());
    });
    int nWrong = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string value = CRUVOCommandHandler::GetGlobalStringCopy("changing");
        if (value != shortValue && value != longValue)
            ++nWrong;
    }
    bStop = true;
    writer.join();
    EXPECT_EQ(0, nWrong);
    EXPECT_EQ("", CRUVOCommandHandler::GetGlobalStringCopy("missing"));
    CRUVOCommandHandler::SetGlobalString("Changing", "");
}

TEST(GlobalValues, NamesIgnoreCaseAndValuesAreText)
{
    CRUVOCommandHandler::SetGlobalInt("Port", 80);
    // Values are stored as text: the int 80 reads back as the string "80".
    EXPECT_STREQ("80", CRUVOCommandHandler::GetGlobalString("PORT"));
    EXPECT_EQ(80, CRUVOCommandHandler::GetGlobalInt("port"));
    CRUVOCommandHandler::SetGlobalString("Port", "");
    EXPECT_EQ(0, CRUVOCommandHandler::GetGlobalInt("Port"));
    EXPECT_STREQ("", CRUVOCommandHandler::GetGlobalString("Port"));
    CRUVOCommandHandler::SetGlobalDWORD("Mask", 0xFFFFFFFFu);
    // The largest DWORD round-trips unchanged.
    EXPECT_EQ(0xFFFFFFFFu, CRUVOCommandHandler::GetGlobalDWORD("MASK"));
    CRUVOCommandHandler::SetGlobalString("Name", "42abc");
    // Only the leading digits count, so "42abc" reads as 42.
    EXPECT_EQ(42, CRUVOCommandHandler::GetGlobalInt("name"));
    EXPECT_EQ(0u, CRUVOCommandHandler::GetGlobalDWORD("missing"));
}

}  // namespace
