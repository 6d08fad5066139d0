// Main dialog: window, initialisation, settings and closing.
#include "korvane/shell/CKorvaneDlg_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include "common/win/ProgramFolder.h"
#include "korvane/report/CReportBuilder_win.h"
#include "korvane/res/resource.h"
#include "korvane/shell/BusNames.h"
#include "korvane/shell/CKorvaneApp_win.h"
#include "korvane/shell/CMailServerDlg_win.h"
#include "korvane/shell/Notices_win.h"
#include "korvane/shell/RunSchedule.h"
#include "korvane/shell/config/ScheduleSettings.h"
#include "korvane/shell/config/VersionFile_win.h"
#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {
// Placeholder address of the product's home page, opened from the help menu.
const char kHomePage[] = "https://korvane.example/";

// Entries are added in vector order; LoadSettings later selects them by index into
// CScheduleSettings' lists.
void FillCombo(HWND combo, const std::vector<std::string>& entries)
{
    for (const auto& e : entries)
        SendMessageA(combo, CB_ADDSTRING, 0, LPARAM(e.c_str()));
}
}  // namespace

CKorvaneDlg::CKorvaneDlg(HWND hParent) : CLangResizeDlg(IDD_KORVANE_DIALOG, hParent)
{
    // AfxGetApp()->m_hInstance must already be set when the dialog is constructed, or the icon is
    // looked up with a null instance.
    HINSTANCE hInstance = AfxGetApp()->m_hInstance;
    m_hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    m_strConfigPath = programfolder::File(programfolder::kConfigFile);
    m_strMelticPath = programfolder::File(programfolder::kMeltic);
}

CKorvaneDlg::~CKorvaneDlg()
{
    // Close only clears a flag, so closing again after OnDestroy does no harm.
    if (m_link)
        m_link->Close();
}

