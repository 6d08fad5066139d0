/*
 * Starts a command line for the launcher. LaunchProcess fills in the start-up information,
 * optionally points all three standard handles at one file, starts the process detached and, when
 * asked, waits for it and reads its exit code. KorvaneCommandLine gives the quoted path of
 * Korvane.exe beside the launcher.
 */
#include "runkorvane/LaunchProcess_win.h"

#include <windows.h>

#include <vector>

#include "common/win/ProgramFolder.h"
#include "common/win/UniqueAny.h"

int LaunchProcess(const std::string& commandLine, int nShow, bool bWait, unsigned long* pExitCode,
                  const char* outputFile)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.wShowWindow = static_cast<WORD>(nShow);

    common::UniqueFile output;
    if (outputFile) {
        // The handle must be inheritable, and CreateProcessA below passes inheritable handles on,
        // for the child to write to the file.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        output.reset(
            ::CreateFileA(outputFile, GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output)
            return 0;
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = output.get();
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
    }

    // CreateProcess may write into the command line buffer.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                          &info))
        return 0;
    // The owners close both handles on every return. Closing them does not end the child, so the
    // no-wait path leaves it running.
    common::UniqueHandle process(info.hProcess);
    common::UniqueHandle thread(info.hThread);
    if (!bWait)
        return 1;

    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 0;
    const BOOL gotCode = ::GetExitCodeProcess(process.get(), &exitCode);
    if (pExitCode)
        *pExitCode = exitCode;
    return gotCode ? 1 : 0;
}

std::string KorvaneCommandLine(const std::string& launcherPath)
{
    return "\"" + programfolder::InFolder(programfolder::FolderOf(launcherPath), programfolder::kKorvane) + "\"";
}
