// The main window: the report display above, the mail schedule and recipients
// below. It is also the bus handler "MainDlg" that drives report builds and mail
// through its commands and worker threads.
#pragma once
#include <windows.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRUVOCommandHandler.h"
#include "korvane/shell/CBrowserHost_win.h"
#include "korvane/shell/CDialogLink_win.h"
#include "korvane/shell/RunSchedule.h"
#include "korvane/shell/config/CScheduledTasks.h"
#include "korvane/shell/outside/CHTMLStatic.h"
#include "korvane/shell/outside/CLangResizeDlg.h"

class CReportBuilder;
class CReportMailRecipients;

class CKorvaneDlg : public CLangResizeDlg, public CRUVOCommandHandler {
public:
    explicit CKorvaneDlg(HWND hParent = nullptr);
    ~CKorvaneDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool PreTranslateMessage(MSG* pMsg) override;
    int OnExecute(CRUVOParser* pParser) override;

    // Settings of the schedule and the recipients (program-folder Config.ini).
    void LoadSettings();
    // FALSE when the settings could not be written.
    BOOL SaveSettings();
    // 0 when nothing was applied: no recipient for a ticked task box, or the
    // settings could not be saved (the user has been told).
    int ApplySettings();
    void EnableScheduleControls(BOOL bEnable);

    // Task Scheduler registration through schtasks.exe.
    int RegisterStartupTask();
    int RemoveStartupTask();
    int IsStartupTaskRegistered();
    int RegisterRepeatTask();
    int RemoveRepeatTask();
    int IsRepeatTaskRegistered();

    // Report and mail work, each on a worker thread.
    void StartRefresh();
    void StartSendMail();
    BOOL IsInternetConnected();

protected:
    bool OnCommand(WORD nID, WORD nCode, HWND hControl) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;

private:
    void InitControls();
    void InitResizeRules();
    void ReadVersion();
    void Arm(const std::vector<korvane::DelayedCommand>& commands);
    void StartWorker(bool bRefresh, const char* waitText, std::function<void()> job);
    void ShowWaitDialog(const char* text);
    void ShowReport();
    void ShowMailServerDialog();
    void OpenHomePage();
    void EnableApply(bool bEnable);
    bool IsApplyEnabled() const;
    bool IsChecked(int id) const;
    std::string ItemText(int id) const;
    std::string SelectedComboText(int id) const;
    unsigned SelectedIntervalMinutes() const;
    CScheduledTasks Tasks() const;

public:
    HICON m_hIcon = nullptr;
    std::string m_strVersion;
    int m_nBeginHour = 0;
    int m_nBeginMinute = 0;
    BOOL m_bStartupMode = FALSE;
    BOOL m_bFirstNavigate = TRUE;
    DWORD m_dwStartTick = 0;
    // The report build keeps the paths of the templates itself.
    std::string m_strConfigPath, m_strMelticPath;

private:
    CBrowserHost m_browser;
    CHTMLStatic m_hint;
    std::shared_ptr<CReportBuilder> m_reportBuilder;
    std::shared_ptr<CDialogLink> m_link;
    // Who already has this scheduled run's report (created with its first mail attempt).
    std::shared_ptr<CReportMailRecipients> m_mailReceived;
};
