// The common service window on a real dialog: a hidden child window whose
// services do nothing visible and whose advertisement texts are empty.
#include <windows.h>
#include <gtest/gtest.h>

#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "oxutil/ui/tests/DialogTemplate_win.h"

TEST(CommonServiceWnd, HiddenChildWindowWithEmptyServices)
{
    const DialogTemplate t(L"", WS_POPUP | WS_BORDER, 283, 35);
    HostDialog dialog(t.Get());
    CAPPCommonServiceWnd service;
    service.SetServiceID("korvane", "Korvane", 5000);
    dialog.check = [&service](HostDialog& d) {
        const RECT empty{0, 0, 0, 0};
        ASSERT_TRUE(service.Create(nullptr, nullptr, WS_CHILD, empty, d.Hwnd(), static_cast<UINT>(-1)));
        EXPECT_FALSE(service.Create(nullptr, nullptr, WS_CHILD, empty, d.Hwnd(), static_cast<UINT>(-1)));
        EXPECT_EQ(GetParent(service.GetSafeHwnd()), d.Hwnd());
        EXPECT_FALSE(IsWindowVisible(service.GetSafeHwnd()));
        service.SetAppIcon(GetModuleHandleW(nullptr), 128);
        service.MakeServiceLog();
        service.ShowVersionAlarm(d.Hwnd());
        EXPECT_EQ(service.ShowNoticeDialog(d.Hwnd(), nullptr, 74, 0), nullptr);
        // No window appeared besides the dialog's own.
        EXPECT_EQ(GetWindow(d.Hwnd(), GW_ENABLEDPOPUP), nullptr);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The window went with its parent; the object notices and may create another.
    EXPECT_FALSE(IsWindow(service.GetSafeHwnd()));
    EXPECT_EQ(service.GetMainAdHTML(), "");
    EXPECT_EQ(service.GetMainAdTITLEAD(), "");
    EXPECT_EQ(service.GetServiceNumber(), 5000);
    // No Version.cfg beside the test program.
    EXPECT_EQ(service.GetAboutText(), L"Korvane\r\n\r\n\xBC84\xC804 N/A");
}