BOOL CKorvaneDlg::OnInitDialog()
{
    CLangResizeDlg::OnInitDialog();
    // The bus name is set before the link is built, because the link takes the name back through
    // GetHandlerName(0).
    SetHandlerName(busnames::kMainDlg);

    // The run mode, the link and, in a scheduled run, the start of its time and its
    // close come first: reading the task list below runs schtasks.exe, which may
    // take long, and the run must end in time all the same.
    m_bStartupMode = korvane::IsScheduledRunTail(AfxGetApp()->m_lpCmdLine) ? TRUE : FALSE;
    // The link keeps the recipient edit's handle, which workers read through ReadRecipients.
    m_link = std::make_shared<CDialogLink>(GetHandlerName(0), m_bStartupMode != FALSE,
                                           ::GetDlgItem(m_hWnd, IDC_MAILLIST_EDIT));
    // The start tick is taken only in a scheduled run; the mail budget and the attempt limits in
    // the command code count from it.
    if (m_bStartupMode)
        m_dwStartTick = GetTickCount();
    Arm(korvane::CommandsArmedFirst(m_bStartupMode != FALSE));

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    InitResizeRules();
    InitControls();
    // When the container holds no browser, Attach fails here without a word, and later Navigate
    // and Reload calls return E_POINTER.
    m_browser.Attach(::GetDlgItem(m_hWnd, IDC_BROWSER));

    CAPPCommonServiceWnd& service = CommonService();
    // The common service window is created only once per process, as a child of the top window.
    if (!service.GetSafeHwnd()) {
        service.Create(nullptr, nullptr, WS_CHILD, RECT{}, CUtilityLib::GetTopWindow(m_hWnd), UINT(-1));
        service.SetAppIcon(AfxGetApp()->m_hInstance, IDR_MAINFRAME);
    }

    ReadVersion();
    LoadSettings();
    // Filling the recipient edit raises EN_CHANGE, which turns Apply on in OnCommand; it is turned
    // off again so that a freshly loaded dialog shows no pending changes.
    EnableApply(false);

    ::CheckDlgButton(m_hWnd, IDC_STARTUP_CHECK, IsStartupTaskRegistered() ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_REPEAT_CHECK, IsRepeatTaskRegistered() ? BST_CHECKED : BST_UNCHECKED);
    // The hour, minute and interval combos are enabled only while the repeat box is checked.
    EnableScheduleControls(IsChecked(IDC_REPEAT_CHECK));

    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    // Centres the window on the screen: for a 1920-pixel screen and an 800-pixel window, x = (1920
    // - 800) / 2 = 560.
    SetWindowPos(m_hWnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(m_hWnd, SW_SHOW);
    service.MakeServiceLog();

    m_reportBuilder = std::make_shared<CReportBuilder>(programfolder::Path(), std::string(), m_strMelticPath);

    if (!m_bStartupMode) {
        service.ShowVersionAlarm(m_hWnd);
        service.ShowNoticeDialog(m_hWnd, nullptr, 74, 0);
    } else {
        CUtilityLib::EnableChildWindow(m_hWnd, FALSE, IDCANCEL);
    }
    // The remaining commands are armed only after m_reportBuilder exists, which StartRefresh and
    // StartSendMail read.
    Arm(korvane::CommandsArmedLast(m_bStartupMode != FALSE));
    return TRUE;
}

void CKorvaneDlg::InitResizeRules()
{
    InitResize();
    // A rate of 100 makes a control follow the whole change in the window's size: the browser
    // grows both ways, and the separator widens and moves down.
    SizeXYRate(IDC_BROWSER, 100, 100);
    SizeXYRate(IDC_SEPARATOR, 100, 0);
    MoveXYRate(IDC_SEPARATOR, 0, 100);
    static const int kBottomRow[] = {IDC_SCHEDULE_GROUP, IDC_BEGIN_LABEL,    IDC_INTERVAL_LABEL,  IDC_HOUR_LABEL,
                                     IDC_MINUTE_LABEL,   IDC_STARTUP_CHECK,  IDC_REPEAT_CHECK,    IDC_HOUR_COMBO,
                                     IDC_MINUTE_COMBO,   IDC_INTERVAL_COMBO, IDC_RECIPIENT_GROUP, IDC_MAILLIST_HINT,
                                     IDC_EMAIL_LABEL,    IDC_MAILLIST_EDIT,  IDC_SENDMAIL_BUTTON, IDC_MAILSERVER_BUTTON,
                                     IDC_REFRESH_BUTTON};
    // The whole bottom row keeps its distance from the bottom edge, and Apply and Cancel keep
    // theirs from the bottom-right corner.
    for (int id : kBottomRow)
        MoveXYRate(id, 0, 100);
    MoveXYRate(IDC_APPLY, 100, 100);
    MoveXYRate(IDCANCEL, 100, 100);
}

void CKorvaneDlg::InitControls()
{
    FillCombo(::GetDlgItem(m_hWnd, IDC_HOUR_COMBO), CScheduleSettings::HourEntries());
    FillCombo(::GetDlgItem(m_hWnd, IDC_MINUTE_COMBO), CScheduleSettings::MinuteEntries());
    HWND interval = ::GetDlgItem(m_hWnd, IDC_INTERVAL_COMBO);
    for (const auto& e : CScheduleSettings::IntervalEntries()) {
        // Each item's data holds its minutes, which SelectedIntervalMinutes reads back instead of
        // parsing the item's text.
        LRESULT i = SendMessageA(interval, CB_ADDSTRING, 0, LPARAM(e.strText.c_str()));
        SendMessageA(interval, CB_SETITEMDATA, WPARAM(i), LPARAM(e.nMinutes));
    }
    m_hint.SubclassDlgItem(IDC_MAILLIST_HINT, m_hWnd);
}

void CKorvaneDlg::ReadVersion()
{
    m_strVersion = CVersionFile::Read(programfolder::File(programfolder::kVersionFile));
    char title[512] = {};
    ::GetWindowTextA(m_hWnd, title, sizeof title);
    ::SetWindowTextA(m_hWnd, (std::string(title) + " - v" + m_strVersion).c_str());
}

void CKorvaneDlg::Arm(const std::vector<korvane::DelayedCommand>& commands)
{
    for (const auto& c : commands)
        m_link->TimerToSelf(c.command.c_str(), c.delayMs, c.timerName.empty() ? nullptr : c.timerName.c_str());
}

// ---- settings ---------------------------------------------------------------------

void CKorvaneDlg::LoadSettings()
{
    const CScheduleSettings settings = CScheduleSettings::Load(m_strConfigPath);
    // CB_SETCURSEL sends no CBN_SELENDOK, so selecting these does not enable Apply.
    SendDlgItemMessageA(m_hWnd, IDC_HOUR_COMBO, CB_SETCURSEL, WPARAM(settings.HourIndex()), 0);
    SendDlgItemMessageA(m_hWnd, IDC_MINUTE_COMBO, CB_SETCURSEL, WPARAM(settings.MinuteIndex()), 0);
    SendDlgItemMessageA(m_hWnd, IDC_INTERVAL_COMBO, CB_SETCURSEL, WPARAM(settings.IntervalIndex()), 0);
    ::SetDlgItemTextA(m_hWnd, IDC_MAILLIST_EDIT, settings.m_strMailList.c_str());
}

BOOL CKorvaneDlg::SaveSettings()
{
    // Hour and minute are stored as the combos' text, the interval as minutes and the recipients
    // as the edit's raw text.
    return CScheduleSettings::Save(m_strConfigPath, SelectedComboText(IDC_HOUR_COMBO),
                                   SelectedComboText(IDC_MINUTE_COMBO), SelectedIntervalMinutes(),
                                   ItemText(IDC_MAILLIST_EDIT))
               ? TRUE
               : FALSE;
}

unsigned CKorvaneDlg::SelectedIntervalMinutes() const
{
    const LRESULT sel = SendDlgItemMessageA(m_hWnd, IDC_INTERVAL_COMBO, CB_GETCURSEL, 0, 0);
    // With no selection (CB_ERR) the result is 0, which RegisterRepeatTask treats as nothing to
    // register.
    return sel == CB_ERR ? 0
                         : unsigned(SendDlgItemMessageA(m_hWnd, IDC_INTERVAL_COMBO, CB_GETITEMDATA, WPARAM(sel), 0));
}

int CKorvaneDlg::ApplySettings()
{
    // Recipients are required only when a task is to be set up; text made only of spaces, tabs or
    // line breaks counts as empty.
    if (IsChecked(IDC_STARTUP_CHECK) || IsChecked(IDC_REPEAT_CHECK)) {
        std::string recipients = ItemText(IDC_MAILLIST_EDIT);
        const auto first = recipients.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            notice::Show(m_hWnd, "이메일 주소를 입력하세요");
            return 0;
        }
    }
    // Settings that were not kept would be lost without a word; tasks registered
    // for them would mail by the old ones. The user is told, and the changes stay
    // pending (Apply enabled) to be applied again.
    if (!SaveSettings()) {
        notice::Show(m_hWnd, notice::ScheduleNotSaved(m_strConfigPath));
        return 0;
    }
    // The tasks are written only after the settings were saved. Each Apply registers or removes
    // both tasks, whether or not their boxes changed.
    if (IsChecked(IDC_STARTUP_CHECK))
        RegisterStartupTask();
    else
        RemoveStartupTask();
    if (IsChecked(IDC_REPEAT_CHECK))
        RegisterRepeatTask();
    else
        RemoveRepeatTask();
    // Reached only when the save succeeded; any earlier return keeps Apply enabled.
    EnableApply(false);
    return 1;
}

