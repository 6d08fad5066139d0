/*
 * Builds the scheduler for the running program from the system folder, the computer name and the
 * module path, with the listing file in the application-data folder and the process runner.
 */
#include "korvane/shell/config/CScheduledTasks.h"

#include <windows.h>

#include "common/win/ProgramFolder.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

}  // namespace

CScheduledTasks CScheduledTasks::ForThisProgram()
{
    Environment environment;
    environment.strSystemFolder = CUtilityLib::GetSystemDirectoryA();
    environment.strComputerName = CUtilityLib::GetComputerNameA();
    environment.strProgramPath = programfolder::ModuleFilePath();
    environment.strQueryOutputPath =
        programfolder::InFolder(CUtilityLib::GetAppDataPath(1), programfolder::kTaskListing);
    return CScheduledTasks(std::move(environment), ProcessRunner());
}
