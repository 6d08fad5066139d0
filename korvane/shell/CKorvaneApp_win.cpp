// Process-wide start-up: COM, the browser container, Windows Sockets, the
// application-data sub-folder and the common service object, then the main dialog.
#include "korvane/shell/CKorvaneApp_win.h"

#include <objbase.h>
#include <winsock2.h>
#include <commctrl.h>

#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "korvane/shell/CBrowserHost_win.h"
#include "korvane/shell/CKorvaneDlg_win.h"
#include "korvane/shell/outside/CLanguage.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "korvane/shell/RunSchedule.h"
#include "korvane/res/resource.h"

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

CKorvaneApp* AfxGetApp() { return &g_app; }
CAPPCommonServiceWnd& CommonService() { return g_commonService; }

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
        return FALSE;
    }

    CUtilityLib::SetAppDataSubPath("Korvane");
    const bool scheduled = korvane::IsScheduledRunTail(m_lpCmdLine);
    g_commonService.SetServiceID("korvane", CLanguage::TXT("Korvane"), scheduled ? 60000 : 5000);

    {
        CKorvaneDlg dlg;
        dlg.DoModal();
    }
    return FALSE;
}
