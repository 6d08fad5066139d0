/*
 * Turns the run mode and tick counts into the delayed commands and time limits the main dialog
 * acts on.
 */
#include "korvane/shell/RunSchedule.h"

#include "korvane/shell/BusNames.h"

namespace korvane {

bool IsScheduledRunTail(const std::string& tail)
{
    static const char kWord[] = "startup";
    // sizeof counts the terminator, so the length must be 7; "startup " with a trailing space
    // fails here.
    if (tail.size() != sizeof kWord - 1)
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kWord[i])
            return false;
    }
    return true;
}

std::vector<DelayedCommand> CommandsArmedFirst(bool scheduledRun)
{
    if (!scheduledRun)
        return {};
    return {{busnames::kDestroyWindow, kScheduledCloseMs, ""}};
}

std::vector<DelayedCommand> CommandsArmedLast(bool scheduledRun)
{
    return {{busnames::kInitRefresh, scheduledRun ? kScheduledFirstRefreshMs : kInteractiveFirstRefreshMs,
             busnames::kInitRefresh}};
}

bool IsMailBudgetSpent(uint32_t startTick, uint32_t nowTick)
{
    // Unsigned subtraction survives a wrap: start 0xFFFFF000 and now 0x1000 give 8192 ms elapsed.
    return uint32_t(nowTick - startTick) > kScheduledMailBudgetMs;
}

DelayedCommand AfterMailAttempt(bool succeeded)
{
    if (succeeded)
        return {busnames::kDestroyWindow, kCloseAfterMailMs, ""};
    return {busnames::kStartupSendMail, kMailRetryMs, busnames::kStartupSendMail};
}

uint32_t MailAttemptLimitMs(uint32_t startTick, uint32_t nowTick)
{
    const uint32_t elapsed = nowTick - startTick;
    const uint32_t end = uint32_t(kScheduledCloseMs) - kMailEndsBeforeCloseMs;
    // With end 325000 ms: 300000 elapsed leaves 25000; 324999 or more gives 1, never zero.
    return elapsed + 1 >= end ? 1 : end - elapsed;
}

DelayedCommand AfterWorkerNotStarted(bool refresh)
{
    // A refresh that could not start closes the run after 100 ms; a mail retries after 10000 ms.
    if (refresh)
        return {busnames::kDestroyWindow, kCloseOverBudgetMs, ""};
    return AfterMailAttempt(false);
}

}  // namespace korvane
