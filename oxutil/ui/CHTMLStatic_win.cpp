/*
 * Subclasses an existing static control so that its window text is read as simple HTML. The text
 * is parsed into paragraphs each time it is set, and painting lays those runs out in the control's
 * width, drawing each run in a normal or bold font and in its own colour. The window is tied to
 * the object through a window property that holds the object's address; StaticWndProc reads it to
 * route messages to WndProc, which passes what it does not handle to the procedure that was saved
 * when subclassing. The original procedure is put back at WM_NCDESTROY or in the destructor,
 * whichever comes first. The bold font is cached for the normal font it was made from.
 */
#include "korvane/shell/outside/CHTMLStatic.h"

#include "common/win/GdiScopes.h"
#include "oxutil/ui/WindowText_win.h"

namespace {

// The presence of this property on a window marks it as already subclassed, so a second
// SubclassWindow on the same window fails.
constexpr char kThisProperty[] = "Korvane.CHTMLStatic";

// Turns 0xRRGGBB into a COLORREF, which keeps red in the low byte: for example, 0x336699 becomes
// RGB(0x33, 0x66, 0x99).
COLORREF ToColorRef(uint32_t rgb)
{
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

// Puts the original procedure back while the window still exists, so that no later message reaches
// a destroyed object.
CHTMLStatic::~CHTMLStatic()
{
    UnsubclassWindow();
}

BOOL CHTMLStatic::SubclassDlgItem(UINT nID, HWND hParent)
{
    // GetDlgItem gives null for an unknown ID, and SubclassWindow then returns FALSE.
    return SubclassWindow(::GetDlgItem(hParent, static_cast<int>(nID)));
}

BOOL CHTMLStatic::SubclassWindow(HWND hWnd)
{
    // Refuses when this object is already bound, when the handle is null or not a window, or when
    // another object has already subclassed the window.
    if (m_hWnd || !hWnd || !::IsWindow(hWnd) || ::GetPropA(hWnd, kThisProperty))
        return FALSE;
    // The property is set before the procedure is swapped, so StaticWndProc finds the object from
    // the first message onward.
    if (!::SetPropA(hWnd, kThisProperty, this))
        return FALSE;
    m_hWnd = hWnd;
    m_pfnPrevious = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CHTMLStatic::StaticWndProc)));
    // Text set before subclassing is parsed here, because WM_SETTEXT handling only sees changes
    // made later.
    ReparseText();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

void CHTMLStatic::UnsubclassWindow()
{
    if (!m_hWnd)
        return;
    // When the window is already gone, only the object's fields are cleared.
    if (::IsWindow(m_hWnd)) {
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnPrevious));
        ::RemovePropA(m_hWnd, kThisProperty);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    m_hWnd = nullptr;
    m_pfnPrevious = nullptr;
}

void CHTMLStatic::SetWindowTextA(const std::string& html)
{
    // This does nothing while no window is bound.
    if (m_hWnd)
        ::SetWindowTextA(m_hWnd, html.c_str());  // our procedure reparses and repaints
}

std::string CHTMLStatic::GetWindowTextA() const
{
    return WindowTextOf(m_hWnd);
}

void CHTMLStatic::ReparseText()
{
    // m_paragraphs is replaced as a whole; Paint indexes into its runs through the layout's
    // paragraph and run numbers.
    m_paragraphs = simple_html::Parse(GetWindowTextA());
}

LRESULT CALLBACK CHTMLStatic::StaticWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<CHTMLStatic*>(::GetPropA(hWnd, kThisProperty));
    // When no object is bound to the window, messages go to DefWindowProcA.
    if (!self)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    return self->WndProc(message, wParam, lParam);
}

LRESULT CHTMLStatic::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // These are copied first because UnsubclassWindow, at WM_NCDESTROY, clears the members before
    // the previous procedure is called.
    const HWND hWnd = m_hWnd;
    const WNDPROC previous = m_pfnPrevious;
    switch (message) {
    case WM_SETTEXT: {
        // The previous procedure stores the text first, so ReparseText reads the new text.
        const LRESULT result = ::CallWindowProcA(previous, hWnd, message, wParam, lParam);
        ReparseText();
        ::InvalidateRect(hWnd, nullptr, FALSE);
        return result;
    }
    // A change of font, enabled state, size or system colours changes the drawing, so the control
    // is repainted after the default handling.
    case WM_SETFONT:
    case WM_ENABLE:
    case WM_SIZE:
    case WM_SYSCOLORCHANGE: {
        const LRESULT result = ::CallWindowProcA(previous, hWnd, message, wParam, lParam);
        ::InvalidateRect(hWnd, nullptr, FALSE);
        return result;
    }
    case WM_ERASEBKGND:
        // A nonzero return tells the system that the background counts as erased.
        return 1;  // painting fills the background itself, without flicker
    case WM_PAINT: {
        common::PaintScope paint(hWnd);
        RECT client{};
        ::GetClientRect(hWnd, &client);
        Paint(paint.dc(), client);
        return 0;
    }
    // The target DC comes in wParam; this message draws without BeginPaint, for example into
    // another window's DC.
    case WM_PRINTCLIENT: {
        RECT client{};
        ::GetClientRect(hWnd, &client);
        Paint(reinterpret_cast<HDC>(wParam), client);
        return 0;
    }
    case WM_NCDESTROY:
        // The window goes before this object: give it back its own procedure.
        UnsubclassWindow();
        return ::CallWindowProcA(previous, hWnd, message, wParam, lParam);
    default:
        return ::CallWindowProcA(previous, hWnd, message, wParam, lParam);
    }
}

