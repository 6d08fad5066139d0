// The captionless box shown while a report is built or a mail is sent. It is
// the bus handler "DlgWait"; only its "DestroyWindow" command ends it.
#pragma once
#include <string>

#include "CRUVOCommandHandler.h"
#include "korvane/shell/outside/CHTMLStatic.h"
#include "korvane/shell/outside/CLangResizeDlg.h"

class CWaitDlg : public CLangResizeDlg, public CRUVOCommandHandler {
public:
    explicit CWaitDlg(HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    int OnExecute(CRUVOParser* pParser) override;

    std::string m_strText;  // shown when the dialog opens, if not empty

private:
    CHTMLStatic m_text;
};
