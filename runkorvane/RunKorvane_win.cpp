// Starts Korvane.exe from this program's folder, without arguments, and ends.
// The manifest asks for administrator rights, which the started program inherits.
#include <windows.h>

#include "runkorvane/LaunchProcess_win.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char modulePath[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;  // a cut path would name the wrong folder
    // Korvane's command line is its path alone, so it starts an interactive run
    // whatever this program was given. A failed start ends silently.
    LaunchProcess(KorvaneCommandLine(std::string(modulePath, length)), SW_SHOW, false, nullptr, nullptr);
    return 0;
}
