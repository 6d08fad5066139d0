#include "oxutil/ui/CDialogBase_win.h"

#include "oxutil/ui/WindowText_win.h"

namespace {

constexpr char kThisProperty[] = "Korvane.CDialogBase";

BOOL CALLBACK FindShownDialog(HWND hWnd, LPARAM found)
{
    if (::IsWindowVisible(hWnd) && ::IsWindowEnabled(hWnd) && ::GetPropA(hWnd, kThisProperty)) {
        *reinterpret_cast<HWND*>(found) = hWnd;
        return FALSE;
    }
    return TRUE;
}

// A dialog started without a parent belongs to the window the user works in, as
// in the framework: the thread's active window, else its shown dialog. Without
// an owner, the window behind a modal dialog would stay usable.
HWND DefaultOwner()
{
    if (HWND hActive = ::GetActiveWindow())
        return ::GetAncestor(hActive, GA_ROOT);
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindShownDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

CDialogBase::CDialogBase(UINT nIDTemplate, HWND hParent, HINSTANCE hResource)
    : m_nIDTemplate(nIDTemplate), m_hResource(hResource), m_hParent(hParent)
{
}

CDialogBase::CDialogBase(const DLGTEMPLATE* pTemplate, HWND hParent) : m_pTemplate(pTemplate), m_hParent(hParent) {}

CDialogBase::~CDialogBase()
{
    // Normally DoModal has destroyed the window; this covers an object that dies
    // while its window still exists (for example a failed start).
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

CDialogBase* CDialogBase::FromHandle(HWND hWnd)
{
    return hWnd ? static_cast<CDialogBase*>(::GetPropA(hWnd, kThisProperty)) : nullptr;
}

HWND CDialogBase::CreateDialogWindow(HWND hParent)
{
    const HINSTANCE hInstance = m_hResource ? m_hResource : ::GetModuleHandleA(nullptr);
    const LPARAM self = reinterpret_cast<LPARAM>(this);
    if (m_pTemplate)
        return ::CreateDialogIndirectParamW(hInstance, m_pTemplate, hParent, &CDialogBase::StaticDialogProc, self);
    return ::CreateDialogParamW(hInstance, MAKEINTRESOURCEW(m_nIDTemplate), hParent, &CDialogBase::StaticDialogProc,
                                self);
}

INT_PTR CDialogBase::DoModal()
{
    if (m_hWnd)
        return -1;  // already running
    m_bEnded = false;
    m_nResult = -1;

    // The owner is disabled only while the dialog exists, and only if it was enabled.
    const HWND hParent = m_hParent ? m_hParent : DefaultOwner();
    const HWND hOwner = hParent ? ::GetAncestor(hParent, GA_ROOT) : nullptr;
    if (!CreateDialogWindow(hParent)) {
        m_hWnd = nullptr;
        return -1;
    }
    const bool bOwnerDisabled = hOwner && hOwner != m_hWnd && ::IsWindowEnabled(hOwner);
    if (bOwnerDisabled)
        ::EnableWindow(hOwner, FALSE);

    if (!m_bEnded) {
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        RunModalLoop();
    }

    // Give the activation back before the window goes, so the owner does not fall
    // behind other programs' windows.
    if (bOwnerDisabled)
        ::EnableWindow(hOwner, TRUE);
    if (hOwner && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(hOwner);
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);  // WM_NCDESTROY clears m_hWnd
    m_hWnd = nullptr;
    return m_nResult;
}

bool CDialogBase::IsOwnMessage(const MSG& msg) const
{
    return msg.hwnd && (msg.hwnd == m_hWnd || ::IsChild(m_hWnd, msg.hwnd));
}

void CDialogBase::RunModalLoop()
{
    MSG msg{};
    while (!m_bEnded && m_hWnd) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            // Someone asked the thread to quit: end this dialog and let the
            // outer loop see the request as well.
            m_nResult = IDCANCEL;
            m_bEnded = true;
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (IsOwnMessage(msg) && PreTranslateMessage(&msg))
            continue;
        if (m_hWnd && ::IsDialogMessageW(m_hWnd, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void CDialogBase::EndDialog(INT_PTR nResult)
{
    m_nResult = nResult;
    m_bEnded = true;
    if (m_hWnd)
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the loop if it is waiting
}

HWND CDialogBase::GetDlgItem(int nID) const
{
    return m_hWnd ? ::GetDlgItem(m_hWnd, nID) : nullptr;
}

std::string CDialogBase::GetWindowTextA() const
{
    return WindowTextOf(m_hWnd);
}

void CDialogBase::SetWindowTextA(const std::string& text)
{
    if (m_hWnd)
        ::SetWindowTextA(m_hWnd, text.c_str());
}

std::string CDialogBase::GetDlgItemTextA(int nID) const
{
    return WindowTextOf(GetDlgItem(nID));
}

void CDialogBase::SetDlgItemTextA(int nID, const std::string& text)
{
    if (HWND hItem = GetDlgItem(nID))
        ::SetWindowTextA(hItem, text.c_str());
}

BOOL CDialogBase::IsDlgButtonChecked(int nID) const
{
    return m_hWnd ? static_cast<BOOL>(::IsDlgButtonChecked(m_hWnd, nID)) : FALSE;
}

void CDialogBase::CheckDlgButton(int nID, UINT nCheck)
{
    if (m_hWnd)
        ::CheckDlgButton(m_hWnd, nID, nCheck);
}

void CDialogBase::EnableDlgItem(int nID, BOOL bEnable)
{
    if (HWND hItem = GetDlgItem(nID))
        ::EnableWindow(hItem, bEnable);
}

BOOL CDialogBase::OnInitDialog()
{
    DoDataExchange();
    return TRUE;
}

void CDialogBase::OnOK()
{
    EndDialog(IDOK);
}

void CDialogBase::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialogBase::OnCommand(WORD, WORD, HWND)
{
    return false;
}

bool CDialogBase::OnMessage(UINT, WPARAM, LPARAM, LRESULT&)
{
    return false;
}

bool CDialogBase::PreTranslateMessage(MSG*)
{
    return false;
}

INT_PTR CALLBACK CDialogBase::StaticDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDialogBase* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogBase*>(lParam);
        self->m_hWnd = hWnd;
        ::SetPropA(hWnd, kThisProperty, self);
    } else {
        self = FromHandle(hWnd);
    }
    if (!self)
        return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT) and after the end
    const INT_PTR result = self->DialogProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::RemovePropA(hWnd, kThisProperty);
        self->m_hWnd = nullptr;
    }
    return result;
}

INT_PTR CDialogBase::DialogProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT handled = 0;
    if (message != WM_INITDIALOG && message != WM_NCDESTROY && OnMessage(message, wParam, lParam, handled)) {
        // Messages that return a value (brushes, hit tests, ...) return it directly;
        // for the others the result goes through DWLP_MSGRESULT.
        switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
            return static_cast<INT_PTR>(handled);
        default:
            ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, handled);
            return TRUE;
        }
    }

    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND: {
        const WORD id = LOWORD(wParam);
        const WORD code = HIWORD(wParam);
        const HWND hControl = reinterpret_cast<HWND>(lParam);
        if (id == IDOK && (code == BN_CLICKED || !hControl)) {
            OnOK();
            return TRUE;
        }
        if (id == IDCANCEL && (code == BN_CLICKED || !hControl)) {
            OnCancel();
            return TRUE;
        }
        return OnCommand(id, code, hControl) ? TRUE : FALSE;
    }
    case WM_CLOSE:
        OnCancel();
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}
