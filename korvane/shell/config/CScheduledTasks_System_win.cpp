#include "korvane/shell/config/CScheduledTasks.h"

#include <windows.h>

#include "korvane/shell/outside/CUtilityLib.h"
#include "common/win/ProgramFolder.h"

namespace {

std::string RunningProgramPath()
{
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

}  // namespace

CScheduledTasks CScheduledTasks::ForThisProgram()
{
    Environment environment;
    environment.strSystemFolder = CUtilityLib::GetSystemDirectoryA();
    environment.strComputerName = CUtilityLib::GetComputerNameA();
    environment.strProgramPath = RunningProgramPath();
    environment.strQueryOutputPath =
        CKorvaneFiles::InFolder(CUtilityLib::GetAppDataPath(1), CKorvaneFiles::kQueryFile);
    return CScheduledTasks(std::move(environment), ProcessRunner());
}
