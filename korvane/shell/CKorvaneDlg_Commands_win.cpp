// Main dialog: bus commands, the refresh and mail workers, and the report display.
#include "korvane/shell/CKorvaneDlg_win.h"

#include <cstdio>

#include "korvane/shell/WideText_win.h"
#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "korvane/shell/CKorvaneApp_win.h"
#include "korvane/report/CReportBuilder_win.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "korvane/shell/CWaitDlg_win.h"
#include "korvane/shell/CWorkerThreads_win.h"
#include "common/text/DebugTrace.h"
#include "korvane/shell/Notices_win.h"
#include "korvane/shell/mail/ReportMail_win.h"
#include "korvane/shell/RunSchedule.h"

namespace {
const char kProgressPrefix[] = "<p align=center><font color=blue><b>";
const char kWaitPrefix[] = "<p align=center><B><font color=blue>";

bool IsCommand(CRUVOParser* p, const char* name) { return _stricmp(p->GetCommand(), name) == 0; }

void PostProgressText(CDialogLink& link, const std::string& text)
{
    if (link.IsScheduledRun()) return;
    link.PostTo("DlgWait", "ShowText", "Text", (kProgressPrefix + text).c_str());
}

// Receives the build's progress and hands it to the dialogs through the bus.
class CBuildListener : public IReportBuildListener {
public:
    explicit CBuildListener(std::shared_ptr<CDialogLink> link) : m_link(std::move(link)) {}
    void OnBuildProgress(const std::string& text) override { PostProgressText(*m_link, text); }
    void OnPageWritten() override { m_link->PostToSelf("UpdateInfo"); }

private:
    std::shared_ptr<CDialogLink> m_link;
};

void RefreshWorker(const std::shared_ptr<CDialogLink>& link, const std::shared_ptr<CReportBuilder>& builder)
{
    {
        std::lock_guard<std::mutex> oneBuildAtATime(link->BuildLock());
        CBuildListener listener(link);
        builder->SetListener(&listener);
        builder->SetMainAdHTML(CommonService().GetMainAdHTML());
        builder->BuildReport();
        builder->SetListener(nullptr);
    }
    link->PostToSelf("DestroyWaitDlg");
    if (link->IsScheduledRun()) link->TimerToSelf("Startup_SendMail", korvane::kMailAfterBuildMs, "Startup_SendMail");
}

// What one mail attempt needs besides the dialog link.
struct SMailAttempt {
    std::string configPath;
    // Title and page of the last build, taken together when the mail starts.
    std::shared_ptr<const CReportHandOver> report;
    // A scheduled run's attempts share it, so that a retry reaches only the
    // recipients that did not get the report yet; null in an interactive run,
    // where every press of the button mails everyone.
    std::shared_ptr<CReportMailRecipients> received;
    unsigned long dwLimitMs = 0;  // 0: the mail sender's own limit
};

int SendMail(const std::shared_ptr<CDialogLink>& link, const SMailAttempt& attempt)
{
    const std::string recipients = link->ReadRecipients();
    SReportMailOptions options;
    options.pReceived = attempt.received.get();
    options.dwSendDeadlineMs = attempt.dwLimitMs;
    return SendReportMail(recipients, attempt.report->Take(), CommonService().GetMainAdTITLEAD(), attempt.configPath,
                          [&link](const std::string& error) {
                              link->PostToSelf("SendMailError", "ErrorMsg", error.c_str());
                          },
                          options);
}

void SendMailWorker(const std::shared_ptr<CDialogLink>& link, const SMailAttempt& attempt)
{
    const int result = SendMail(link, attempt);
    link->PostToSelf("DestroyWaitDlg");
    if (link->IsScheduledRun()) {
        const korvane::DelayedCommand next = korvane::AfterMailAttempt(result != 0);
        link->TimerToSelf(next.command.c_str(), next.delayMs, next.timerName.empty() ? nullptr : next.timerName.c_str());
    }
}
}  // namespace

