#include "CWaitDlg.h"

#include "../res/resource.h"

CWaitDlg::CWaitDlg(HWND hParent) : CLangResizeDlg(IDD_WAIT, hParent) {}

BOOL CWaitDlg::OnInitDialog()
{
    CLangResizeDlg::OnInitDialog();
    SetHandlerName("DlgWait");
    m_text.SubclassDlgItem(IDC_WAIT_TEXT, m_hWnd);
    if (!m_strText.empty()) m_text.SetWindowTextA(m_strText.c_str());
    return TRUE;
}

// Only "DestroyWindow" ends this dialog: neither Enter nor Esc.
void CWaitDlg::OnOK() {}
void CWaitDlg::OnCancel() {}

INT_PTR CWaitDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Alt+F4 and the system menu's close end up here as well.
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return TRUE;
    return CLangResizeDlg::WindowProc(msg, wParam, lParam);
}

int CWaitDlg::OnExecute(CRUVOParser* p)
{
    if (_stricmp(p->GetCommand(), "DestroyWindow") == 0)
        CLangResizeDlg::OnOK();
    else if (_stricmp(p->GetCommand(), "ShowText") == 0)
        m_text.SetWindowTextA(p->GetString("Text"));
    return p->GetReturnInt();
}
