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

// What the main dialog arms while it initialises. The first ones are armed before
// anything of the initialisation can block (the task list is read by running
// schtasks.exe), so that the close of a scheduled run is due whatever follows;
// the last ones when the initialisation is done.
std::vector<DelayedCommand> CommandsArmedFirst(bool scheduledRun);
std::vector<DelayedCommand> CommandsArmedLast(bool scheduledRun);

// True when a mail attempt at nowTick would exceed the budget of a scheduled run
// that began at startTick; tick counts wrap, so the difference is unsigned.
bool IsMailBudgetSpent(uint32_t startTick, uint32_t nowTick);

// What a scheduled run does after a mail attempt.
DelayedCommand AfterMailAttempt(bool succeeded);

// How long a mail attempt that starts at nowTick may take in a scheduled run
// that began at startTick; at least 1 ms.
uint32_t MailAttemptLimitMs(uint32_t startTick, uint32_t nowTick);

// What a scheduled run does when no worker thread could be started: without a
// report there is nothing to mail, so the run ends; a mail that could not start
// counts as a failed attempt.
DelayedCommand AfterWorkerNotStarted(bool refresh);

}  // namespace korvane
