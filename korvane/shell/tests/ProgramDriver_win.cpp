#include "korvane/shell/tests/ProgramDriver_win.h"

#include <shellapi.h>

#include <fstream>
#include <sstream>

namespace driver {
namespace {
std::string DistFile(const char* name)
{
    return std::string(KORVANE_DIST_DIR_WIN_C) + "\\" + name;
}

// With a unique value of 0, GetTempFileNameA creates an empty file under a new name. Deleting that
// file and making a directory of the same name gives each run its own root.
std::string MakeTempRoot()
{
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH] = {};
    GetTempFileNameA(base, "kvt", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
}

void RemoveTree(const std::string& path)
{
    // pFrom is a list that must end with a double NUL, so one '\0' is added beyond the one that
    // c_str supplies. FOF_NO_UI deletes the whole tree with no prompts.
    std::string from = path;
    from.push_back('\0');
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationA(&op);
}

bool HasItem(HWND dialog, int id)
{
    return GetDlgItem(dialog, id) != nullptr;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}
}  // namespace

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD stepMs)
{
    // Unsigned subtraction of tick counts stays correct when GetTickCount wraps. The condition is
    // tested before the time check, so a timeout of 0 still tests it once.
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(stepMs);
    }
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void WriteWholeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<DWORD> RecordedPids(const std::string& pidFile)
{
    std::vector<DWORD> pids;
    // The file holds IDs separated by whitespace. Reading stops at the first token that is not a
    // number, and a missing file gives an empty list.
    std::istringstream lines(ReadWholeFile(pidFile));
    for (unsigned long pid; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

bool HaveEnded(const std::vector<DWORD>& pids, DWORD timeoutMs)
{
    // A process that cannot be opened counts as ended. The timeout applies to each process in
    // turn, so the whole wait can reach the number of IDs times timeoutMs.
    for (DWORD pid : pids) {
        const common::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (!process)
            continue;  // gone already
        if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

void EndProcesses(const std::vector<DWORD>& pids)
{
    for (DWORD pid : pids) {
        const common::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process)
            continue;
        // Only processes still running are terminated. The wait of up to 5 s lets them release
        // their files before callers delete those files.
        if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
        }
    }
}

// m_key is relative to HKEY_CURRENT_USER: the per-program list under AppDefaults\<app>, or the
// global list when app is null.
CWineDllOverride::CWineDllOverride(const char* app, const char* dll, const char* order)
    : m_key(app ? std::string("Software\\Wine\\AppDefaults\\") + app + "\\DllOverrides"
                : "Software\\Wine\\DllOverrides"),
      m_dll(dll)
{
    common::UniqueRegKey key;
    // If the key can neither be opened nor created, nothing is written and m_bHadPrevious stays
    // false.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.put(),
                        nullptr))
        return;
    char previous[256] = {};
    DWORD size = sizeof previous, type = 0;
    // An existing value of up to 256 bytes is remembered for the destructor. A longer one makes
    // the query fail, so it is treated as absent.
    m_bHadPrevious = RegQueryValueExA(key.get(), dll, nullptr, &type, reinterpret_cast<BYTE*>(previous), &size) == 0;
    if (m_bHadPrevious)
        m_previous = previous;
    // The size counts the terminating NUL, as REG_SZ data needs.
    RegSetValueExA(key.get(), dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(order), DWORD(strlen(order) + 1));
}

CWineDllOverride::~CWineDllOverride()
{
    common::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_WRITE, key.put()))
        return;
    // Puts back the remembered order if there was one, or else removes the entry this object
    // added.
    if (m_bHadPrevious)
        RegSetValueExA(key.get(), m_dll.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(m_previous.c_str()),
                       DWORD(m_previous.size() + 1));
    else
        RegDeleteValueA(key.get(), m_dll.c_str());
}

CTaskToolDouble::CTaskToolDouble()
{
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    m_system = system;
    // The double replaces the tool in place. The real file is kept beside it under the
    // ".korvane-original" suffix.
    m_tool = m_system + "\\schtasks.exe";
    m_original = m_tool + ".korvane-original";
    // The first double keeps the prefix's own tool; a test that died halfway has
    // left it kept already.
    if (!FileExists(m_original))
        CopyFileA(m_tool.c_str(), m_original.c_str(), TRUE);
    // Reset clears what earlier runs left behind before the double is copied over the tool, so the
    // double starts with an empty task list.
    Reset();
    CopyFileA(SCHTASKS_DOUBLE_WIN_C, m_tool.c_str(), FALSE);
}

