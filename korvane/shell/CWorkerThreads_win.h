// The worker threads of the program. Each runs one job and ends; the program
// waits a short while for the ones still running when its main dialog ends and
// then ends without them, so no worker can keep the process alive.
#pragma once
#include <functional>

class CWorkerThreads {
public:
    // Starts the job on a new thread; false when no thread could be started (out
    // of memory, for one), and then nothing of the job runs. beforeRun, if given, is
    // called once the thread exists and before the job can begin, so whatever the
    // job's end undoes is in place first.
    static bool Start(std::function<void()> job, const std::function<void()>& beforeRun = {});
    // True when every started worker has ended within the time.
    static bool WaitAll(unsigned long timeoutMs);
};
