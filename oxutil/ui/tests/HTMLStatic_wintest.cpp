// The HTML static on a real dialog: it keeps the markup as its text, paints the
// styled result, and survives either side going first.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/win/GdiScopes.h"
#include "common/win/UniqueAny.h"
#include "korvane/shell/outside/CHTMLStatic.h"
#include "oxutil/ui/CDialogBase_win.h"
#include "oxutil/ui/tests/DialogTemplate_win.h"

namespace {

constexpr WORD kText = 1042;

DialogTemplate WaitLikeTemplate()
{
    DialogTemplate t(L"", WS_POPUP | WS_BORDER, 283, 35);
    // "<p align=center><b>정보를 수집하는 중입니다."
    t.Static(kText, L"<p align=center><b>\xC815\xBCF4\xB97C \xC218\xC9D1\xD558\xB294 \xC911\xC785\xB2C8\xB2E4.", 7, 14,
             269, 12);
    return t;
}

struct PixelCount {
    int nBlue = 0;  // pure blue text
    int nDark = 0;  // black or nearly (the default text colour)
};

// Paints the control into a bitmap and counts the text pixels by colour.
PixelCount Render(HWND control)
{
    RECT client{};
    GetClientRect(control, &client);
    common::WindowDC screen(control);
    common::UniqueMemoryDC dc(CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    common::UniqueBitmap bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    PixelCount count;
    if (!bitmap)
        return count;
    {
        common::SelectObjectScope select(dc.get(), bitmap.get());
        SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT);
        GdiFlush();
    }
    const auto* pixels = static_cast<const DWORD*>(bits);
    for (int i = 0; i < client.right * client.bottom; ++i) {
        const DWORD p = pixels[i] & 0xFFFFFF;  // 0x00RRGGBB
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (b > 200 && r < 60 && g < 60)
            ++count.nBlue;
        if (r < 60 && g < 60 && b < 60)
            ++count.nDark;
    }
    return count;
}

}  // namespace

TEST(HTMLStatic, ShowsTheResourceTextAndReplacesIt)
{
    const DialogTemplate t = WaitLikeTemplate();
    HostDialog dialog(t.Get());
    dialog.check = [](HostDialog& d) {
        CHTMLStatic text;
        ASSERT_TRUE(text.SubclassDlgItem(kText, d.Hwnd()));
        EXPECT_FALSE(text.SubclassDlgItem(kText, d.Hwnd()));  // one window per object

        // The resource text, parsed: one centred bold paragraph.
        ASSERT_EQ(text.GetParagraphs().size(), 1u);
        EXPECT_EQ(text.GetParagraphs()[0].align, simple_html::Align::Center);
        EXPECT_TRUE(text.GetParagraphs()[0].runs.at(0).bBold);
        const PixelCount plain = Render(text.GetSafeHwnd());
        EXPECT_GT(plain.nDark, 0);
        EXPECT_EQ(plain.nBlue, 0);

        // A progress line: the markup stays the window text, the paint is blue.
        const std::string progress = "<p align=center><font color=blue><b>\xB5\xE5\xB6\xF3\xC0\xCC\xBA\xEA C:";
        text.SetWindowTextA(progress);
        EXPECT_EQ(text.GetWindowTextA(), progress);
        const PixelCount blue = Render(text.GetSafeHwnd());
        EXPECT_GT(blue.nBlue, 0);
        EXPECT_EQ(blue.nDark, 0);

        // Text set from outside (SetWindowText on the control) is shown the same way.
        SetWindowTextA(text.GetSafeHwnd(), "<font color=#000000>x</font>");
        EXPECT_TRUE(text.GetParagraphs().at(0).runs.at(0).bHasColor);

        // An empty text clears the control.
        text.SetWindowTextA("");
        EXPECT_TRUE(text.GetParagraphs().empty());
        const PixelCount empty = Render(text.GetSafeHwnd());
        EXPECT_EQ(empty.nBlue + empty.nDark, 0);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(HTMLStatic, EitherTheObjectOrTheWindowMayGoFirst)
{
    const DialogTemplate t = WaitLikeTemplate();
    HostDialog dialog(t.Get());
    dialog.check = [](HostDialog& d) {
        const HWND control = GetDlgItem(d.Hwnd(), kText);
        {
            CHTMLStatic text;
            ASSERT_TRUE(text.SubclassWindow(control));
        }
        // The control works on as a plain static.
        SetWindowTextA(control, "after");
        char buffer[16] = {};
        GetWindowTextA(control, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, "after");

        CHTMLStatic text;
        ASSERT_TRUE(text.SubclassWindow(control));
        DestroyWindow(control);
        EXPECT_EQ(text.GetSafeHwnd(), nullptr);
        text.SetWindowTextA("nothing to show it");  // harmless without a window
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}
