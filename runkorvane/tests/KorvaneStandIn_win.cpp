// Stand-in for Korvane.exe in the launcher's tests: writes its command line and
// process ID to ran.txt beside itself, then stays until the test sets the event
// "KorvaneStandInRelease" (at most 20 s), so the test can see that the launcher
// did not wait for it.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder = folder.substr(0, folder.find_last_of('\\'));

    const std::string record = std::string(GetCommandLineA()) + "\n" + std::to_string(GetCurrentProcessId()) + "\n";
    const std::string partial = folder + "\\ran.tmp";
    HANDLE file =
        CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExA(partial.c_str(), (folder + "\\ran.txt").c_str(), MOVEFILE_REPLACE_EXISTING);

    if (HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, "KorvaneStandInRelease")) {
        WaitForSingleObject(release, 20000);
        CloseHandle(release);
    }
    return 0;
}
