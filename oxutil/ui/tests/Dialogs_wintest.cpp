// The dialog bases on real windows: how a modal dialog ends, what it lets through,
// proportional resizing, and the window operations used on dialogs.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>

#include "korvane/shell/outside/CLangResizeDlg.h"
#include "korvane/shell/outside/CResizeDlg.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "oxutil/ui/CDialogBase_win.h"
#include "oxutil/ui/tests/DialogTemplate_win.h"

namespace {

// Control ids of the standard template. The tests' onCommand hooks react to kCustom.
constexpr WORD kEdit = 1003;
constexpr WORD kCustom = 1000;

// Edit, a default OK button, Cancel and Custom. Tests keep the returned template alive while
// DoModal runs, because Get points into its bytes.
DialogTemplate StandardTemplate()
{
    DialogTemplate t(L"\xBA54\xC77C \xC124\xC815", WS_POPUP | WS_CAPTION | WS_SYSMENU, 200, 100);  // "메일 설정"
    t.Edit(kEdit, 10, 10, 100)
        .Button(IDOK, L"OK", 10, 70, BS_DEFPUSHBUTTON | WS_TABSTOP)
        .Button(IDCANCEL, L"Cancel", 70, 70)
        .Button(kCustom, L"Custom", 130, 70);
    return t;
}

// A dialog whose first moments are scripted by the test.
class ScriptedDialog : public CDialogBase {
public:
    using CDialogBase::CDialogBase;
    // Test hooks. Any that is left empty does nothing. nOk and nCancel count the calls even when
    // the close is refused.
    std::function<void(ScriptedDialog&)> onInit;
    std::function<bool(ScriptedDialog&, WORD)> onCommand;
    std::function<bool(MSG*)> preTranslate;
    bool bRefuseOkCancel = false;
    int nOk = 0, nCancel = 0;

    HWND Hwnd() const { return m_hWnd; }

protected:
    // Runs the base initialisation first, so the controls exist before onInit looks them up or
    // posts to them.
    BOOL OnInitDialog() override
    {
        CDialogBase::OnInitDialog();
        if (onInit)
            onInit(*this);
        return TRUE;
    }
    // With bRefuseOkCancel the base is not called, so OK and Enter leave the dialog open.
    void OnOK() override
    {
        ++nOk;
        if (!bRefuseOkCancel)
            CDialogBase::OnOK();
    }
    void OnCancel() override
    {
        ++nCancel;
        if (!bRefuseOkCancel)
            CDialogBase::OnCancel();
    }
    bool OnCommand(WORD id, WORD, HWND) override { return onCommand && onCommand(*this, id); }
    // WM_APP ends the dialog with wParam as its result without going through OnOK or OnCancel. The
    // tests use it as an exit that refusal cannot block.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        if (message == WM_APP) {
            EndDialog(static_cast<INT_PTR>(wParam));
            result = 0;
            return true;
        }
        return false;
    }
    bool PreTranslateMessage(MSG* pMsg) override { return preTranslate && preTranslate(pMsg); }
};

// Stores the lParam of WM_APP+1 in the window's user data, so the test can check after the modal
// loop that the message arrived.
LRESULT CALLBACK ReceiverProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_APP + 1)
        SetWindowLongPtrW(h, GWLP_USERDATA, l);
    return DefWindowProcW(h, m, w, l);
}

// Posts a full key press. The key-up lParam sets the previous-state and transition bits as a real
// release does.
void PostKey(HWND hWnd, WPARAM key)
{
    PostMessageW(hWnd, WM_KEYDOWN, key, 1);
    PostMessageW(hWnd, WM_KEYUP, key, 0xC0000001);
}

}  // namespace

