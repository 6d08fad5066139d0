/*
 * Checks CDeadline's remaining time against a table of start, budget and current tick values,
 * including a start just below the 32-bit wrap and a zero budget.
 */
#include "meltic/exchange/Deadline.h"

#include <gtest/gtest.h>

using meltic::CDeadline;

TEST(Deadline, RemainingTimeCountsDownToZeroAcrossTheTickWrap)
{
    // Worked case: start 0xFFFFFF00 with budget 0x200 runs out at 0x100 after the wrap; at 0x50
    // the elapsed time is 0x100 + 0x50 = 0x150, leaving 0xB0.
    const struct {
        std::uint32_t start, budget, now, remaining;
    } cases[] = {
        {1000, 500, 1000, 500},
        {1000, 500, 1200, 300},
        {1000, 500, 1499, 1},
        {1000, 500, 1500, 0},
        {1000, 500, 90000, 0},
        {0xFFFFFF00u, 0x200, 0xFFFFFFFFu, 0x101},  // just before the wrap
        {0xFFFFFF00u, 0x200, 0x00000050u, 0xB0},   // after it
        {0xFFFFFF00u, 0x200, 0x00000100u, 0},
        {0, 0, 0, 0},  // no time at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDeadline(c.start, c.budget).RemainingMs(c.now), c.remaining)
            << c.start << " + " << c.budget << " at " << c.now;
}