void CKorvaneDlg::EnableScheduleControls(BOOL bEnable)
{
    for (int id : {IDC_HOUR_COMBO, IDC_MINUTE_COMBO, IDC_INTERVAL_COMBO})
        EnableWindow(::GetDlgItem(m_hWnd, id), bEnable);
}

// ---- window -----------------------------------------------------------------------

void CKorvaneDlg::OnOK()
{
    // Enter never closes the main window.
}

void CKorvaneDlg::OnCancel()
{
    // A scheduled run never asks. Yes closes only if ApplySettings succeeds, No closes and drops
    // the changes, and Cancel keeps the window open.
    if (!m_bStartupMode && IsApplyEnabled()) {
        const int answer =
            notice::AskYesNoCancel(m_hWnd, "변경된 설정 사항이 저장되지 않았습니다. \n\n저장하고 종료하겠습니까 ?");
        if (answer == IDCANCEL)
            return;
        if (answer == IDYES && !ApplySettings())
            return;
    }
    CLangResizeDlg::OnCancel();
}

bool CKorvaneDlg::OnCommand(WORD nID, WORD nCode, HWND hControl)
{
    const WORD code = nCode;
    switch (nID) {
    case IDC_STARTUP_CHECK:
        // Handled IDs return true even for ignored notification codes, so the base class never
        // sees them.
        if (code == BN_CLICKED)
            EnableApply(true);
        return true;
    case IDC_REPEAT_CHECK:
        if (code == BN_CLICKED) {
            EnableApply(true);
            EnableScheduleControls(IsChecked(IDC_REPEAT_CHECK));
        }
        return true;
    case IDC_HOUR_COMBO:
    case IDC_MINUTE_COMBO:
    case IDC_INTERVAL_COMBO:
        if (code == CBN_SELENDOK)
            EnableApply(true);
        return true;
    case IDC_MAILLIST_EDIT:
        if (code == EN_CHANGE)
            EnableApply(true);
        return true;
    case IDC_APPLY:
        if (code == BN_CLICKED)
            ApplySettings();
        return true;
    case IDC_REFRESH_BUTTON:
        if (code == BN_CLICKED)
            StartRefresh();
        return true;
    case IDC_SENDMAIL_BUTTON:
        if (code == BN_CLICKED)
            StartSendMail();
        return true;
    case IDC_MAILSERVER_BUTTON:
    case ID_MAILSERVER_SETTINGS:
        ShowMailServerDialog();
        return true;
    case ID_HELP_ABOUT:
        // Owned by the main window, so it stays in front of it and blocks it.
        CommonService().ShowAboutDialog(m_hWnd);
        return true;
    case ID_HELP_HOMEPAGE:
        OpenHomePage();
        return true;
    }
    return CLangResizeDlg::OnCommand(nID, nCode, hControl);
}

