// Runs the real Korvane.exe in a program folder of its own and drives its
// windows from outside, through window messages, as a user would.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/win/UniqueAny.h"

namespace driver {

// Polls until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD stepMs = 50);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

// One entry of Wine's DLL load order in the test prefix's registry, for every
// program (app null) or for the programs of that file name; what was there before
// comes back when this object goes.
class CWineDllOverride {
public:
    CWineDllOverride(const char* app, const char* dll, const char* order);
    ~CWineDllOverride();
    CWineDllOverride(const CWineDllOverride&) = delete;
    CWineDllOverride& operator=(const CWineDllOverride&) = delete;

private:
    std::string m_key, m_dll, m_previous;
    bool m_bHadPrevious = false;
};

// The schtasks.exe double in place of the tool in the system folder of the test
// Wine prefix, where the program looks for it (Wine runs the file there only when
// told to prefer it over its own). It starts with an empty task list; the tool
// that was there before comes back when this object goes.
class CTaskToolDouble {
public:
    CTaskToolDouble();
    ~CTaskToolDouble();
    CTaskToolDouble(const CTaskToolDouble&) = delete;
    CTaskToolDouble& operator=(const CTaskToolDouble&) = delete;

    const std::string& Folder() const { return m_system; }
    std::string LogPath() const { return m_system + "\\schtasks.log"; }
    // From now on every run of the double hangs until it is ended.
    void Hang() const;
    // A task that someone else registered.
    void AddTask(const std::string& name) const;

private:
    void Reset() const;
    std::string m_system, m_tool, m_original;
    CWineDllOverride m_preferFile{nullptr, "schtasks.exe", "native,builtin"};
};

// A program folder with Korvane.exe, its library, Meltic.exe, the default
// templates and Version.cfg, the schtasks.exe double in the system folder, and
// a temporary folder for the report. All under one folder that goes away with it.
class CProgramFolder {
public:
    // version: the Version.cfg to install, or null for none.
    explicit CProgramFolder(const char* version = "7.1.2");
    ~CProgramFolder();
    CProgramFolder(const CProgramFolder&) = delete;
    CProgramFolder& operator=(const CProgramFolder&) = delete;

    const std::string& Root() const { return m_root; }
    const std::string& Path() const { return m_program; }
    const std::string& SystemFolder() const { return m_tasks.Folder(); }
    const std::string& TempFolder() const { return m_temp; }
    const CTaskToolDouble& TaskTool() const { return m_tasks; }
    std::string ConfigPath() const { return m_program + "\\Config.ini"; }
    std::string ReportPath() const { return m_temp + "\\info.htm"; }
    std::string TaskLogPath() const { return m_tasks.LogPath(); }

    // Writes one key of the program-folder Config.ini.
    void SetConfig(const char* section, const char* key, const std::string& value) const;
    std::string Config() const { return ReadWholeFile(ConfigPath()); }
    // The schtasks.exe command lines run so far, one a line.
    std::vector<std::string> TaskCommands() const;
    // Replaces Meltic.exe with a child that never answers.
    void InstallHangingMeltic() const;
    // Keeps only the lines of form_type.cfg for which keep() holds.
    void FilterTypeFile(const std::function<bool(const std::string&)>& keep) const;

private:
    std::string m_root, m_program, m_temp;
    CTaskToolDouble m_tasks;
};

// The IDs recorded in a hung.pids file by the stand-ins that hang; true when
// every one of those processes has ended (waiting up to the time for each).
std::vector<DWORD> RecordedPids(const std::string& pidFile);
bool HaveEnded(const std::vector<DWORD>& pids, DWORD timeoutMs);
// Ends whichever of them still runs.
void EndProcesses(const std::vector<DWORD>& pids);

// One running Korvane.exe.
class CKorvane {
public:
    CKorvane(const CProgramFolder& folder, const std::string& arguments);
    ~CKorvane();  // ends the process if it still runs
    CKorvane(const CKorvane&) = delete;
    CKorvane& operator=(const CKorvane&) = delete;

    bool Started() const { return static_cast<bool>(m_process); }
    DWORD ProcessId() const { return m_pid; }
    bool HasEnded() const;
    bool WaitForEnd(DWORD timeoutMs) const;
    // The exit code once the process has ended.
    DWORD ExitCode() const;
    HANDLE Process() const { return m_process.get(); }

    // Visible top-level dialogs of the process.
    std::vector<HWND> Dialogs() const;
    // The main window (it holds the recipient edit), the wait box (its text
    // control), the mail server dialog (its direct-sending choice), and message
    // boxes titled "알림".
    HWND MainWindow() const;
    HWND WaitDialog() const;
    HWND MailServerDialog() const;
    std::vector<HWND> NoticeBoxes() const;
    // Waits until the main window is shown and has finished its initialisation.
    HWND WaitMainWindow(DWORD timeoutMs = 30000) const;
    // Waits until the first report has been built and the wait box has gone.
    bool WaitFirstReport(DWORD timeoutMs = 120000) const;

private:
    const CProgramFolder& m_folder;
    common::UniqueHandle m_process;
    DWORD m_pid = 0;
};

// Takes from a process all the room a new thread's stack needs (every free
// stretch of its address space of 2 MB or more), as a process short of memory
// would be; small allocations still succeed. The room comes back with this object.
class CAddressSpaceHog {
public:
    explicit CAddressSpaceHog(HANDLE process);
    ~CAddressSpaceHog();
    CAddressSpaceHog(const CAddressSpaceHog&) = delete;
    CAddressSpaceHog& operator=(const CAddressSpaceHog&) = delete;
    bool Holds() const { return !m_blocks.empty(); }

private:
    HANDLE m_process;
    std::vector<void*> m_blocks;
};

// Holds a file open for this process alone, as another program may: nobody else
// can write it meanwhile.
class CFileHold {
public:
    explicit CFileHold(const std::string& path);
    ~CFileHold();
    CFileHold(const CFileHold&) = delete;
    CFileHold& operator=(const CFileHold&) = delete;
    bool Holds() const { return static_cast<bool>(m_file); }
    void Release() { m_file.reset(); }

private:
    common::UniqueFile m_file;
};

// Control access from outside the process.
std::wstring Text(HWND window);
std::wstring ItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::wstring& text);
bool IsItemEnabled(HWND dialog, int id);
bool IsItemChecked(HWND dialog, int id);
// A click that returns at once, even when the click opens a modal box.
void PostClick(HWND dialog, int id);
// A click on a check box or radio button, finished when it returns.
void Click(HWND dialog, int id);
// Chooses one of two radio buttons and tells the dialog, as a user's click would.
void ChooseRadio(HWND dialog, int id, int otherId);
std::wstring SelectedComboText(HWND dialog, int id);
// Selects the entry by its text and tells the dialog as a user's choice would.
bool SelectCombo(HWND dialog, int id, const std::wstring& text);
// Window classes of every window below the given one.
std::vector<std::wstring> DescendantClasses(HWND window);
// The message text of a message box.
std::wstring MessageText(HWND box);
void PressKey(HWND window, UINT key);
// Posts a character to an edit of the program and waits until it shows: every
// message posted to the program's thread before it has been handled by then, so
// whatever those messages would have done (closed a window, ended the program)
// has happened. False when the character never shows (the loop has ended).
bool HandledPostedMessages(HWND edit, DWORD timeoutMs = 10000);

// Serialises the program tests: they share the user's application-data folder.
class CProgramTestLock {
public:
    CProgramTestLock();
    ~CProgramTestLock();

private:
    common::UniqueHandle m_mutex;
};

}  // namespace driver
