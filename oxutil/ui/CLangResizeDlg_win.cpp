#include "korvane/shell/outside/CLangResizeDlg.h"

#include "korvane/shell/outside/CLanguage.h"
#include "oxutil/ui/WindowText_win.h"

namespace {

// Only a changed text is written back, so texts that the ANSI code page cannot
// carry stay as the resource has them.
void Translate(HWND hWnd)
{
    const std::string text = WindowTextOf(hWnd);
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

CLangResizeDlg::CLangResizeDlg(const DLGTEMPLATE* pTemplate, HWND hParent) : CResizeDlg(pTemplate, hParent) {}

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
