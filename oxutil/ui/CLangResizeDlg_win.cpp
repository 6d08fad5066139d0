#include "korvane/shell/outside/CLangResizeDlg.h"

#include "korvane/shell/outside/CLanguage.h"

namespace {

std::string TextOf(HWND hWnd)
{
    const int length = ::GetWindowTextLengthA(hWnd);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = ::GetWindowTextA(hWnd, &text[0], length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

// Only a changed text is written back, so texts that the ANSI code page cannot
// carry stay as the resource has them.
void Translate(HWND hWnd)
{
    const std::string text = TextOf(hWnd);
    if (text.empty())
        return;
    const std::string translated = CLanguage::TXT(text);
    if (translated != text)
        ::SetWindowTextA(hWnd, translated.c_str());
}

}  // namespace

CLangResizeDlg::CLangResizeDlg(UINT nIDTemplate, HWND hParent, HINSTANCE hResource)
    : CResizeDlg(nIDTemplate, hParent, hResource)
{
}

CLangResizeDlg::CLangResizeDlg(const DLGTEMPLATE* pTemplate, HWND hParent) : CResizeDlg(pTemplate, hParent)
{
}

BOOL CLangResizeDlg::OnInitDialog()
{
    const BOOL result = CResizeDlg::OnInitDialog();
    TranslateTexts();
    return result;
}

void CLangResizeDlg::TranslateTexts()
{
    if (!m_hWnd)
        return;
    Translate(m_hWnd);
    for (HWND hChild = ::GetWindow(m_hWnd, GW_CHILD); hChild; hChild = ::GetWindow(hChild, GW_HWNDNEXT))
        Translate(hChild);
}
