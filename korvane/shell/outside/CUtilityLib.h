// The utility operations Korvane calls: folders, profile files, text and number
// formatting, files, system facts, processes and shared memory, windows.
//
// All texts are byte strings in the system's ANSI code page (949 on Korean systems).
// Operations report success as 1 and failure as 0; missing things read as empty.
// Each group is implemented in its own source file (CUtilityLib_<Group>.cpp);
// the groups that need the operating system are declared for Windows builds only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
struct HWND__;
struct HKEY__;
#endif

class CUtilityLib {
public:
    // ---- Folders (no trailing backslash) ---------------------------------------
    // The sub-folder of the user's application-data folder that GetAppDataPath names.
    static void SetAppDataSubPath(const std::string& subPath);
    // The application-data folder followed by the sub-folder; created when bCreate.
    static std::string GetAppDataPath(int bCreate);
    // The folder of the running program.
    static std::string GetAppPath();
    // The path without its last component ("C:\a\b" gives "C:\a").
    static std::string GetParentFolder(const std::string& path);
    static std::string GetTempDirectory();
    static std::string GetSystemDirectoryA();

    // ---- Profile (INI) files ----------------------------------------------------
    // Section and key names compare without regard to case, as Windows does.
    // The key's value, or empty text when the key or the file is missing.
    static std::string GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                const std::string& file);
    // The key's value as an integer; nDefault when the key or the file is
    // missing or the value is empty.
    static int GetPrivateProfileIntA(const std::string& section, const std::string& key, int nDefault,
                                     const std::string& file);
    // Every line of the section, whole (untrimmed) and in file order; 0 when the
    // section or the file is missing.
    static int GetPrivateProfileSectionA(const std::string& section, std::vector<std::string>& lines,
                                         const std::string& file);
    // The same lines split at their first "=" into keys and values (a line without
    // "=" gives the whole line as key and an empty value).
    static int GetPrivateProfileSectionA(const std::string& section, std::vector<std::string>& keys,
                                         std::vector<std::string>& values, const std::string& file);
    // Store the value, creating the file and the section when needed. Only the key's
    // line changes (a new key goes to the end of its section); the file is replaced
    // whole, never left half written. Names or values with line breaks, keys with
    // "=" or a leading "[", and section names with "]" are refused (0).
    static int WritePrivateProfileStringA(const std::string& section, const std::string& key, const std::string& value,
                                          const std::string& file);
    static int WritePrivateProfileInt(const std::string& section, const std::string& key, int value,
                                      const std::string& file);
    // Remove every line of the key in the section; 1 also when it was not there.
    static int DeletePrivateProfile(const std::string& section, const std::string& key, const std::string& file);

    // ---- Text and numbers ---------------------------------------------------------
    // Splits text at every occurrence of the separator into result (which is cleared
    // first). bTrim: trim blanks and tabs around each piece. bSkipEmpty: drop empty
    // pieces. An empty text gives no pieces; an empty separator gives the whole text.
    // Returns the number of pieces.
    static int SplitStringByToken(const std::string& text, const std::string& separator,
                                  std::vector<std::string>& result, int bTrim, int bSkipEmpty);
    // The number as decimal text; nWidth > 0 pads with leading zeros to that width.
    static std::string GetString(int64_t number, int nWidth);
    // The unsigned 64-bit number the text denotes: optional leading blanks, then
    // decimal digits up to the first other character; 0 for a text without digits
    // (a sign is no digit), UINT64_MAX for a number beyond it.
    static uint64_t ToDWORD64(const std::string& text);
    // "1,234,567"; negative numbers keep their sign ("-1,234").
    static std::string ConvertCommaValue64(int64_t number);
    // A readable size. Below 1024 bytes: "0 bytes", "1 byte", "1,023 bytes". Above,
    // in the largest of KB, MB, GB, TB (powers of 1024) that keeps the number at 1 or
    // more, with three significant digits rounded half up: "1.50 KB", "10.5 MB",
    // "999 GB", "1,000 KB"; a number that rounds to 1024 moves to the next unit
    // ("1.00 MB"), and beyond 1023 TB whole terabytes are shown ("2,048 TB").
    // Negative sizes keep their sign ("-1.50 KB"). nFlag 0 leaves out the blank and
    // writes bytes as "B" ("1.50KB", "512B").
    static std::string ConvertFileSize64ToString(int64_t size, int nFlag);

    // ---- Files ----------------------------------------------------------------------
    // The whole file as bytes; empty when missing.
    static std::string LoadFileData(const std::string& path);
    // Writes data to the file, replacing it (or appending when bAppend). A replaced
    // file is written beside and then moved into place, so readers never see half.
    static int SaveFileData(const std::string& data, const std::string& path, int bAppend);
    // The file's size in bytes; 0 when missing.
    static uint64_t GetFileSizeEx(const std::string& path);

