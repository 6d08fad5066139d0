// Registers, removes and detects Korvane's scheduled tasks by running schtasks.exe
// and waiting for each run. Registering always removes the task first, so a new
// interval or start time replaces the old task. Detection lists the tasks into
// the query file, reads it and deletes it.
#pragma once

#include <functional>
#include <string>

class CScheduledTasks {
public:
    // Runs a command line to its end; outputFile (null for none) receives its output.
    // Returns 1 when the process ran, with its exit code stored; 0 when it could not start.
    using Runner = std::function<int(const std::string& commandLine, const char* outputFile, unsigned long& exitCode)>;

    struct Environment {
        std::string strSystemFolder;  // holds schtasks.exe
        std::string strComputerName;
        std::string strProgramPath;      // the program the tasks start
        std::string strQueryOutputPath;  // where the task list is written and read back
    };

    CScheduledTasks(Environment environment, Runner runner);

#ifdef _WIN32
    // The real schtasks.exe of the system folder for the running program, the
    // listing in the application-data folder's Query.txt.
    static CScheduledTasks ForThisProgram();
    // Runs through CUtilityLib::CreateProcessA: hidden window, waiting for the end,
    // at most kToolTimeoutMs; a run that overruns is ended and counts as not run.
    static Runner ProcessRunner();
    static constexpr unsigned long kToolTimeoutMs = 30000;
#endif

    // 1 when the task was created (schtasks ran and reported success), else 0.
    int RegisterStartupTask();
    // 1 when schtasks ran; deleting a task that is not there is harmless.
    int RemoveStartupTask();
    int IsStartupTaskRegistered();

    // nIntervalMinutes: the selected interval; 0 means no selection and does nothing
    // (returns 0). Hour and minute give the daily start time.
    int RegisterRepeatTask(unsigned nIntervalMinutes, int nBeginHour, int nBeginMinute);
    int RemoveRepeatTask();
    int IsRepeatTaskRegistered();

private:
    int RemoveTask(const char* taskName);
    int RunCreate(const std::string& commandLine);
    int IsTaskListed(const char* taskName);

    Environment m_env;
    Runner m_runner;
};
