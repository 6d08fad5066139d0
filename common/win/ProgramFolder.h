// The program folder and the names of the files in and around it: one place for
// what Korvane, RunKorvane and the service window look for beside themselves.
// A path is always a folder, one backslash and the file name; folders carry no
// trailing backslash.
#pragma once

// The names and path joining are portable (the installer's tests build them
// natively); the module lookups need Windows.
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

namespace programfolder {

// The four programs of the program folder.
constexpr char kKorvane[] = "Korvane.exe";
constexpr char kOxRuvo[] = "OxRUVO.dll";
constexpr char kMeltic[] = "Meltic.exe";
constexpr char kRunKorvane[] = "RunKorvane.exe";
// Installed beside them, and the settings the program writes there.
constexpr char kFrameTemplate[] = "form_frame.cfg";
constexpr char kTypeTemplate[] = "form_type.cfg";
constexpr char kVersionFile[] = "Version.cfg";
constexpr char kConfigFile[] = "Config.ini";
// Elsewhere: the task listing in the application-data folder, the report page in
// the temporary folder.
constexpr char kTaskListing[] = "Query.txt";
constexpr char kReportPage[] = "info.htm";

inline std::string InFolder(const std::string& strFolder, const char* pszFileName)
{
    return strFolder + "\\" + pszFileName;
}

// The path without its last component ("C:\a\b.exe" gives "C:\a").
inline std::string FolderOf(const std::string& strPath)
{
    const std::string::size_type slash = strPath.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : strPath.substr(0, slash);
}

#ifdef _WIN32
// The full path of the module's file (null: the running program); empty when the
// system cannot say or the path does not fit, since a cut path would name
// another folder.
inline std::string ModuleFilePath(HMODULE hModule = nullptr)
{
    char szPath[MAX_PATH * 2] = {};
    const DWORD length = ::GetModuleFileNameA(hModule, szPath, sizeof(szPath));
    return length > 0 && length < sizeof(szPath) ? std::string(szPath, length) : std::string();
}

// The folder of the running program; empty when it is not known.
inline std::string Path()
{
    return FolderOf(ModuleFilePath());
}

// A file of the program folder; empty when the folder is not known.
inline std::string File(const char* pszFileName)
{
    const std::string strFolder = Path();
    return strFolder.empty() ? std::string() : InFolder(strFolder, pszFileName);
}

#endif  // _WIN32

}  // namespace programfolder
