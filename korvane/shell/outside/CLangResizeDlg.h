// A resizable dialog whose caption and control texts pass through CLanguage::TXT
// when it opens, so a translated build only needs another text table.
#pragma once

#ifdef _WIN32
#include "korvane/shell/outside/CResizeDlg.h"

class CLangResizeDlg : public CResizeDlg {
public:
    explicit CLangResizeDlg(UINT nIDTemplate, HWND hParent = nullptr, HINSTANCE hResource = nullptr);
    explicit CLangResizeDlg(const DLGTEMPLATE* pTemplate, HWND hParent = nullptr);

protected:
    BOOL OnInitDialog() override;

private:
    void TranslateTexts();
};

#endif  // _WIN32
