/*
 * Windows versions of the folder queries: application data is the shell's CSIDL_APPDATA folder
 * plus an optional sub-folder, the program folder comes from programfolder, and the temporary and
 * system folders are trimmed of trailing separators and come back empty when the call fails. The
 * sub-folder is shared state guarded by g_appDataLock, written by SetAppDataSubPath and read by
 * each GetAppDataPath.
 */
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "common/win/ProgramFolder.h"

namespace {

// The application-data sub-folder set once at start-up.
std::mutex g_appDataLock;
std::string g_appDataSubPath;

std::string WithoutTrailingBackslash(std::string path)
{
    // Stops at one character, so a lone "\" survives.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

// Creates every missing folder of the path.
void CreateFolderTree(const std::string& path)
{
    // Starting at 3 skips a drive root such as "C:\": for "C:\A\B" it creates "C:\A", then
    // "C:\A\B", and ignores failures for folders that already exist.
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/')
            ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
}

}  // namespace

void CUtilityLib::SetAppDataSubPath(const std::string& subPath)
{
    std::string trimmed = subPath;
    // Leading separators are removed so the join in GetAppDataPath yields a single backslash:
    // "\Vendor\App\" becomes "Vendor\App".
    while (!trimmed.empty() && (trimmed.front() == '\\' || trimmed.front() == '/'))
        trimmed.erase(0, 1);
    std::lock_guard<std::mutex> lock(g_appDataLock);
    g_appDataSubPath = WithoutTrailingBackslash(trimmed);
}

std::string CUtilityLib::GetAppDataPath(int bCreate)
{
    char buffer[MAX_PATH] = {0};
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return std::string();
    std::string path = WithoutTrailingBackslash(buffer);
    {
        std::lock_guard<std::mutex> lock(g_appDataLock);
        if (!g_appDataSubPath.empty())
            path += "\\" + g_appDataSubPath;
    }
    if (bCreate)
        CreateFolderTree(path);
    return path;
}

std::string CUtilityLib::GetAppPath()
{
    return programfolder::Path();
}

std::string CUtilityLib::GetTempDirectory()
{
    char buffer[MAX_PATH + 1] = {0};
    const DWORD n = ::GetTempPathA(sizeof(buffer), buffer);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so
    // either case gives an empty string.
    if (n == 0 || n >= sizeof(buffer))
        return std::string();
    return WithoutTrailingBackslash(std::string(buffer, n));
}

std::string CUtilityLib::GetSystemDirectoryA()
{
    char buffer[MAX_PATH] = {0};
    // GetSystemDirectoryA likewise returns 0 on failure and the required size when the path does
    // not fit.
    const UINT n = ::GetSystemDirectoryA(buffer, sizeof(buffer));
    if (n == 0 || n >= sizeof(buffer))
        return std::string();
    return WithoutTrailingBackslash(std::string(buffer, n));
}