// Each case runs a fresh dialog. The OK cases come from Enter reaching the default button, the
// cancel cases from Esc or the close box, and the other results come from EndDialog calls made
// inside the dialog.
TEST(DialogBase, EndsWithTheResultOfWhatClosedIt)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedDialog&)> act;
        INT_PTR expected;
    } cases[] = {
        {"OK button", [](ScriptedDialog& d) { PostMessageW(d.GetDlgItem(IDOK), BM_CLICK, 0, 0); }, IDOK},
        {"Cancel button", [](ScriptedDialog& d) { PostMessageW(d.GetDlgItem(IDCANCEL), BM_CLICK, 0, 0); }, IDCANCEL},
        {"Enter in the edit", [](ScriptedDialog& d) { PostKey(d.GetDlgItem(kEdit), VK_RETURN); }, IDOK},
        {"Esc in the edit", [](ScriptedDialog& d) { PostKey(d.GetDlgItem(kEdit), VK_ESCAPE); }, IDCANCEL},
        {"close box", [](ScriptedDialog& d) { PostMessageW(d.Hwnd(), WM_CLOSE, 0, 0); }, IDCANCEL},
        {"own command", [](ScriptedDialog& d) { PostMessageW(d.GetDlgItem(kCustom), BM_CLICK, 0, 0); }, 42},
        {"own message", [](ScriptedDialog& d) { PostMessageW(d.Hwnd(), WM_APP, 7, 0); }, 7},
        {"ended during initialisation", [](ScriptedDialog& d) { d.EndDialog(3); }, 3},
    };
    const DialogTemplate t = StandardTemplate();
    for (const Case& c : cases) {
        ScriptedDialog dialog(t.Get());
        dialog.onInit = c.act;
        dialog.onCommand = [](ScriptedDialog& d, WORD id) {
            if (id != kCustom)
                return false;
            d.EndDialog(42);
            return true;
        };
        EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
        // After DoModal returns, the dialog object no longer refers to a window.
        EXPECT_EQ(dialog.GetSafeHwnd(), nullptr) << c.name;  // the window is gone
    }
}

// Enter counts once as OK. Esc and the SC_CLOSE system command each count as Cancel, which gives
// two. Only the WM_APP message ends the loop.
TEST(DialogBase, DialogThatRefusesOkAndCancelStaysOpen)
{
    const DialogTemplate t = StandardTemplate();
    ScriptedDialog dialog(t.Get());
    dialog.bRefuseOkCancel = true;
    dialog.onInit = [](ScriptedDialog& d) {
        PostKey(d.GetDlgItem(kEdit), VK_RETURN);
        PostKey(d.GetDlgItem(kEdit), VK_ESCAPE);
        PostMessageW(d.Hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4
        PostMessageW(d.Hwnd(), WM_APP, 9, 0);                // the only way out
    };
    EXPECT_EQ(dialog.DoModal(), 9);
    EXPECT_EQ(dialog.nOk, 1);
    EXPECT_EQ(dialog.nCancel, 2);
}

// PreTranslateMessage sees messages aimed at the edit control before they are dispatched.
// Returning true for 'x' keeps those characters out of the edit, so "axbx" leaves "ab".
TEST(DialogBase, PreTranslateMessageSeesAndSwallowsControlMessages)
{
    const DialogTemplate t = StandardTemplate();
    ScriptedDialog dialog(t.Get());
    std::string typed;
    int rightClicks = 0;
    dialog.preTranslate = [&](MSG* msg) {
        if (msg->message == WM_RBUTTONDOWN)
            ++rightClicks;
        if (msg->message == WM_APP)  // messages arrive in order: the typing is done
            typed = dialog.GetDlgItemTextA(kEdit);
        return msg->message == WM_CHAR && msg->wParam == 'x';  // drop every 'x'
    };
    dialog.onInit = [](ScriptedDialog& d) {
        const HWND edit = d.GetDlgItem(kEdit);
        for (wchar_t ch : std::wstring(L"axbx"))
            PostMessageW(edit, WM_CHAR, ch, 1);
        PostMessageW(edit, WM_RBUTTONDOWN, MK_RBUTTON, 0);
        PostMessageW(d.Hwnd(), WM_APP, 1, 0);
    };
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(typed, "ab");
    EXPECT_EQ(rightClicks, 1);
}

// Checks that the owner is disabled only while the dialog runs, and that a window of the same
// thread still gets its posted message from inside the modal loop.
TEST(DialogBase, OwnerIsDisabledWhileTheDialogRunsAndOtherWindowsGetTheirMessages)
{
    const HWND owner =
        CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    // A window of the same thread, like the command bus's dispatch window.
    WNDCLASSW wc{};
    wc.lpszClassName = L"KorvaneTestReceiver";
    wc.lpfnWndProc = ReceiverProc;
    RegisterClassW(&wc);
    // Message-only window with HWND_MESSAGE as parent. It is never shown but still receives posted
    // messages.
    const HWND other =
        CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(other);

    const DialogTemplate t = StandardTemplate();
    ScriptedDialog dialog(t.Get(), owner);
    bool ownerEnabledInside = true;
    dialog.onInit = [&](ScriptedDialog& d) { PostMessageW(d.GetDlgItem(kCustom), BM_CLICK, 0, 0); };
    dialog.onCommand = [&](ScriptedDialog& d, WORD id) {
        ownerEnabledInside = IsWindowEnabled(owner) != FALSE;
        // Post to the other window, then end once that has arrived.
        PostMessageW(other, WM_APP + 1, 0, 1);
        PostMessageW(d.Hwnd(), WM_APP, 5, 0);
        return true;
    };
    EXPECT_EQ(dialog.DoModal(), 5);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetWindowLongPtrW(other, GWLP_USERDATA), 1);
    DestroyWindow(other);
    DestroyWindow(owner);
}

