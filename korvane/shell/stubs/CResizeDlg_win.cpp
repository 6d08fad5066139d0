/*
 * Runs the dialog through DialogBoxParamA and a static procedure that finds the object through the
 * window's user data, then lays out registered controls on every resize. WM_INITDIALOG stores the
 * object and window handle before OnInitDialog runs. Later messages go to WindowProc, and m_hWnd
 * is cleared once the window is destroyed.
 */
#include "CResizeDlg.h"

CResizeDlg::CResizeDlg(UINT nID, HWND hParent) : m_nID(nID), m_hParent(hParent) {}
CResizeDlg::~CResizeDlg() = default;

INT_PTR CResizeDlg::DoModal()
{
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nID), m_hParent, DlgProc,
                           reinterpret_cast<LPARAM>(this));
}
BOOL CResizeDlg::OnInitDialog() { return TRUE; }
void CResizeDlg::OnOK() { EndDialog(m_hWnd, IDOK); }
void CResizeDlg::OnCancel() { EndDialog(m_hWnd, IDCANCEL); }

INT_PTR CALLBACK CResizeDlg::DlgProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    CResizeDlg* self;
    if (m == WM_INITDIALOG) {
        self = reinterpret_cast<CResizeDlg*>(l);
        // Messages that arrive before WM_INITDIALOG find no pointer and get FALSE from the check
        // below.
        SetWindowLongPtrA(h, DWLP_USER, l);
        self->m_hWnd = h;
        return self->OnInitDialog();
    }
    self = reinterpret_cast<CResizeDlg*>(GetWindowLongPtrA(h, DWLP_USER));
    if (!self) return FALSE;
    INT_PTR r = self->WindowProc(m, w, l);
    if (m == WM_NCDESTROY) self->m_hWnd = nullptr;
    return r;
}

INT_PTR CResizeDlg::WindowProc(UINT m, WPARAM w, LPARAM l)
{
    switch (m) {
    case WM_COMMAND:
        // OK reacts only to a button click, while any WM_COMMAND carrying IDCANCEL cancels,
        // including the Escape key.
        if (LOWORD(w) == IDOK && HIWORD(w) == BN_CLICKED) { OnOK(); return TRUE; }
        if (LOWORD(w) == IDCANCEL) { OnCancel(); return TRUE; }
        return OnCommand(w, l);
    case WM_SIZE:
        // A minimized window reports a zero client size, which would collapse every control.
        if (w != SIZE_MINIMIZED) Relayout();
        return FALSE;
    }
    return FALSE;
}

void CResizeDlg::InitResize()
{
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    m_base = {rc.right, rc.bottom};
}

void CResizeDlg::SizeXYRate(int id, int x, int y)
{
    // A second call for the same control updates its rates and keeps the rectangle taken on the
    // first call.
    for (auto& r : m_rules) if (r.id == id) { r.sx = x; r.sy = y; return; }
    Rule r{id, {}, x, y, 0, 0};
    HWND c = GetDlgItem(m_hWnd, id);
    GetWindowRect(c, &r.rc);
    // Converts the screen rectangle to dialog client coordinates, which SetWindowPos expects for a
    // child.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r.rc), 2);
    m_rules.push_back(r);
}

void CResizeDlg::MoveXYRate(int id, int x, int y)
{
    for (auto& r : m_rules) if (r.id == id) { r.mx = x; r.my = y; return; }
    Rule r{id, {}, 0, 0, x, y};
    HWND c = GetDlgItem(m_hWnd, id);
    GetWindowRect(c, &r.rc);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r.rc), 2);
    m_rules.push_back(r);
}

void CResizeDlg::Relayout()
{
    // Without InitResize the base width stays zero, and nothing is moved.
    if (m_base.cx == 0) return;
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    int dx = rc.right - m_base.cx, dy = rc.bottom - m_base.cy;
    for (auto& r : m_rules) {
        // Example: if the client grows 200 pixels wider, mx 50 moves the control 100 pixels right
        // and sx 100 widens it by the full 200.
        int x = r.rc.left + dx * r.mx / 100, y = r.rc.top + dy * r.my / 100;
        int cx = r.rc.right - r.rc.left + dx * r.sx / 100, cy = r.rc.bottom - r.rc.top + dy * r.sy / 100;
        SetWindowPos(GetDlgItem(m_hWnd, r.id), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    InvalidateRect(m_hWnd, nullptr, TRUE);
}
