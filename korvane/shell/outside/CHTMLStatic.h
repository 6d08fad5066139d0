// A static control that shows its text as simple HTML (see SimpleHtml.h): it
// subclasses an existing static control, keeps the markup as the window text (so
// GetWindowText still reads what was set) and paints the styled, wrapped result
// with the control's font, background and alignment rules.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "common/win/UniqueAny.h"
#include "oxutil/ui/SimpleHtml.h"

class CHTMLStatic {
public:
    CHTMLStatic() = default;
    // Gives the window its own procedure back when it still exists.
    ~CHTMLStatic();

    CHTMLStatic(const CHTMLStatic&) = delete;
    CHTMLStatic& operator=(const CHTMLStatic&) = delete;

    // Takes over the control nID of the dialog hParent; FALSE when there is none or
    // this object already has a window.
    BOOL SubclassDlgItem(UINT nID, HWND hParent);
    BOOL SubclassWindow(HWND hWnd);
    void UnsubclassWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Replaces the shown markup and repaints.
    void SetWindowTextA(const std::string& html);
    std::string GetWindowTextA() const;

    // The parsed form of the current text (what is painted).
    const std::vector<simple_html::Paragraph>& GetParagraphs() const { return m_paragraphs; }

private:
    static LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    void ReparseText();
    void Paint(HDC hDC, const RECT& client);
    HFONT BoldFont(HFONT hNormal);

    HWND m_hWnd = nullptr;
    WNDPROC m_pfnPrevious = nullptr;
    std::vector<simple_html::Paragraph> m_paragraphs;
    common::UniqueFont m_boldFont;
    HFONT m_hBoldSource = nullptr;  // the normal font m_boldFont was made from
};

#endif  // _WIN32
