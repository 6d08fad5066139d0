/*
 * Supplies the runner that starts each schtasks command as a hidden real process through
 * CUtilityLib, waiting at most kToolTimeoutMs for it to end.
 */
#include "korvane/shell/config/CScheduledTasks.h"

#include "korvane/shell/outside/CUtilityLib.h"

namespace {

constexpr int kShowHidden = 0;  // SW_HIDE: the schtasks console never flashes up

}  // namespace

CScheduledTasks::Runner CScheduledTasks::ProcessRunner()
{
    return [](const std::string& commandLine, const char* outputFile, unsigned long& exitCode) {
        return CUtilityLib::CreateProcessA(commandLine, kShowHidden, 1, &exitCode, outputFile, kToolTimeoutMs);
    };
}
