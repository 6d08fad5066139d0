// The timed decisions of a run: which delayed commands the main dialog arms and
// when a scheduled run gives up on mail. Kept free of windows so the rules can be
// checked on their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Delays of the run, in milliseconds.
constexpr int kInteractiveFirstRefreshMs = 100;
constexpr int kScheduledFirstRefreshMs = 5000;
constexpr int kScheduledCloseMs = 330000;
constexpr uint32_t kScheduledMailBudgetMs = 300000;
constexpr int kMailRetryMs = 10000;
constexpr int kMailAfterBuildMs = 1000;
constexpr int kCloseAfterMailMs = 1000;
constexpr int kCloseOverBudgetMs = 100;
// A mail attempt of a scheduled run gives up this long before the run closes,
// so that it ends by itself rather than being cut off.
constexpr uint32_t kMailEndsBeforeCloseMs = 5000;

// A command the dialog sends to itself after a delay. An empty timer name means
// the command cannot be replaced by a later one.
struct DelayedCommand {
    std::string command;
    int delayMs;
    std::string timerName;
    bool operator==(const DelayedCommand& o) const
    {
        return command == o.command && delayMs == o.delayMs && timerName == o.timerName;
    }
};

// The command-line tail selects the scheduled run only when it is exactly
// "startup", case ignored.
bool IsScheduledRunTail(const std::string& tail);

// What the main dialog arms while it initialises.
std::vector<DelayedCommand> InitialCommands(bool scheduledRun);

// True when a mail attempt at nowTick would exceed the budget of a scheduled run
// that began at startTick; tick counts wrap, so the difference is unsigned.
bool IsMailBudgetSpent(uint32_t startTick, uint32_t nowTick);

// What a scheduled run does after a mail attempt.
DelayedCommand AfterMailAttempt(bool succeeded);

// How long a mail attempt that starts at nowTick may take in a scheduled run
// that began at startTick; at least 1 ms.
uint32_t MailAttemptLimitMs(uint32_t startTick, uint32_t nowTick);

}  // namespace korvane
