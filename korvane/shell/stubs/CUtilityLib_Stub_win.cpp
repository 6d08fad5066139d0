// Stand-ins for utility operations other branches implement.
#include "CUtilityLib.h"
#include <windows.h>
#include <shlobj.h>
#include <fstream>
#include <sstream>

// Subfolder name that GetAppDataPath appends; it stays empty until SetAppDataSubPath sets it.
static std::string g_sub;
#ifdef KORVANE_STUB_SetAppDataSubPath
// Each definition in this file is compiled only when its KORVANE_STUB_ macro is defined, so the
// build chooses which of them exist.
void CUtilityLib::SetAppDataSubPath(const std::string& s) { g_sub = s; }
#endif
#ifdef KORVANE_STUB_GetAppDataPath
std::string CUtilityLib::GetAppDataPath(int bCreate)
{
    char buf[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, buf);
    std::string p = std::string(buf) + "\\" + g_sub;
    // Only the last folder level is created; CreateDirectoryA makes no intermediate folders, and
    // when the folder already exists the call fails without notice.
    if (bCreate) CreateDirectoryA(p.c_str(), nullptr);
    return p;
}
#endif
#ifdef KORVANE_STUB_GetAppPath
std::string CUtilityLib::GetAppPath()
{
    char buf[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // Reduces the executable's full path to its folder, with no trailing separator.
    return GetParentFolder(buf);
}
#endif
#ifdef KORVANE_STUB_GetTempDirectory
std::string CUtilityLib::GetTempDirectory()
{
    char buf[MAX_PATH] = {};
    // GetTempPathA ends its result with a backslash; the loop strips it, so callers append "\name"
    // themselves, as CReportBuilder::GetPagePath does.
    GetTempPathA(MAX_PATH, buf);
    std::string s = buf;
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}
#endif
#ifdef KORVANE_STUB_GetSystemDirectoryA
std::string CUtilityLib::GetSystemDirectoryA()
{
    char buf[MAX_PATH] = {};
    ::GetSystemDirectoryA(buf, MAX_PATH);
    return buf;
}
#endif
#ifdef KORVANE_STUB_GetPrivateProfileStringA
std::string CUtilityLib::GetPrivateProfileStringA(const std::string& s, const std::string& k, const std::string& f)
{
    char buf[4096] = {};
    ::GetPrivateProfileStringA(s.c_str(), k.c_str(), "", buf, sizeof buf, f.c_str());
    return buf;
}
#endif
#ifdef KORVANE_STUB_GetPrivateProfileIntA
int CUtilityLib::GetPrivateProfileIntA(const std::string& s, const std::string& k, int d, const std::string& f)
{
    return ::GetPrivateProfileIntA(s.c_str(), k.c_str(), d, f.c_str());
}
#endif
#ifdef KORVANE_STUB_WritePrivateProfileStringA
int CUtilityLib::WritePrivateProfileStringA(const std::string& s, const std::string& k, const std::string& v,
                                            const std::string& f)
{
    return ::WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), f.c_str()) ? 1 : 0;
}
#endif
#ifdef KORVANE_STUB_WritePrivateProfileInt
int CUtilityLib::WritePrivateProfileInt(const std::string& s, const std::string& k, int v, const std::string& f)
{
    // Stores the number as decimal text; for example, -5 is stored as "-5".
    return WritePrivateProfileStringA(s, k, std::to_string(v), f);
}
#endif
#ifdef KORVANE_STUB_DeletePrivateProfile
int CUtilityLib::DeletePrivateProfile(const std::string& s, const std::string& k, const std::string& f)
{
    // Passing a null value makes the API delete the key from the section.
    return ::WritePrivateProfileStringA(s.c_str(), k.c_str(), nullptr, f.c_str()) ? 1 : 0;
}
#endif
#ifdef KORVANE_STUB_SplitStringByToken
int CUtilityLib::SplitStringByToken(const std::string& text, const std::string& sep, std::vector<std::string>& out,
                                    int, int)
{
    // Every separator yields a field, so empty fields stay: "a,,b" split on "," gives "a", "", "b"
    // and returns 3, and empty text gives one empty field. The last two arguments are ignored.
    out.clear();
    size_t pos = 0;
    for (;;) {
        size_t n = text.find(sep, pos);
        out.push_back(text.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
        if (n == std::string::npos) break;
        pos = n + sep.size();
    }
    return int(out.size());
}
#endif
#ifdef KORVANE_STUB_GetString
// The second argument is ignored; the number comes out as plain decimal with no grouping.
std::string CUtilityLib::GetString(int64_t n, int) { return std::to_string(n); }
#endif
#ifdef KORVANE_STUB_URL32Encoding
// Both this and URL32Decoding return their input unchanged.
std::string CUtilityLib::URL32Encoding(const std::string& p) { return p; }
#endif
#ifdef KORVANE_STUB_URL32Decoding
std::string CUtilityLib::URL32Decoding(const std::string& p) { return p; }
#endif
#ifdef KORVANE_STUB_LoadFileData
std::string CUtilityLib::LoadFileData(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
#endif
#ifdef KORVANE_STUB_SaveFileData
int CUtilityLib::SaveFileData(const std::string& d, const std::string& path, int)
{
    // Truncates any existing file and returns 1 only when the stream is still good after writing;
    // the third argument is ignored.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << d;
    return f.good() ? 1 : 0;
}
#endif
#ifdef KORVANE_STUB_GetComputerNameA
std::string CUtilityLib::GetComputerNameA()
{
    char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size counts characters including the terminator, as the API expects.
    DWORD n = sizeof buf;
    ::GetComputerNameA(buf, &n);
    return buf;
}
#endif
#ifdef KORVANE_STUB_CreateProcessA
int CUtilityLib::CreateProcessA(const std::string& cmd, int nShow, int bWait, unsigned long* pExit,
                                const char* outputFile)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(nShow);
    HANDLE hOut = INVALID_HANDLE_VALUE;
    if (outputFile) {
        // The output handle is inheritable, and handle inheritance is turned on only when an
        // output file is given, so the child writes stdout and stderr into that file.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        hOut = CreateFileA(outputFile, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = hOut;
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into its command-line buffer, so it gets a modifiable copy.
    std::string c = cmd;
    BOOL ok = ::CreateProcessA(nullptr, &c[0], nullptr, nullptr, outputFile != nullptr, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi);
    // The parent's copy can be closed right away, because the child holds its own inherited
    // handle.
    if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
    if (!ok) return 0;
    if (bWait) WaitForSingleObject(pi.hProcess, INFINITE);
    // Without waiting, the exit code reads STILL_ACTIVE while the child is still running.
    if (pExit) GetExitCodeProcess(pi.hProcess, pExit);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}
#endif
#ifdef KORVANE_STUB_GetTopWindow
HWND__* CUtilityLib::GetTopWindow(HWND__* h)
{
    HWND p;
    while ((p = GetParent(h)) != nullptr) h = p;
    return h;
}
#endif
#ifdef KORVANE_STUB_EnableChildWindow
void CUtilityLib::EnableChildWindow(HWND__* parent, int bEnable, const int* ids, int n)
{
    // Visits only direct children; any control whose ID is in ids keeps its current state.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(c);
        bool keep = false;
        for (int i = 0; i < n; ++i) if (ids[i] == id) keep = true;
        if (!keep) EnableWindow(c, bEnable);
    }
}
#endif
