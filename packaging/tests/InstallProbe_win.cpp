// The installer test's hands and eyes inside the Wine prefix, for what only a
// Windows program can do. Prints "name=value" lines in UTF-8.
//
//   korvane_install_probe shortcut <file.lnk>
//       the shortcut's target, working folder and icon
//   korvane_install_probe apply <program> <temporary folder> <recipients>
//       starts the program (the shortcut's target) as a user's click would, finds
//       Korvane's main window, waits for the first report, prints the settings it
//       shows, ticks both schedule boxes, enters the recipients, applies and closes
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

// Control IDs in Korvane's main dialog as the probe uses them; kApply and kExit are posted as
// button commands, and the others are read or set.
constexpr int kApply = 3, kExit = 2, kStartupBox = 1002, kRecipients = 1003, kRepeatBox = 1026, kInterval = 1027,
              kHour = 1030, kMinute = 1031, kBrowser = 1040, kWaitText = 1042;

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call measures the UTF-8 length and the second fills a string of exactly that size;
    // empty text returned early above.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], length, nullptr, nullptr);
    return utf8;
}

void Print(const char* name, const std::wstring& value)
{
    std::printf("%s=%s\n", name, Utf8(value).c_str());
    // Flushed after each line, so whoever reads the output sees each value as soon as it is
    // printed, even while the probe waits for the next step.
    std::fflush(stdout);
}

// Checks the condition before each 100 ms sleep and returns true as soon as it holds; unsigned
// subtraction keeps the elapsed time right across a wrap of GetTickCount.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(100);
    }
    return true;
}

// Releases the interface when it leaves scope, so each early return in PrintShortcut frees what
// was obtained so far.
template <class T>
struct CComRelease {
    T* p = nullptr;
    ~CComRelease()
    {
        if (p)
            p->Release();
    }
};

int PrintShortcut(const wchar_t* path)
{
    CComRelease<IShellLinkW> link;
    CComRelease<IPersistFile> file;
    // Returns 2, printing nothing, if the shell link cannot be created or the file cannot be
    // loaded.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))) ||
        FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
        FAILED(file.p->Load(path, STGM_READ)))
        return 2;
    wchar_t text[MAX_PATH] = {};
    link.p->GetPath(text, MAX_PATH, nullptr, 0);
    Print("target", text);
    link.p->GetWorkingDirectory(text, MAX_PATH);
    Print("workdir", text);
    int index = 0;
    link.p->GetIconLocation(text, MAX_PATH, &index);
    Print("icon", text);
    Print("iconindex", std::to_wstring(index));
    return 0;
}

// ---- Korvane's main window from outside ------------------------------------------------

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

bool IsDialogWith(HWND window, int id)
{
    // #32770 is the window class of standard dialogs; hidden windows never match.
    return IsWindowVisible(window) && ClassOf(window) == L"#32770" && GetDlgItem(window, id) != nullptr;
}

// Passed through the LPARAM of EnumWindows; found stays null when no window matches.
struct CSearch {
    int id;
    DWORD pid;  // 0: any process
    HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<CSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // For kRecipients a dialog must also have the kBrowser control, so only a dialog holding both
    // counts as Korvane's main window. Returning FALSE ends the enumeration at the first match.
    if ((!search->pid || pid == search->pid) && IsDialogWith(window, search->id) &&
        (search->id != kRecipients || GetDlgItem(window, kBrowser))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialogWith(int id, DWORD pid)
{
    CSearch search{id, pid};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ItemText(HWND dialog, int id)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

std::wstring SelectedEntry(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // Gives an empty string when the combo box has no selection; otherwise it gives the text of
    // the selected entry, not its index.
    if (selected == CB_ERR)
        return L"";
    wchar_t text[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(selected), LPARAM(text));
    return text;
}

bool IsChecked(HWND dialog, int id)
{
    return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Exit codes: 3 when no main window appears within 60 s, 4 when no first report arrives within 180
// s, 5 when applying or closing fails, and 0 when both succeed.
int ApplySchedule(const wchar_t* program, const wchar_t* tempFolder, const wchar_t* recipients)
{
    // Korvane writes its report to the temporary folder; one of our own shows when
    // the first report is there.
    SetEnvironmentVariableW(L"TEMP", tempFolder);
    // The program started below inherits these variables from the probe's environment.
    SetEnvironmentVariableW(L"TMP", tempFolder);
    const std::wstring report = std::wstring(tempFolder) + L"\\info.htm";
    // An old report is removed first, so only this run's report can end the wait.
    DeleteFileW(report.c_str());

    ShellExecuteW(nullptr, L"open", program, nullptr, nullptr, SW_SHOWNORMAL);
    HWND main = nullptr;
    // Any process matches here, since Korvane's process ID is known only once its window is found.
    if (!WaitFor([&] { return (main = FindDialogWith(kRecipients, 0)) != nullptr; }, 60000))
        return 3;
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    // SYNCHRONIZE is all the final wait needs. If the open fails, the handle is null and closing
    // counts as failed.
    const std::unique_ptr<void, decltype(&CloseHandle)> process(OpenProcess(SYNCHRONIZE, FALSE, pid), &CloseHandle);
    if (!WaitFor(
            [&] {
                // Ready once the report exists and that process shows no dialog with the waiting
                // text.
                return GetFileAttributesW(report.c_str()) != INVALID_FILE_ATTRIBUTES && !FindDialogWith(kWaitText, pid);
            },
            180000))
        return 4;

    wchar_t title[256] = {};
    GetWindowTextW(main, title, 256);
    Print("title", title);
    Print("recipients", ItemText(main, kRecipients));
    Print("hour", SelectedEntry(main, kHour));
    Print("minute", SelectedEntry(main, kMinute));
    Print("interval", SelectedEntry(main, kInterval));

    // BM_CLICK toggles a box, so only boxes not yet checked are clicked.
    for (int box : {kStartupBox, kRepeatBox})
        if (!IsChecked(main, box))
            SendDlgItemMessageW(main, box, BM_CLICK, 0, 0);
    SetDlgItemTextW(main, kRecipients, recipients);
    // Posted rather than sent, so the probe does not block while Korvane applies. The Apply button
    // turning disabled is taken as the sign that applying is done.
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(kApply, BN_CLICKED), LPARAM(GetDlgItem(main, kApply)));
    const bool bApplied = WaitFor([&] { return !IsWindowEnabled(GetDlgItem(main, kApply)); }, 30000);
    Print("applied", bApplied ? L"1" : L"0");

    PostMessageW(main, WM_COMMAND, MAKEWPARAM(kExit, BN_CLICKED), LPARAM(GetDlgItem(main, kExit)));
    const bool bClosed = process && WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0;
    Print("closed", bClosed ? L"1" : L"0");
    return bApplied && bClosed ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    CoInitialize(nullptr);
    int result = 1;
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"shortcut" && argc == 3)
        result = PrintShortcut(argv[2]);
    else if (command == L"apply" && argc == 5)
        result = ApplySchedule(argv[2], argv[3], argv[4]);
    else
        std::fprintf(stderr,
                     "usage: korvane_install_probe shortcut <file.lnk> | apply <program> <temp> <recipients>\n");
    CoUninitialize();
    return result;
}