CTaskToolDouble::~CTaskToolDouble()
{
    Reset();
    // The backup is deleted only after it has been copied back. A failed restore leaves it for the
    // next constructor, which then does not overwrite it.
    if (CopyFileA(m_original.c_str(), m_tool.c_str(), FALSE))
        DeleteFileA(m_original.c_str());
}

void CTaskToolDouble::Reset() const
{
    // A double that still hangs holds its file; it must end before the file can go.
    EndProcesses(RecordedPids(m_system + "\\hung.pids"));
    // These files are the double's state in the system folder: its command log, the IDs of hung
    // runs, and the "hang" and "refuse" flag files.
    for (const char* f : {"schtasks.log", "hung.pids", "hang", "refuse"})
        DeleteFileA((m_system + "\\" + f).c_str());
}

void CTaskToolDouble::Hang() const
{
    // The flag is the file's presence, so an empty file is enough.
    WriteWholeFile(m_system + "\\hang", "");
}

void CTaskToolDouble::AddTask(const std::string& name) const
{
    // The double keeps its task list as the record of its command lines.
    std::ofstream(LogPath(), std::ios::app) << "\"" << m_tool << "\" /create /tn " << name << " /sc ONSTART\n";
}

// Members are built in declaration order: m_root first, then the two paths built from it, then
// m_tasks, which swaps the system tool. On destruction the body runs first and m_tasks restores
// the tool last.
CProgramFolder::CProgramFolder(const char* version)
    : m_root(MakeTempRoot()), m_program(m_root + "\\Korvane Program"), m_temp(m_root + "\\temp")
{
    for (const auto& d : {m_program, m_temp})
        CreateDirectoryA(d.c_str(), nullptr);
    // Only these five files are copied. A copy that fails is not reported.
    for (const char* f : {"Korvane.exe", "OxRUVO.dll", "Meltic.exe", "form_frame.cfg", "form_type.cfg"})
        CopyFileA(DistFile(f).c_str(), (m_program + "\\" + f).c_str(), FALSE);
    // With version null, no Version.cfg is written at all.
    if (version)
        WriteWholeFile(m_program + "\\Version.cfg", std::string("[Application]\r\nVersion=") + version + "\r\n");
}

CProgramFolder::~CProgramFolder()
{
    EndProcesses(RecordedPids(m_program + "\\hung.pids"));
    RemoveTree(m_root);
}

void CProgramFolder::InstallHangingMeltic() const
{
    CopyFileA(CHILD_STANDIN_WIN_C, (m_program + "\\Meltic.exe").c_str(), FALSE);
}

void CProgramFolder::FilterTypeFile(const std::function<bool(const std::string&)>& keep) const
{
    const std::string path = m_program + "\\form_type.cfg";
    std::istringstream in(ReadWholeFile(path));
    std::string kept;
    // getline keeps a trailing '\r', so CR LF lines come back unchanged. A last line without a
    // newline gains one.
    for (std::string line; std::getline(in, line);)
        if (keep(line))
            kept += line + "\n";
    WriteWholeFile(path, kept);
}

void CProgramFolder::SetConfig(const char* section, const char* key, const std::string& value) const
{
    // Config.ini and the section are created when they are missing.
    WritePrivateProfileStringA(section, key, value.c_str(), ConfigPath().c_str());
}

std::vector<std::string> CProgramFolder::TaskCommands() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(TaskLogPath()));
    for (std::string line; std::getline(in, line);) {
        // Stripping the CR makes lines compare alike whether the log used CR LF or LF. Blank lines
        // are dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);  // '#' lines are the double's notes
    }
    return lines;
}

