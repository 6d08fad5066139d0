// Process-wide start-up: COM, the browser container, Windows Sockets, the
// application-data sub-folder and the common service object, then the main dialog.
#include "korvane/shell/CKorvaneApp_win.h"

#include <winsock2.h>
#include <commctrl.h>
#include <objbase.h>

#include "common/text/DebugTrace.h"
#include "korvane/res/resource.h"
#include "korvane/shell/CBrowserHost_win.h"
#include "korvane/shell/CKorvaneDlg_win.h"
#include "korvane/shell/Notices_win.h"
#include "korvane/shell/RunSchedule.h"
#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "korvane/shell/outside/CLanguage.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {
CAPPCommonServiceWnd g_commonService;
CKorvaneApp g_app;

// Windows Sockets stay initialised until the process ends: a mail worker may
// still be talking to its server while the dialog closes.
bool InitSockets()
{
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
}  // namespace

CKorvaneApp* AfxGetApp()
{
    return &g_app;
}
CAPPCommonServiceWnd& CommonService()
{
    return g_commonService;
}

BOOL CKorvaneApp::InitInstance()
{
    // COM stays initialised for the life of the process.
    CoInitialize(nullptr);
    CBrowserHost::RegisterContainerClass();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    if (!InitSockets()) {
        wchar_t text[256] = {};
        LoadStringW(m_hInstance, IDS_SOCKETS_INIT_FAILED, text, 256);
        MessageBoxW(nullptr, text, L"Korvane", MB_OK);
        m_nExitCode = 1;
        return FALSE;
    }

    CUtilityLib::SetAppDataSubPath("Korvane");
    const bool scheduled = korvane::IsScheduledRunTail(m_lpCmdLine);
    g_commonService.SetServiceID("korvane", CLanguage::TXT("Korvane"), scheduled ? 60000 : 5000);

    {
        CKorvaneDlg dlg;
        if (dlg.DoModal() == -1)
            ReportNoMainWindow(scheduled);
    }
    return FALSE;
}

// Without its window the program can do nothing; it must not end as if it had run.
// A scheduled run has nobody to read a box (and one would keep it from ending):
// the debugger output and the exit code tell.
void CKorvaneApp::ReportNoMainWindow(bool scheduled)
{
    const DWORD error = GetLastError();
    DebugTrace("InitInstance >> the main dialog could not be created (error %lu)", error);
    m_nExitCode = 1;
    if (!scheduled)
        notice::Show(nullptr, notice::MainWindowNotCreated(error));
}
