/*
 * Splits a path into its parent folder and, on builds other than Windows, finds the
 * application-data, program, temporary and system folders from environment variables and /proc.
 * SetAppDataSubPath stores a sub-folder in g_appDataSubPath that each later GetAppDataPath
 * appends, so it takes effect only for calls made after it.
 */
#include "korvane/shell/outside/CUtilityLib.h"

std::string CUtilityLib::GetParentFolder(const std::string& path)
{
    // Either separator counts: "a/b\c" gives "a/b", "/x" gives an empty string, and a path with no
    // separator also gives an empty string.
    const std::string::size_type slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

#ifndef _WIN32
// The portable build's stand-ins, so that code calling these folders also runs
// natively (tests and tools); the Windows ones live in CUtilityLib_Folders_win.cpp.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_appDataSubPath;

// An unset or empty variable gives the fallback; trailing slashes are stripped, but a lone "/" is
// kept.
std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    std::string path = value && *value ? value : fallback;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

void CUtilityLib::SetAppDataSubPath(const std::string& subPath)
{
    g_appDataSubPath = subPath;
    // Backslashes become slashes and trailing ones are removed, so "Vendor\App\" is stored as
    // "Vendor/App".
    for (char& ch : g_appDataSubPath) {
        if (ch == '\\')
            ch = '/';
    }
    while (!g_appDataSubPath.empty() && g_appDataSubPath.back() == '/')
        g_appDataSubPath.pop_back();
}

std::string CUtilityLib::GetAppDataPath(int bCreate)
{
    // XDG_CONFIG_HOME comes first, then $HOME/.config, and finally /tmp/.config.
    std::string path = EnvOr("XDG_CONFIG_HOME", "");
    if (path.empty())
        path = EnvOr("HOME", "/tmp") + "/.config";
    if (!g_appDataSubPath.empty())
        path += "/" + g_appDataSubPath;
    if (bCreate) {
        // Calls mkdir on each prefix ending before a slash and on the whole path, starting at 1 to
        // skip the root; failures such as an existing folder are ignored.
        for (std::size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/')
                ::mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
    return path;
}

std::string CUtilityLib::GetAppPath()
{
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the n bytes it reports.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? GetParentFolder(std::string(buffer, static_cast<std::size_t>(n))) : std::string();
}

std::string CUtilityLib::GetTempDirectory()
{
    return EnvOr("TMPDIR", "/tmp");
}

std::string CUtilityLib::GetSystemDirectoryA()
{
    return "/usr/bin";
}
#endif
