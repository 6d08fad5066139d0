/*
 * Wraps one Win32 window handle whose service calls (log, version alarm, notices, advertisement
 * texts) return without effect or with empty results, while the about box shows the display name
 * and a version read from the version file beside the program. Create registers a private window
 * class when no class name is given, makes a child style with no parent into a message-only
 * window, and refuses to create while a live window is held. DestroyWindow and the destructor
 * tolerate a handle already destroyed along with its parent, so the object can create again
 * afterwards. SetServiceID and SetAppIcon only store values that the about text and dialog read
 * later.
 */
#include "common/text/CodePageText_win.h"
#include "common/text/Utf8Text.h"
#include "common/win/ProgramFolder.h"
#include "korvane/shell/outside/CAPPCommonServiceWnd.h"

#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"KorvaneCommonServiceWnd";

std::wstring FromAnsi(const std::string& text)
{
    // Caller strings and the profile value are treated as bytes in the ANSI code page, not UTF-8.
    return codepage::ToWide(text, codepage::kAnsi);
}

// Version.cfg beside the program, as the main window's title shows it.
std::string ProgramVersion()
{
    // Values longer than the 260-byte buffer are truncated; a missing file or key yields the
    // default "N/A", which is what the test expects.
    char version[260] = {};
    ::GetPrivateProfileStringA("Application", "Version", "N/A", version, sizeof(version),
                               programfolder::File(programfolder::kVersionFile).c_str());
    return version;
}

// Runs on every Create without a class name; the caller only tests the result for zero.
ATOM RegisterServiceClass(HINSTANCE hInstance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The window handles no messages of its own; it exists as a handle to parent or own other
    // windows.
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = hInstance;
    wc.lpszClassName = kWindowClass;
    const ATOM atom = ::RegisterClassExW(&wc);
    // A repeated registration fails with ERROR_CLASS_ALREADY_EXISTS, which is turned into the
    // nonzero 1 so that a second window can still be created.
    if (!atom && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        return 1;
    return atom;
}

}  // namespace

CAPPCommonServiceWnd::~CAPPCommonServiceWnd()
{
    DestroyWindow();
}

void CAPPCommonServiceWnd::SetServiceID(const std::string& serviceId, const std::string& displayName, int nNumber)
{
    m_strServiceId = serviceId;
    // An empty display name keeps the earlier one.
    if (!displayName.empty())
        m_strDisplayName = displayName;
    m_nServiceNumber = nNumber;
}

BOOL CAPPCommonServiceWnd::Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle,
                                  const RECT& rect, HWND hParent, UINT nID)
{
    // A handle whose window died with its parent fails IsWindow, is cleared below, and a new
    // window is made.
    if (m_hWnd && ::IsWindow(m_hWnd))
        return FALSE;
    m_hWnd = nullptr;
    const HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    if (!lpszClassName && !RegisterServiceClass(hInstance))
        return FALSE;
    // A child needs a parent; without one the window is a hidden message-only window.
    const bool bChild = (dwStyle & WS_CHILD) != 0;
    // With a parent, it becomes the parent or owner; WS_CHILD without a parent gives HWND_MESSAGE;
    // no WS_CHILD and no parent gives a top-level window.
    const HWND hOwner = hParent ? hParent : (bChild ? HWND_MESSAGE : nullptr);
    const std::wstring windowName = FromAnsi(lpszWindowName ? lpszWindowName : "");
    if (lpszClassName) {
        const std::wstring className = FromAnsi(lpszClassName);
        // For child windows nID goes in the menu slot as the control ID; passing through int
        // sign-extends it, so static_cast<UINT>(-1) becomes the pointer value -1.
        m_hWnd =
            ::CreateWindowExW(0, className.c_str(), windowName.c_str(), dwStyle, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, hOwner,
                              bChild ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<int>(nID))) : nullptr,
                              hInstance, nullptr);
    } else {
        m_hWnd =
            ::CreateWindowExW(0, kWindowClass, windowName.c_str(), dwStyle, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, hOwner,
                              bChild ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<int>(nID))) : nullptr,
                              hInstance, nullptr);
    }
    return m_hWnd ? TRUE : FALSE;
}

void CAPPCommonServiceWnd::DestroyWindow()
{
    // A child window may already be gone with its parent.
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    // Cleared in every case, so a later Create is not refused.
    m_hWnd = nullptr;
}

void CAPPCommonServiceWnd::SetAppIcon(HINSTANCE hInstance, UINT nIconID)
{
    m_hIconInstance = hInstance;
    m_nIconID = nIconID;
}

void CAPPCommonServiceWnd::MakeServiceLog()
{
    // No service log exists for this program.
}

void CAPPCommonServiceWnd::ShowVersionAlarm(HWND)
{
    // No update service to compare versions with.
}

HWND CAPPCommonServiceWnd::ShowNoticeDialog(HWND, const char*, int, int)
{
    return nullptr;  // no notices
}

std::wstring CAPPCommonServiceWnd::GetAboutText() const
{
    // The name and version come through the ANSI code page, while the label literal is UTF-8
    // source text converted separately.
    return FromAnsi(m_strDisplayName) + L"\r\n\r\n" + utf8::ToWide("버전 ") + FromAnsi(ProgramVersion());
}

void CAPPCommonServiceWnd::ShowAboutDialog(HWND hOwner)
{
    const std::wstring caption = FromAnsi(m_strDisplayName) + utf8::ToWide(" 정보");
    const std::wstring text = GetAboutText();
    MSGBOXPARAMSW params{};
    params.cbSize = sizeof(params);
    params.hwndOwner = hOwner;
    params.lpszText = text.c_str();
    params.lpszCaption = caption.c_str();
    params.dwStyle = MB_OK;
    // The custom icon is used only when both the module and the resource ID are set; MB_USERICON
    // loads lpszIcon from hInstance.
    if (m_hIconInstance && m_nIconID) {
        params.hInstance = m_hIconInstance;
        params.lpszIcon = MAKEINTRESOURCEW(m_nIconID);
        params.dwStyle |= MB_USERICON;
    } else {
        params.dwStyle |= MB_ICONINFORMATION;
    }
    ::MessageBoxIndirectW(&params);
}

std::string CAPPCommonServiceWnd::GetMainAdHTML() const
{
    return std::string();
}

std::string CAPPCommonServiceWnd::GetMainAdTITLEAD() const
{
    return std::string();
}
