// A time limit on the system's millisecond tick count, which wraps to 0 after
// 49.7 days: the time spent is always taken as the unsigned difference from
// the start, so a wrap in between changes nothing.
#pragma once

#include <cstdint>

namespace meltic {

class CDeadline {
public:
    CDeadline(std::uint32_t startTick, std::uint32_t budgetMs) : m_startTick(startTick), m_budgetMs(budgetMs) {}

    // Milliseconds left at nowTick; 0 once the budget is spent.
    std::uint32_t RemainingMs(std::uint32_t nowTick) const
    {
        const std::uint32_t spent = nowTick - m_startTick;
        return spent >= m_budgetMs ? 0 : m_budgetMs - spent;
    }

    std::uint32_t BudgetMs() const { return m_budgetMs; }

private:
    std::uint32_t m_startTick;
    std::uint32_t m_budgetMs;
};

}  // namespace meltic
