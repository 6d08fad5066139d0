// Work that must not hold the program longer than a time limit, even when it
// is stuck in a call that cannot be given a time-out of its own.
#pragma once

#include <cstdint>
#include <functional>

// Runs the work on a thread of its own and waits for it at most timeLimitMs.
// True when the work ended in time. False when it did not: its thread is left
// running, so the work must own everything it touches (capture shared state
// by value), and the caller is expected to end the process. When no thread can
// be started, the work runs on the calling thread.
bool RunWithTimeLimit(std::function<void()> work, std::uint32_t timeLimitMs);
