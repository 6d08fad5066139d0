#include "korvane/shell/CWaitDlg_win.h"

#include "korvane/res/resource.h"
#include "korvane/shell/BusNames.h"

CWaitDlg::CWaitDlg(HWND hParent) : CLangResizeDlg(IDD_WAIT, hParent) {}

BOOL CWaitDlg::OnInitDialog()
{
    CLangResizeDlg::OnInitDialog();
    SetHandlerName(busnames::kDlgWait);
    m_text.SubclassDlgItem(IDC_WAIT_TEXT, m_hWnd);
    if (!m_strText.empty())
        m_text.SetWindowTextA(m_strText.c_str());
    return TRUE;
}

// Only "DestroyWindow" ends this dialog: not Enter, Esc or Alt+F4.
void CWaitDlg::OnOK() {}
void CWaitDlg::OnCancel() {}

int CWaitDlg::OnExecute(CRUVOParser* p)
{
    if (_stricmp(p->GetCommand(), busnames::kDestroyWindow) == 0) {
        // Gone from the screen at once, even while a message box opened meanwhile
        // keeps the modal loop below it from returning.
        ShowWindow(m_hWnd, SW_HIDE);
        CLangResizeDlg::OnOK();
    } else if (_stricmp(p->GetCommand(), busnames::kShowText) == 0)
        m_text.SetWindowTextA(p->GetString(busnames::kText));
    return p->GetReturnInt();
}