// A modal dialog opened from the outer dialog's command handler runs its own loop. The outer
// dialog stays disabled and is the inner dialog's owner until the inner one ends, then it is
// enabled again and its loop continues.
TEST(DialogBase, NestedDialogEndsFirstAndGivesTheOuterItsLoopBack)
{
    const DialogTemplate t = StandardTemplate();
    ScriptedDialog outer(t.Get());
    INT_PTR innerResult = 0;
    bool outerEnabledInside = false;  // after the inner dialog has ended
    bool outerDisabledInside = false;
    outer.onInit = [&](ScriptedDialog& d) { PostMessageW(d.Hwnd(), WM_COMMAND, MAKEWPARAM(kCustom, BN_CLICKED), 0); };
    outer.onCommand = [&](ScriptedDialog& d, WORD id) {
        if (id != kCustom)
            return false;  // the edit's focus notifications
        // No parent given: the active window, the outer dialog, becomes the owner.
        ScriptedDialog inner(t.Get());
        inner.onInit = [&](ScriptedDialog& i) { PostMessageW(i.Hwnd(), WM_APP, 4, 0); };
        inner.preTranslate = [&](MSG* msg) {
            if (msg->message == WM_APP)
                outerDisabledInside = !IsWindowEnabled(d.Hwnd()) && GetWindow(msg->hwnd, GW_OWNER) == d.Hwnd();
            return false;
        };
        innerResult = inner.DoModal();
        // Read after the inner DoModal has returned, so this shows the outer dialog was enabled
        // again.
        outerEnabledInside = IsWindowEnabled(d.Hwnd()) != FALSE;
        PostMessageW(d.Hwnd(), WM_APP, 6, 0);
        return true;
    };
    EXPECT_EQ(outer.DoModal(), 6);
    EXPECT_EQ(innerResult, 4);
    EXPECT_TRUE(outerDisabledInside);
    EXPECT_TRUE(outerEnabledInside);
}

// A WM_QUIT reaching the dialog ends it with IDCANCEL and is posted again, so the loop outside
// still finds it with its exit code 17.
TEST(DialogBase, QuitRequestEndsTheDialogAndStaysForTheOuterLoop)
{
    const DialogTemplate t = StandardTemplate();
    ScriptedDialog dialog(t.Get());
    dialog.onInit = [](ScriptedDialog&) { PostQuitMessage(17); };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 17u);
}

// A resource id with no dialog template in the module makes DoModal return -1.
TEST(DialogBase, MissingTemplateFails)
{
    CDialogBase dialog(static_cast<UINT>(31999));
    EXPECT_EQ(dialog.DoModal(), -1);
}

