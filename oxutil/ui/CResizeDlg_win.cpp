/*
 * A dialog that moves and resizes its controls by percentages of how far its client area has
 * changed since InitResize. InitResize must run once the window exists: it records the base client
 * size, takes the window's current size as the minimum tracking size, and clears the rules.
 * SizeXYRate and MoveXYRate then record each control's starting rectangle and rates. On each
 * WM_SIZE, ApplyLayout places every control from its starting rectangle plus its share of the
 * change.
 */
#include "korvane/shell/outside/CResizeDlg.h"

#include <algorithm>

CResizeDlg::CResizeDlg(UINT nIDTemplate, HWND hParent, HINSTANCE hResource)
    : CDialogBase(nIDTemplate, hParent, hResource)
{
}

CResizeDlg::CResizeDlg(const DLGTEMPLATE* pTemplate, HWND hParent) : CDialogBase(pTemplate, hParent) {}

void CResizeDlg::InitResize()
{
    if (!m_hWnd)
        return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_baseClient = {client.right - client.left, client.bottom - client.top};
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // The window's size at InitResize becomes the minimum, so the dialog cannot be dragged smaller
    // than that.
    m_minTrack = {window.right - window.left, window.bottom - window.top};
    // Calling InitResize again discards the earlier rules.
    m_rules.clear();
    m_bResizeReady = true;
}

CResizeDlg::Rule* CResizeDlg::FindOrAddRule(int nID)
{
    // Before InitResize, rule calls are ignored.
    if (!m_bResizeReady)
        return nullptr;
    // A second call for the same ID updates the existing rule and keeps its original base
    // rectangle.
    auto it = std::find_if(m_rules.begin(), m_rules.end(), [nID](const Rule& r) { return r.nID == nID; });
    if (it != m_rules.end())
        return &*it;
    HWND hControl = GetDlgItem(nID);
    if (!hControl)
        return nullptr;
    Rule rule;
    rule.nID = nID;
    ::GetWindowRect(hControl, &rule.base);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rule.base), 2);
    m_rules.push_back(rule);
    return &m_rules.back();
}

void CResizeDlg::SizeXYRate(int nID, int nXRate, int nYRate)
{
    if (Rule* rule = FindOrAddRule(nID)) {
        rule->nSizeX = nXRate;
        rule->nSizeY = nYRate;
        // Only rules set through SizeXYRate change size; the others keep their size.
        rule->bSizes = true;
    }
}

void CResizeDlg::MoveXYRate(int nID, int nXRate, int nYRate)
{
    if (Rule* rule = FindOrAddRule(nID)) {
        rule->nMoveX = nXRate;
        rule->nMoveY = nYRate;
    }
}

void CResizeDlg::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    if (m_hWnd)
        ::SendMessageW(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
}

void CResizeDlg::ApplyLayout(int cx, int cy)
{
    if (!m_bResizeReady || m_rules.empty())
        return;
    const int dx = cx - m_baseClient.cx;
    const int dy = cy - m_baseClient.cy;
    HDWP hdwp = ::BeginDeferWindowPos(static_cast<int>(m_rules.size()));
    for (const Rule& rule : m_rules) {
        HWND hControl = GetDlgItem(rule.nID);
        if (!hControl)
            continue;
        // Rates are percentages of the change: if the dialog grows 100 pixels wider and nMoveX is
        // 50, the control moves 50 pixels to the right. Integer division truncates toward zero, so
        // -101 * 50 / 100 gives -50.
        const int x = rule.base.left + dx * rule.nMoveX / 100;
        const int y = rule.base.top + dy * rule.nMoveY / 100;
        // When the dialog shrinks, the width is clamped at zero rather than going negative.
        const int width = std::max(0, static_cast<int>(rule.base.right - rule.base.left) + dx * rule.nSizeX / 100);
        const int height = std::max(0, static_cast<int>(rule.base.bottom - rule.base.top) + dy * rule.nSizeY / 100);
        // Controls that only move keep their size: a drop-down list's window height
        // is its open height, which its on-screen rectangle does not show.
        const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (rule.bSizes ? 0 : SWP_NOSIZE);
        // BeginDeferWindowPos or DeferWindowPos can return null; from then on, each remaining
        // control is placed on its own with SetWindowPos.
        if (hdwp)
            hdwp = ::DeferWindowPos(hdwp, hControl, nullptr, x, y, width, height, flags);
        else
            ::SetWindowPos(hControl, nullptr, x, y, width, height, flags);
    }
    if (hdwp)
        ::EndDeferWindowPos(hdwp);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CResizeDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SIZE:
        // Sizes sent while the dialog is minimized are skipped. Returning false lets the dialog's
        // default handling go on.
        if (wParam != SIZE_MINIMIZED)
            ApplyLayout(LOWORD(lParam), HIWORD(lParam));
        return false;
    case WM_GETMINMAXINFO:
        if (m_bResizeReady) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = m_minTrack.cx;
            info->ptMinTrackSize.y = m_minTrack.cy;
            // The result, 0, is passed back through DWLP_MSGRESULT by the base DialogProc.
            result = 0;
            return true;
        }
        return false;
    default:
        return CDialogBase::OnMessage(message, wParam, lParam, result);
    }
}

void CResizeDlg::OnOK()
{
    CDialogBase::OnOK();
}

void CResizeDlg::OnCancel()
{
    CDialogBase::OnCancel();
}