#ifdef _WIN32
    // ---- Secrets in profile files ------------------------------------------------
    // Reversible, INI-safe protection of a secret such as the SMTP password:
    // machine-scope data protection written as base-32 text. Empty stays empty;
    // a text that does not decode gives the empty text.
    static std::string URL32Encoding(const std::string& plain);
    static std::string URL32Decoding(const std::string& encoded);

    // ---- System facts -------------------------------------------------------------
    static std::string GetComputerNameA();
    // The local IPv4 addresses as texts, appended to the list.
    static int GetLocalAllIP(std::vector<std::string>& addresses);
    // speed "<n> MHz", vendor and model name, number of logical processors.
    static int GetCPUInfo(std::string& speed, std::string& vendor, std::string& number);
    static std::string GetVideoCardInfo();
    // version ("10.0.19045" style) and product name ("Windows 10 Pro" style).
    static int GetOSVersion(std::string& version, std::string& name);
    // The entries of a REG_MULTI_SZ value, appended to the list.
    static int ReadRegistryMultiString(HKEY__* root, const std::string& keyPath, const std::string& valueName,
                                       std::vector<std::string>& entries);

    // ---- Processes and shared memory -----------------------------------------------
    // Starts the command line with the show state; with bWait returns only after the
    // process has ended (storing its exit code when pExitCode is given). outputFile,
    // when not null, receives the process's standard output and error.
    // A waited-for process has nTimeoutMs to end: one that overruns is ended with
    // everything it started, the overrun goes to the debugger output, and the call
    // returns 0. It never outlives this process either: where the system allows, it
    // runs in a job that ends with this process.
    static constexpr unsigned long kProcessTimeoutMs = 120000;
    static int CreateProcessA(const std::string& commandLine, int nShow, int bWait, unsigned long* pExitCode,
                              const char* outputFile, unsigned long nTimeoutMs = kProcessTimeoutMs);
    // A new named shared-memory block mapped read/write; null on failure.
    static void* CreateSharedMemory(const std::string& name, unsigned long size);
    // Unmaps and closes the block created under that name.
    static void CloseSharedMemory(const std::string& name);

    // ---- Windows ----------------------------------------------------------------------
    // The top-level window at the root of the window's parent and owner chain (the
    // window itself when it has neither); null for null or a window that is gone.
    static HWND__* GetTopWindow(HWND__* hWnd);
    // Enables (bEnable) or disables every direct child window of hParent except the
    // ones whose control IDs fill the twelve ID slots; those keep their state. -2
    // marks an unused slot. Returns the number of children changed.
    static int EnableChildWindow(HWND__* hParent, int bEnable, int nID1 = -2, int nID2 = -2, int nID3 = -2,
                                 int nID4 = -2, int nID5 = -2, int nID6 = -2, int nID7 = -2, int nID8 = -2,
                                 int nID9 = -2, int nID10 = -2, int nID11 = -2, int nID12 = -2);
#endif
};