CKorvane::CKorvane(const CProgramFolder& folder, const std::string& arguments) : m_folder(folder)
{
    // The report goes to a temporary folder of this run alone.
    std::string environment;
    // The block is a run of NUL-terminated "NAME=value" strings. It is copied without TEMP and
    // TMP, matched without regard to case, and both are then appended pointing at the folder's
    // temp, so the program writes its report there.
    char* strings = GetEnvironmentStringsA();
    for (const char* block = strings; *block; block += strlen(block) + 1) {
        if (_strnicmp(block, "TEMP=", 5) == 0 || _strnicmp(block, "TMP=", 4) == 0)
            continue;
        environment.append(block).push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    environment.append("TEMP=" + folder.TempFolder()).push_back('\0');
    environment.append("TMP=" + folder.TempFolder()).push_back('\0');
    // The extra NUL after the last string ends the block.
    environment.push_back('\0');

    const std::string program = folder.Path() + "\\Korvane.exe";
    std::string commandLine = "\"" + program + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into the command line, so it gets a writable buffer. The program
    // runs in its own folder, and the environment is read as ANSI, matching how it was built. On
    // failure m_process stays empty and Started() returns false.
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, &environment[0],
                       folder.Path().c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        m_process.reset(pi.hProcess);
        m_pid = pi.dwProcessId;
    }
}

CKorvane::~CKorvane()
{
    if (!m_process)
        return;
    // A program still running is terminated and given up to 5 s to exit, so that it releases its
    // files.
    if (!HasEnded()) {
        TerminateProcess(m_process.get(), 1);
        WaitForSingleObject(m_process.get(), 5000);
    }
}

