// Starts Korvane.exe from this program's folder, without arguments, and ends.
// The manifest asks for administrator rights, which the started program inherits.
#include <windows.h>

#include "common/win/ProgramFolder.h"
#include "runkorvane/LaunchProcess_win.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string modulePath = programfolder::ModuleFilePath();
    if (modulePath.empty())
        return 0;  // a cut path would name the wrong folder
    // Korvane's command line is its path alone, so it starts an interactive run
    // whatever this program was given. A failed start ends silently.
    LaunchProcess(KorvaneCommandLine(modulePath), SW_SHOW, false, nullptr, nullptr);
    return 0;
}
