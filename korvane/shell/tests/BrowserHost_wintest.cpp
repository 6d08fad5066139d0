// The report display: the browser control inside atl.dll's container window,
// created, sent to the report page and refreshed as the main window does.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <fstream>
#include <functional>

#include "common/win/ComOwners.h"
#include "common/win/UniqueAny.h"
#include "korvane/shell/CBrowserHost_win.h"

namespace {
// A container window holding the web browser control, as the dialog template creates it.
common::UniqueWindow BrowserContainer()
{
    return common::UniqueWindow(CreateWindowExA(0, "AtlAxWin", "{8856F961-340A-11D0-A96B-00C04FD705A2}",
                                                WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                                GetModuleHandleA(nullptr), nullptr));
}

// Delivers this thread's messages until the condition holds; false when it does
// not within ten seconds.
bool PumpUntil(const std::function<bool()>& condition)
{
    const DWORD start = GetTickCount();
    MSG msg;
    while (!condition()) {
        if (GetTickCount() - start > 10000)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return true;
}
}  // namespace

TEST(BrowserHost, HostsTheBrowserNavigatesToTheReportAndRefreshes)
{
    const common::ComApartment com;
    ASSERT_TRUE(CBrowserHost::RegisterContainerClass());
    const common::UniqueWindow container = BrowserContainer();
    ASSERT_TRUE(container.get());

    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string page = std::string(temp) + "korvane_browser_test.htm";
    std::ofstream(page) << "<html><body>report</body></html>";

    CBrowserHost browser;
    ASSERT_TRUE(browser.Attach(container.get()));
    EXPECT_EQ(browser.GetLocationURL(), "");
    EXPECT_EQ(browser.Navigate(page), S_OK);
    const auto showsPage = [&] {
        return browser.GetLocationURL().find("korvane_browser_test.htm") != std::string::npos;
    };
    EXPECT_TRUE(PumpUntil(showsPage)) << browser.GetLocationURL();
    // A browser without a document renderer (Wine without Gecko) cannot refresh;
    // reloading then navigates again, so the page is shown either way.
    const HRESULT refreshed = browser.Refresh();
    EXPECT_TRUE(refreshed == S_OK || refreshed == E_FAIL) << std::hex << refreshed;
    EXPECT_EQ(browser.Reload(page), S_OK);
    EXPECT_TRUE(PumpUntil(showsPage));
    browser.Detach();
    EXPECT_EQ(browser.Navigate(page), E_POINTER);
    DeleteFileA(page.c_str());
}

TEST(BrowserHost, AWindowWithoutABrowserIsRefused)
{
    const common::ComApartment com;
    HWND plain = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    CBrowserHost browser;
    EXPECT_FALSE(browser.Attach(plain));
    EXPECT_FALSE(browser.Attach(nullptr));
    EXPECT_EQ(browser.Refresh(), E_POINTER);
    DestroyWindow(plain);
}