bool CKorvane::HasEnded() const
{
    // A timeout of 0 makes this a poll rather than a wait.
    return WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0;
}
bool CKorvane::WaitForEnd(DWORD timeoutMs) const
{
    return WaitForSingleObject(m_process.get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD CKorvane::ExitCode() const
{
    // If the call fails, STILL_ACTIVE is returned, which is also what a process that is still
    // running reports.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_process.get(), &code);
    return code;
}

namespace {
struct Search {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // #32770 is the system dialog class, which both the program's dialogs and its message boxes
    // use. Hidden windows are skipped.
    if (pid == s->pid && IsWindowVisible(window) && ClassName(window) == L"#32770")
        s->found.push_back(window);
    return TRUE;
}
}  // namespace

std::vector<HWND> CKorvane::Dialogs() const
{
    Search search{m_pid, {}};
    // EnumWindows visits top-level windows only, so child windows are never collected.
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND CKorvane::MainWindow() const
{
    // Dialogs that share a class are told apart by the control IDs they contain. The main window
    // must contain both 1003 and 1040.
    for (HWND d : Dialogs())
        if (HasItem(d, 1003) && HasItem(d, 1040))
            return d;
    return nullptr;
}

HWND CKorvane::WaitDialog() const
{
    for (HWND d : Dialogs())
        if (HasItem(d, 1042))
            return d;
    return nullptr;
}

HWND CKorvane::MailServerDialog() const
{
    for (HWND d : Dialogs())
        if (HasItem(d, 1017))
            return d;
    return nullptr;
}

std::vector<HWND> CKorvane::NoticeBoxes() const
{
    std::vector<HWND> boxes;
    for (HWND d : Dialogs())
        if (Text(d) == L"알림")
            boxes.push_back(d);
    return boxes;
}

HWND CKorvane::WaitMainWindow(DWORD timeoutMs) const
{
    HWND main = nullptr;
    // The wait stops early if the process ends, and then returns null instead of waiting out the
    // timeout.
    WaitFor([&] { return (main = MainWindow()) != nullptr || HasEnded(); }, timeoutMs);
    // The window shows before its initialisation has ended; a message sent to it is
    // answered only once the program's thread is back in its message loop.
    if (main)
        SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, nullptr);
    return main;
}

bool CKorvane::WaitFirstReport(DWORD timeoutMs) const
{
    // All three must hold at the same moment: the report file exists, the wait box is gone and the
    // main window is present. The check runs every 100 ms.
    return WaitFor([&] { return FileExists(m_folder.ReportPath()) && !WaitDialog() && MainWindow(); }, timeoutMs, 100);
}

CAddressSpaceHog::CAddressSpaceHog(HANDLE process) : m_process(process)
{
    // Large stretches first, so the few reservations cover the whole space.
    for (SIZE_T size = SIZE_T(256) << 20; size >= (SIZE_T(2) << 20); size /= 2)
        while (void* block = VirtualAllocEx(process, nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
            m_blocks.push_back(block);
}

CAddressSpaceHog::~CAddressSpaceHog()
{
    // With MEM_RELEASE the size must be 0, and each base must be one that a reservation returned.
    for (void* block : m_blocks)
        VirtualFreeEx(m_process, block, 0, MEM_RELEASE);
}

CFileHold::CFileHold(const std::string& path)
    : m_file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr))
{
}

CFileHold::~CFileHold() = default;

std::wstring Text(HWND window)
{
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG with a 5 s limit keeps a hung program from blocking the test, and any
    // failure gives empty text. The buffer has room for the NUL, and the result is cut to the
    // count actually copied.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return L"";
    std::wstring text(size_t(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(&text[0]), SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(size_t(copied));
    return text;
}

std::wstring ItemText(HWND dialog, int id)
{
    return Text(GetDlgItem(dialog, id));
}

void SetItemText(HWND dialog, int id, const std::wstring& text)
{
    // WM_SETTEXT is carried across the process boundary by the system, and SendMessageW returns
    // only once the control has handled it.
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, LPARAM(text.c_str()));
}

bool IsItemEnabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}
bool IsItemChecked(HWND dialog, int id)
{
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void PostClick(HWND dialog, int id)
{
    // The WM_COMMAND carries the button ID, BN_CLICKED and the button handle, the form a real
    // click sends to the dialog.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

void Click(HWND dialog, int id)
{
    // BM_CLICK makes the button send its own BN_CLICKED to the dialog. The call returns after the
    // dialog's handler has run.
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void ChooseRadio(HWND dialog, int id, int otherId)
{
    // BM_SETCHECK does not notify the dialog, so BN_CLICKED is sent by hand once both check states
    // are set.
    SendMessageW(GetDlgItem(dialog, id), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(GetDlgItem(dialog, otherId), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

std::wstring SelectedComboText(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR)
        return L"<none>";
    // CB_GETLBTEXT returns the number of characters copied, without the NUL, and that number trims
    // the buffer.
    std::wstring text(size_t(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(sel), 0)) + 1, L'\0');
    text.resize(size_t(SendMessageW(combo, CB_GETLBTEXT, WPARAM(sel), LPARAM(&text[0]))));
    return text;
}

bool SelectCombo(HWND dialog, int id, const std::wstring& text)
{
    HWND combo = GetDlgItem(dialog, id);
    // WPARAM(-1) searches the whole list, and the match ignores case.
    LRESULT index = SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(text.c_str()));
    if (index == CB_ERR)
        return false;
    SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
    // CB_SETCURSEL sends no notification, so CBN_SELENDOK is sent as a user's choice would send
    // it.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), LPARAM(combo));
    return true;
}

namespace {
BOOL CALLBACK CollectClass(HWND window, LPARAM param)
{
    reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(ClassName(window));
    return TRUE;
}
}  // namespace

std::vector<std::wstring> DescendantClasses(HWND window)
{
    std::vector<std::wstring> classes;
    // EnumChildWindows visits every descendant, not only the direct children.
    EnumChildWindows(window, CollectClass, reinterpret_cast<LPARAM>(&classes));
    return classes;
}

std::wstring MessageText(HWND box)
{
    // The message box's text is its static control 0xFFFF.
    return Text(GetDlgItem(box, 0xFFFF));
}

bool HandledPostedMessages(HWND edit, DWORD timeoutMs)
{
    const std::wstring before = Text(edit);
    // Posting queues the character behind messages already posted to that thread, so seeing it
    // appear shows those messages were handled. If the edit has been destroyed, the condition
    // stays false until the timeout.
    PostMessageW(edit, WM_CHAR, L'#', 1);
    return WaitFor([&] { return IsWindow(edit) && Text(edit) != before; }, timeoutMs);
}

void PressKey(HWND window, UINT key)
{
    // The lParam values give a repeat count of 1 and, for key-up, the previous-state and
    // transition bits that a real release carries.
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// The named mutex is shared by every test process in the session, and each test waits without
// limit for the one before it to release the lock.
CProgramTestLock::CProgramTestLock() : m_mutex(CreateMutexA(nullptr, FALSE, "KorvaneProgramTests"))
{
    WaitForSingleObject(m_mutex.get(), INFINITE);
}

CProgramTestLock::~CProgramTestLock()
{
    ReleaseMutex(m_mutex.get());
}

}  // namespace driver