HFONT CHTMLStatic::BoldFont(HFONT hNormal)
{
    // The cache is used only for the same source font; a new font from WM_SETFONT makes a new bold
    // font, and reset frees the old one.
    if (m_boldFont && m_hBoldSource == hNormal)
        return m_boldFont.get();
    LOGFONTA lf{};
    // A null source uses DEFAULT_GUI_FONT's description. If GetObjectA fails, bold runs are drawn
    // in the normal font.
    if (!::GetObjectA(hNormal ? hNormal : ::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf))
        return hNormal;
    lf.lfWeight = FW_BOLD;
    m_boldFont.reset(::CreateFontIndirectA(&lf));
    m_hBoldSource = hNormal;
    return m_boldFont ? m_boldFont.get() : hNormal;
}

void CHTMLStatic::Paint(HDC hTarget, const RECT& client)
{
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // An empty client area has nothing to draw and would give a zero-sized bitmap.
    if (width <= 0 || height <= 0)
        return;

    // Draw off screen and copy once: progress texts change many times a second.
    common::UniqueMemoryDC memoryDC(::CreateCompatibleDC(hTarget));
    common::UniqueBitmap bitmap(memoryDC ? ::CreateCompatibleBitmap(hTarget, width, height) : nullptr);
    // If the memory DC or the bitmap could not be made, drawing goes straight to the target.
    const HDC hDC = bitmap ? memoryDC.get() : hTarget;
    // When drawing goes straight to the target, the DC's current bitmap is selected again, so the
    // scope changes nothing.
    common::SelectObjectScope selectBitmap(hDC, bitmap ? static_cast<HGDIOBJ>(bitmap.get())
                                                       : ::GetCurrentObject(hDC, OBJ_BITMAP));
    common::SavedDCScope saved(hDC);

    // The parent chooses background and text colour, as for any static control.
    const HWND hParent = ::GetParent(m_hWnd);
    ::SetTextColor(hDC, ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(hDC, ::GetSysColor(COLOR_BTNFACE));
    // The parent's reply may also change the text colour set just above; GetTextColor below reads
    // it as the default colour.
    HBRUSH hBrush =
        hParent ? reinterpret_cast<HBRUSH>(::SendMessageA(hParent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hDC),
                                                          reinterpret_cast<LPARAM>(m_hWnd)))
                : nullptr;
    if (!hBrush)
        hBrush = ::GetSysColorBrush(COLOR_BTNFACE);
    RECT area{0, 0, width, height};
    ::FillRect(hDC, &area, hBrush);

    const bool bEnabled = ::IsWindowEnabled(m_hWnd) != FALSE;
    // A disabled control draws every run in gray text and ignores the runs' own colours.
    const COLORREF defaultColor = bEnabled ? ::GetTextColor(hDC) : ::GetSysColor(COLOR_GRAYTEXT);
    HFONT hNormal = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    if (!hNormal)
        hNormal = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    const HFONT hBold = BoldFont(hNormal);
    ::SetBkMode(hDC, TRANSPARENT);

    common::SelectObjectScope selectFont(hDC, hNormal);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(hDC, &metrics);
    // Guarded to at least 1, so successive lines still get distinct positions.
    const int lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 1;

    auto fontFor = [&](const simple_html::Run& run) { return run.bBold ? hBold : hNormal; };
    // Arrange measures text through this callback with each run's own font, so line breaking
    // matches the drawing.
    const simple_html::Layout layout =
        simple_html::Arrange(m_paragraphs, width, [&](const simple_html::Run& run, const std::string& text) {
            ::SelectObject(hDC, fontFor(run));
            SIZE size{};
            ::GetTextExtentPoint32A(hDC, text.c_str(), static_cast<int>(text.size()), &size);
            return static_cast<int>(size.cx);
        });

    for (const simple_html::Piece& piece : layout.pieces) {
        const int y = piece.nLine * lineHeight;
        if (y >= height)
            break;
        const simple_html::Run& run = m_paragraphs[piece.nParagraph].runs[piece.nRun];
        ::SelectObject(hDC, fontFor(run));
        ::SetTextColor(hDC, bEnabled && run.bHasColor ? ToColorRef(run.nColor) : defaultColor);
        ::ExtTextOutA(hDC, piece.x, y, ETO_CLIPPED, &area, piece.text.c_str(), static_cast<UINT>(piece.text.size()),
                      nullptr);
    }

    // The copy happens only when the off-screen bitmap was used.
    if (hDC != hTarget)
        ::BitBlt(hTarget, client.left, client.top, width, height, hDC, 0, 0, SRCCOPY);
}
