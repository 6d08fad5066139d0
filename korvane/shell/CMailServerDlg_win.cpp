/*
 * Edits how report mail is sent, kept in section SMTP of the program-folder Config.ini.
 * OnInitDialog sets the radios and edits from the file, a radio click enables or disables the six
 * edits, and OnOK saves through SaveSettings, keeping the dialog open when a write fails. Choosing
 * direct delivery deletes the server keys, so a later open shows empty edits and port 25.
 */
#include "korvane/shell/CMailServerDlg_win.h"

#include "common/win/ProgramFolder.h"
#include "korvane/res/resource.h"
#include "korvane/shell/Notices_win.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {
const char kSection[] = "SMTP";
// The edits that only matter with the SMTP radio; EnableEdits toggles exactly these six.
const int kEdits[] = {IDC_USERNAME_EDIT, IDC_USEREMAIL_EDIT, IDC_SERVER_EDIT,
                      IDC_PASSWORD_EDIT, IDC_PORT_EDIT,      IDC_ID_EDIT};

}  // namespace

// One Config.ini for the transport settings: the program-folder one, which the
// mail sender reads in every run, including the scheduled run as SYSTEM.
CMailServerDlg::CMailServerDlg(HWND hParent)
    : CResizeDlg(IDD_MAILSERVER, hParent), m_strConfigPath(programfolder::File(programfolder::kConfigFile))
{
}

BOOL CMailServerDlg::OnInitDialog()
{
    CResizeDlg::OnInitDialog();
    // A missing key counts as 0, so a fresh file opens on direct delivery.
    const int useSmtp = CUtilityLib::GetPrivateProfileIntA(kSection, "UseSMTP", 0, m_strConfigPath);
    ::CheckDlgButton(m_hWnd, IDC_DIRECT_RADIO, useSmtp == 0 ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_SMTP_RADIO, useSmtp != 0 ? BST_CHECKED : BST_UNCHECKED);
    EnableEdits(useSmtp != 0);
    if (useSmtp != 0) {
        auto load = [this](int id, const char* key) {
            ::SetDlgItemTextA(m_hWnd, id,
                              CUtilityLib::GetPrivateProfileStringA(kSection, key, m_strConfigPath).c_str());
        };
        load(IDC_USERNAME_EDIT, "UserName");
        load(IDC_USEREMAIL_EDIT, "UserEMail");
        load(IDC_SERVER_EDIT, "Server");
        load(IDC_ID_EDIT, "ID");
        ::SetDlgItemTextA(
            m_hWnd, IDC_PASSWORD_EDIT,
            CUtilityLib::URL32Decoding(CUtilityLib::GetPrivateProfileStringA(kSection, "PW", m_strConfigPath)).c_str());
    }
    // Read outside the SMTP branch with a default of 25, so the port edit is filled in either
    // mode.
    const int port = CUtilityLib::GetPrivateProfileIntA(kSection, "Port", 25, m_strConfigPath);
    ::SetDlgItemTextA(m_hWnd, IDC_PORT_EDIT, std::to_string(port).c_str());
    return TRUE;
}

void CMailServerDlg::OnOK()
{
    // Settings that could not be written are not dropped with the dialog: it stays
    // open with what was typed, to be confirmed again or cancelled.
    if (!SaveSettings()) {
        notice::Show(m_hWnd, notice::MailServerNotSaved(m_strConfigPath));
        return;
    }
    CResizeDlg::OnOK();
}

bool CMailServerDlg::SaveSettings()
{
    const bool useSmtp = ::IsDlgButtonChecked(m_hWnd, IDC_SMTP_RADIO) == BST_CHECKED;
    // Each result is combined with &= rather than &&, so a failed write does not skip the ones
    // after it and every key is still attempted.
    int written = CUtilityLib::WritePrivateProfileInt(kSection, "UseSMTP", useSmtp ? 1 : 0, m_strConfigPath);
    if (!useSmtp) {
        // Direct delivery removes every server key, Port and PW included, rather than leaving old
        // values behind.
        for (const char* key : {"UserName", "UserEMail", "Server", "Port", "ID", "PW"})
            written &= CUtilityLib::DeletePrivateProfile(kSection, key, m_strConfigPath);
        return written != 0;
    }
    const auto write = [this](const char* key, const std::string& value) {
        return CUtilityLib::WritePrivateProfileStringA(kSection, key, value, m_strConfigPath);
    };
    written &= write("UserName", ItemText(IDC_USERNAME_EDIT));
    written &= write("UserEMail", ItemText(IDC_USEREMAIL_EDIT));
    written &= write("Server", ItemText(IDC_SERVER_EDIT));
    written &= write("Port", ItemText(IDC_PORT_EDIT));
    written &= write("ID", ItemText(IDC_ID_EDIT));
    // The password is stored through URL32Encoding, the counterpart of the URL32Decoding in
    // OnInitDialog.
    written &= write("PW", CUtilityLib::URL32Encoding(ItemText(IDC_PASSWORD_EDIT)));
    return written != 0;
}

void CMailServerDlg::OnCancel()
{
    CResizeDlg::OnCancel();
}

bool CMailServerDlg::OnCommand(WORD nID, WORD nCode, HWND hControl)
{
    if (nCode == BN_CLICKED && (nID == IDC_SMTP_RADIO || nID == IDC_DIRECT_RADIO)) {
        // Either radio click lands here; returning true keeps the base class from handling it.
        EnableEdits(nID == IDC_SMTP_RADIO);
        return true;
    }
    return CResizeDlg::OnCommand(nID, nCode, hControl);
}

void CMailServerDlg::EnableEdits(BOOL bEnable)
{
    for (int id : kEdits)
        EnableWindow(::GetDlgItem(m_hWnd, id), bEnable);
}

std::string CMailServerDlg::ItemText(int id) const
{
    return GetDlgItemTextA(id);
}