namespace {

using ResizeProbe = CheckedDialog<CLangResizeDlg>;

// Converts a control's screen rectangle into its parent's client coordinates. Both corners are
// mapped as two POINTs.
RECT ClientRectOf(HWND parent, HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

TEST(ResizeDlg, ControlsFollowTheirRates)
{
    DialogTemplate t(L"\xD55C\xAE00 \xC81C\xBAA9", WS_POPUP | WS_CAPTION | WS_THICKFRAME, 200, 150);  // "한글 제목"
    t.Static(1040, L"browser", 0, 0, 200, 100)
        .Static(1050, L"", 0, 100, 200, 1)
        .Add(0x0085, 1027, L"", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 110, 50, 120)
        .Button(2, L"Exit", 140, 130)
        .Button(1034, L"Refresh", 10, 130);
    ResizeProbe dialog(t.Get());
    // Rates are registered after InitResize. The "before" rectangles are taken after registration
    // and before the resize. The expected table shows a rate of 100 following the whole change in
    // size and 0 following none of it.
    dialog.check = [](ResizeProbe& d) {
        const HWND h = d.Hwnd();
        d.InitResize();
        d.SizeXYRate(1040, 100, 100);
        d.SizeXYRate(1050, 100, 0);
        d.MoveXYRate(1050, 0, 100);
        d.MoveXYRate(1027, 0, 100);
        d.MoveXYRate(1034, 0, 100);
        d.MoveXYRate(2, 100, 100);

        const int ids[] = {1040, 1050, 1027, 2, 1034};
        RECT before[5];
        for (int i = 0; i < 5; ++i)
            before[i] = ClientRectOf(h, GetDlgItem(h, ids[i]));
        // The open height of the drop-down list is recorded first, so a move can be shown to keep
        // it.
        RECT dropped{};
        SendMessageW(GetDlgItem(h, 1027), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        const int droppedHeight = dropped.bottom - dropped.top;

        RECT window{};
        GetWindowRect(h, &window);
        const int dx = 60, dy = 40;
        // Grows the window by 60 by 40 pixels and keeps its position, so each control's change can
        // be compared against dx and dy directly.
        SetWindowPos(h, nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER);

        struct Expect {
            int dLeft, dTop, dWidth, dHeight;
        } expected[] = {{0, 0, dx, dy}, {0, dy, dx, 0}, {0, dy, 0, 0}, {dx, dy, 0, 0}, {0, dy, 0, 0}};
        for (int i = 0; i < 5; ++i) {
            const RECT after = ClientRectOf(h, GetDlgItem(h, ids[i]));
            EXPECT_EQ(after.left - before[i].left, expected[i].dLeft) << ids[i];
            EXPECT_EQ(after.top - before[i].top, expected[i].dTop) << ids[i];
            EXPECT_EQ((after.right - after.left) - (before[i].right - before[i].left), expected[i].dWidth) << ids[i];
            EXPECT_EQ((after.bottom - after.top) - (before[i].bottom - before[i].top), expected[i].dHeight) << ids[i];
        }
        // A list that only moves keeps its open height.
        SendMessageW(GetDlgItem(h, 1027), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        EXPECT_EQ(dropped.bottom - dropped.top, droppedHeight);

        // The caption is not garbled by the language pass.
        wchar_t caption[32] = {};
        GetWindowTextW(h, caption, 32);
        EXPECT_STREQ(caption, L"\xD55C\xAE00 \xC81C\xBAA9");

        // The same icon is set as both big and small icon, and each is read back with WM_GETICON.
        HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        d.SetIcon(icon, TRUE);
        d.SetIcon(icon, FALSE);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_BIG, 0)), icon);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_SMALL, 0)), icon);
    };
    // CheckedDialog ends itself with IDOK once the check has run.
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// -2 fills unused id slots. Each call expects 3, the children of this four-control dialog that are
// not listed, and a null window gives 0.
TEST(WindowOperations, EnableChildWindowKeepsTheListedControls)
{
    DialogTemplate t(L"main", WS_POPUP | WS_CAPTION, 200, 100);
    t.Button(2, L"Exit", 10, 10).Button(3, L"Apply", 70, 10).Button(1041, L"Send", 130, 10).Edit(kEdit, 10, 40, 100);
    ScriptedDialog dialog(t.Get());
    dialog.onInit = [](ScriptedDialog& d) {
        const HWND h = d.Hwnd();
        auto enabled = [h](int id) { return IsWindowEnabled(GetDlgItem(h, id)) != FALSE; };

        // As in a scheduled run: everything off except Exit.
        EXPECT_EQ(CUtilityLib::EnableChildWindow(h, FALSE, 2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2), 3);
        EXPECT_TRUE(enabled(2));
        EXPECT_FALSE(enabled(3));
        EXPECT_FALSE(enabled(1041));
        EXPECT_FALSE(enabled(kEdit));

        // Listed controls keep whatever state they have, in any slot.
        EnableWindow(GetDlgItem(h, 2), FALSE);
        // Exit sits in the last slot here and keeps the disabled state it was given just before
        // the call.
        EXPECT_EQ(CUtilityLib::EnableChildWindow(h, TRUE, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, 2), 3);
        EXPECT_FALSE(enabled(2));
        EXPECT_TRUE(enabled(3));
        EXPECT_TRUE(enabled(kEdit));

        EXPECT_EQ(CUtilityLib::EnableChildWindow(nullptr, FALSE), 0);
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// GetTopWindow follows parent and owner links to the root: the child leads to the popup and the
// popup to its owner. A window with no owner is its own top.
TEST(WindowOperations, GetTopWindowFindsTheRootOwner)
{
    const HWND owner =
        CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const HWND popup =
        CreateWindowExW(0, L"STATIC", L"popup", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
    const HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, popup, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner && popup && child);
    EXPECT_EQ(CUtilityLib::GetTopWindow(child), owner);
    EXPECT_EQ(CUtilityLib::GetTopWindow(popup), owner);
    EXPECT_EQ(CUtilityLib::GetTopWindow(owner), owner);
    EXPECT_EQ(CUtilityLib::GetTopWindow(nullptr), nullptr);
    DestroyWindow(owner);
    // Destroying the owner also destroys the owned popup and the popup's child, so the child's
    // handle no longer leads anywhere.
    EXPECT_EQ(CUtilityLib::GetTopWindow(child), nullptr);  // gone with its owner
}
