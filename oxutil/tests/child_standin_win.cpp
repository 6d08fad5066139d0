// A child process for the tests of waiting with a deadline. It appends its process
// ID to "hung.pids" beside itself, so a test can tell whether it was ended, then:
//   child_standin wait <command line>   runs the command line through
//                                       CUtilityLib::CreateProcessA and waits for it
//                                       (10 minutes at most);
//   child_standin [anything else]       hangs until it is ended.
// Installed under another name (Meltic.exe), it is a child that never answers.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/win/ProgramFolder.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

void RecordPid()
{
    if (FILE* file = std::fopen((programfolder::Path() + "\\hung.pids").c_str(), "ab")) {
        std::fprintf(file, "%lu\n", GetCurrentProcessId());
        std::fclose(file);
    }
}

// The text after the first argument word "wait", or null when that is not the word.
const char* WaitedCommand(const char* commandLine)
{
    const char* p = commandLine;
    if (*p == '"') {
        p = std::strchr(p + 1, '"');
        p = p ? p + 1 : commandLine + std::strlen(commandLine);
    } else {
        while (*p && *p != ' ')
            ++p;
    }
    while (*p == ' ')
        ++p;
    if (std::strncmp(p, "wait ", 5) != 0)
        return nullptr;
    return p + 5;
}

}  // namespace

int main()
{
    RecordPid();
    if (const char* command = WaitedCommand(GetCommandLineA()))
        return CUtilityLib::CreateProcessA(command, SW_HIDE, 1, nullptr, nullptr, 600000) ? 0 : 2;
    Sleep(INFINITE);
    return 0;
}