int CKorvaneDlg::OnExecute(CRUVOParser* p)
{
    if (IsCommand(p, "DestroyWindow")) {
        CLangResizeDlg::OnOK();
    } else if (IsCommand(p, "Startup_SendMail")) {
        if (korvane::IsMailBudgetSpent(m_dwStartTick, GetTickCount())) {
            m_link->TimerToSelf("DestroyWindow", korvane::kCloseOverBudgetMs, nullptr);
            return 0;
        }
        StartSendMail();
    } else if (IsCommand(p, "UpdateInfo")) {
        LockWindowUpdate(m_hWnd);
        if (!m_bStartupMode) ShowReport();
        m_link->TimerToSelf("UnlockWindowUpdate", 100, "UnlockWindowUpdate");
    } else if (IsCommand(p, "UnlockWindowUpdate")) {
        LockWindowUpdate(nullptr);
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    } else if (IsCommand(p, "ShowWaitDlg")) {
        ShowWaitDialog(p->GetString("Text"));
    } else if (IsCommand(p, "DestroyWaitDlg")) {
        m_link->PostTo("DlgWait", "DestroyWindow", nullptr, nullptr);
    } else if (IsCommand(p, "InitRefresh")) {
        StartRefresh();
    } else if (IsCommand(p, "SendMailError")) {
        if (!m_bStartupMode)
            MessageBoxW(m_hWnd, WideFromAnsi(p->GetString("ErrorMsg")).c_str(), L"알림", MB_OK | MB_ICONINFORMATION);
    }
    return p->GetReturnInt();
}

void CKorvaneDlg::ShowWaitDialog(const char* text)
{
    if (m_bStartupMode || CRUVOCommandHandler::RVValidHandler("DlgWait")) return;
    // Owned by the main window so that it stays in front and the main window is
    // disabled while the work runs.
    CWaitDlg wait(m_hWnd);
    wait.m_strText = text ? text : "";
    wait.DoModal();
}

void CKorvaneDlg::ShowReport()
{
    if (m_bFirstNavigate) {
        m_bFirstNavigate = FALSE;
        m_browser.Navigate(m_reportBuilder->GetPagePath());
    } else {
        m_browser.Reload(m_reportBuilder->GetPagePath());
    }
}

void CKorvaneDlg::StartRefresh()
{
    auto link = m_link;
    auto builder = m_reportBuilder;
    StartWorker(true, L"정보를 수집하는 중입니다... 잠시 기다려 주십시요", [link, builder] { RefreshWorker(link, builder); });
}

void CKorvaneDlg::StartSendMail()
{
    auto link = m_link;
    SMailAttempt attempt;
    attempt.configPath = m_strConfigPath;
    attempt.report = m_reportBuilder->GetHandOver();
    if (m_bStartupMode) {
        if (!m_mailReceived) m_mailReceived = std::make_shared<CReportMailRecipients>();
        attempt.received = m_mailReceived;
        attempt.dwLimitMs = korvane::MailAttemptLimitMs(m_dwStartTick, GetTickCount());
    }
    StartWorker(false, L"메일을 보내는 중입니다... 잠시 기다려 주십시요",
                [link, attempt] { SendMailWorker(link, attempt); });
}

// The wait box is asked for once the worker's thread exists and before the worker
// runs: its request then always comes before the worker's "DestroyWaitDlg", and
// no box is opened for a worker that never comes to close it.
void CKorvaneDlg::StartWorker(bool bRefresh, const wchar_t* waitText, std::function<void()> job)
{
    const std::string text = kWaitPrefix + AnsiFromWide(waitText);
    const auto showWaitBox = [this, &text] { m_link->PostToSelf("ShowWaitDlg", "Text", text.c_str()); };
    if (CWorkerThreads::Start(std::move(job), showWaitBox)) return;

    DebugTrace("StartWorker >> no thread for the %s (error %lu)", bRefresh ? "report build" : "mail", GetLastError());
    if (m_bStartupMode) {
        const korvane::DelayedCommand next = korvane::AfterWorkerNotStarted(bRefresh);
        m_link->TimerToSelf(next.command.c_str(), next.delayMs, next.timerName.empty() ? nullptr : next.timerName.c_str());
    } else {
        notice::Show(m_hWnd, bRefresh ? notice::RefreshNotStarted() : notice::MailNotStarted());
    }
}

BOOL CKorvaneDlg::IsInternetConnected() { return ::IsInternetConnected(); }
