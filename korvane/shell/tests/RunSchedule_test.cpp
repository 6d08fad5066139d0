// The timed decisions of a run, checked without waiting for them.
#include <gtest/gtest.h>

#include "korvane/shell/RunSchedule.h"

using korvane::DelayedCommand;

TEST(RunMode, OnlyTheWholeWordStartupSelectsTheScheduledRun)
{
    const struct {
        const char* tail;
        bool scheduled;
    } cases[] = {
        {"startup", true},   {"STARTUP", true},   {"StartUp", true},   {"", false},       {"startup x", false},
        {"/startup", false}, {" startup", false}, {"startup ", false}, {"startu", false}, {"startups", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::IsScheduledRunTail(c.tail), c.scheduled) << '"' << c.tail << '"';
}

TEST(RunSchedule, InitialisationArmsTheScheduledCloseFirstAndTheFirstRefreshLast)
{
    EXPECT_EQ(korvane::CommandsArmedFirst(false), std::vector<DelayedCommand>{});
    EXPECT_EQ(korvane::CommandsArmedLast(false), (std::vector<DelayedCommand>{{"InitRefresh", 100, "InitRefresh"}}));
    // The close is due before the task list is read, which can take a while.
    EXPECT_EQ(korvane::CommandsArmedFirst(true), (std::vector<DelayedCommand>{{"DestroyWindow", 330000, ""}}));
    EXPECT_EQ(korvane::CommandsArmedLast(true), (std::vector<DelayedCommand>{{"InitRefresh", 5000, "InitRefresh"}}));
}

TEST(RunSchedule, MailBudgetIsSpentOnlyAfterMoreThan300000Ms)
{
    const struct {
        uint32_t start, now;
        bool spent;
    } cases[] = {
        {1000, 1000, false},
        {1000, 301000, false},              // exactly the budget is still within it
        {1000, 301001, true},               // 1 ms later is over
        {0xFFFFF000u, 0x00040000u, false},  // tick count wrapped: 266240 ms elapsed
        {0xFFFFF000u, 0x00050000u, true},   // wrapped: 331776 ms elapsed
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::IsMailBudgetSpent(c.start, c.now), c.spent) << c.start << " -> " << c.now;
}

TEST(RunSchedule, MailOutcomeEndsTheRunOrRetries)
{
    EXPECT_EQ(korvane::AfterMailAttempt(true), (DelayedCommand{"DestroyWindow", 1000, ""}));
    EXPECT_EQ(korvane::AfterMailAttempt(false), (DelayedCommand{"Startup_SendMail", 10000, "Startup_SendMail"}));
}

TEST(RunSchedule, AWorkerThatCannotStartEndsTheRunOrCountsAsAFailedMail)
{
    EXPECT_EQ(korvane::AfterWorkerNotStarted(true), (DelayedCommand{"DestroyWindow", 100, ""}));
    EXPECT_EQ(korvane::AfterWorkerNotStarted(false), (DelayedCommand{"Startup_SendMail", 10000, "Startup_SendMail"}));
}

TEST(RunSchedule, TheScheduledCloseComesAfterTheLastPossibleMailAttempt)
{
    // A retry armed just inside the budget must still fire before the close.
    EXPECT_GT(uint32_t(korvane::kScheduledCloseMs), korvane::kScheduledMailBudgetMs + korvane::kMailRetryMs);
}

TEST(RunSchedule, AMailAttemptEndsBeforeTheScheduledClose)
{
    const struct {
        uint32_t start, now, limit;
    } cases[] = {
        {1000, 1000, 325000}, {1000, 301000, 25000},                        // the last attempt the budget allows
        {1000, 325000, 1000}, {1000, 326000, 1},                            // too late for anything: as short as can be
        {1000, 400000, 1},    {0xFFFFF000u, 0x00040000u, 325000 - 266240},  // tick count wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::MailAttemptLimitMs(c.start, c.now), c.limit) << c.start << " -> " << c.now;
}
