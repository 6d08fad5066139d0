// How report mail leaves: directly, or through a given SMTP server. Edits
// section SMTP of the program-folder Config.ini, the file the mail sender reads.
#pragma once
#include <string>

#include "korvane/shell/outside/CResizeDlg.h"

class CMailServerDlg : public CResizeDlg {
public:
    explicit CMailServerDlg(HWND hParent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    std::string m_strConfigPath;

protected:
    bool OnCommand(WORD nID, WORD nCode, HWND hControl) override;

private:
    void EnableEdits(BOOL bEnable);
    // Writes the settings in their order; false when any could not be written.
    bool SaveSettings();
    std::string ItemText(int id) const;
};
