/*
 * Paints a dialog's static control from a small subset of HTML. The text is kept on the object,
 * and a subclass procedure paints it: it strips the tags and honours only centring, bold and two
 * colours. SubclassDlgItem must run first, since it binds the control and hands this object to the
 * procedure as reference data.
 */
#include "CHTMLStatic.h"
#include <commctrl.h>

void CHTMLStatic::SubclassDlgItem(UINT id, HWND hParent)
{
    m_hWnd = GetDlgItem(hParent, id);
    // The control's existing text, cut to 1023 characters, becomes the initial markup.
    char buf[1024] = {};
    GetWindowTextA(m_hWnd, buf, sizeof buf);
    m_text = buf;
    SetWindowSubclass(m_hWnd, Proc, 1, reinterpret_cast<DWORD_PTR>(this));
}

BOOL CHTMLStatic::SetWindowTextA(const char* text)
{
    m_text = text ? text : "";
    ::SetWindowTextA(m_hWnd, m_text.c_str());
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

LRESULT CALLBACK CHTMLStatic::Proc(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref)
{
    auto* self = reinterpret_cast<CHTMLStatic*>(ref);
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        std::string plain;
        bool center = false, bold = false, inTag = false;
        COLORREF color = GetSysColor(COLOR_WINDOWTEXT);
        std::string tag;
        for (char c : self->m_text) {
            // Tags are neither nested nor closed, so each flag stays set for the rest of the text;
            // for example "<b>a</b>b" draws "ab" all bold, because "/b" matches nothing.
            if (c == '<') { inTag = true; tag.clear(); continue; }
            if (c == '>') {
                inTag = false;
                std::string t = tag;
                for (auto& x : t) x = char(tolower((unsigned char)x));
                if (t.find("align=center") != std::string::npos) center = true;
                if (t == "b") bold = true;
                if (t.find("color=blue") != std::string::npos) color = RGB(0, 0, 255);
                if (t.find("color=gray") != std::string::npos) color = RGB(128, 128, 128);
                continue;
            }
            if (inTag) tag += c; else plain += c;
        }
        RECT rc;
        GetClientRect(h, &rc);
        // Starts from the parent dialog's font, so bold changes only the weight.
        HFONT f = reinterpret_cast<HFONT>(SendMessageA(GetParent(h), WM_GETFONT, 0, 0));
        LOGFONTA lf{};
        GetObjectA(f, sizeof lf, &lf);
        if (bold) lf.lfWeight = FW_BOLD;
        HFONT nf = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, nf);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, color);
        DrawTextA(dc, plain.c_str(), -1, &rc, (center ? DT_CENTER : DT_LEFT) | DT_SINGLELINE | DT_VCENTER);
        SelectObject(dc, old);
        DeleteObject(nf);
        EndPaint(h, &ps);
        return 0;
    }
    if (m == WM_NCDESTROY) RemoveWindowSubclass(h, Proc, 1);
    return DefSubclassProc(h, m, w, l);
}