bool CKorvaneDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_PAINT:
        // Only a minimised window draws here: the icon is centred in the client area, and any
        // other WM_PAINT goes to the base class.
        if (IsIconic(m_hWnd)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            RECT rc;
            GetClientRect(m_hWnd, &rc);
            DrawIcon(dc, (rc.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
                     (rc.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
            EndPaint(m_hWnd, &ps);
            result = 0;
            return true;
        }
        break;
    case WM_QUERYDRAGICON:
        result = LRESULT(m_hIcon);
        return true;
    }
    return CLangResizeDlg::OnMessage(message, wParam, lParam, result);
}

void CKorvaneDlg::OnDestroy()
{
    // From here on no worker may reach the dialog.
    if (m_link)
        m_link->Close();
    // The browser interface is released before the base class finishes destroying the window.
    m_browser.Detach();
    CLangResizeDlg::OnDestroy();
}

void CKorvaneDlg::ShowMailServerDialog()
{
    CMailServerDlg dlg(m_hWnd);
    dlg.DoModal();
}

void CKorvaneDlg::OpenHomePage()
{
    ShellExecuteA(m_hWnd, "open", kHomePage, nullptr, nullptr, SW_SHOWNORMAL);
}

void CKorvaneDlg::EnableApply(bool bEnable)
{
    EnableWindow(::GetDlgItem(m_hWnd, IDC_APPLY), bEnable ? TRUE : FALSE);
}
bool CKorvaneDlg::IsApplyEnabled() const
{
    return IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_APPLY)) != FALSE;
}
bool CKorvaneDlg::IsChecked(int id) const
{
    return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

std::string CKorvaneDlg::ItemText(int id) const
{
    return GetDlgItemTextA(id);
}

std::string CKorvaneDlg::SelectedComboText(int id) const
{
    LRESULT sel = SendDlgItemMessageA(m_hWnd, id, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR)
        return std::string();
    LRESULT len = SendDlgItemMessageA(m_hWnd, id, CB_GETLBTEXTLEN, WPARAM(sel), 0);
    // One extra char for the null that CB_GETLBTEXT writes; a CB_ERR result leaves an empty
    // string.
    std::string text(size_t(len) + 1, '\0');
    len = SendDlgItemMessageA(m_hWnd, id, CB_GETLBTEXT, WPARAM(sel), LPARAM(&text[0]));
    text.resize(len == CB_ERR ? 0 : size_t(len));
    return text;
}

// ---- keyboard and mouse filter for the report display --------------------------------

// The browser would otherwise open its context menu and its new-window, find
// and print commands; the report is read-only.
bool CKorvaneDlg::PreTranslateMessage(MSG* pMsg)
{
    switch (pMsg->message) {
    // Returning true swallows the message, so the browser never sees right-button messages and
    // opens no context menu.
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return true;
    case WM_KEYDOWN:
    case WM_KEYUP:
        // Bit 0x8000 of GetKeyState is set while Ctrl is down; both the key-down and key-up of
        // Ctrl+N, Ctrl+F and Ctrl+P are dropped.
        if ((GetKeyState(VK_CONTROL) & 0x8000) && (pMsg->wParam == 'N' || pMsg->wParam == 'F' || pMsg->wParam == 'P'))
            return true;
        break;
    }
    return CLangResizeDlg::PreTranslateMessage(pMsg);
}
