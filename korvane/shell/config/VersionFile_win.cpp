/*
 * Reads the Version key of the Application section, with N/A when the file or the key is missing.
 */
#include "korvane/shell/config/VersionFile_win.h"

#include <windows.h>

std::string CVersionFile::Read(const std::string& versionCfgPath)
{
    char version[260] = {};
    ::GetPrivateProfileStringA(kSection, kKey, kUnknown, version, sizeof(version), versionCfgPath.c_str());
    return version;
}
