// Main dialog: bus commands, the refresh and mail workers, and the report display.
#include "korvane/shell/CKorvaneDlg_win.h"

#include <cstdio>

#include "common/text/CodePageText_win.h"
#include "common/text/DebugTrace.h"
#include "common/text/Utf8Text.h"
#include "korvane/report/CReportBuilder_win.h"
#include "korvane/shell/BusNames.h"
#include "korvane/shell/CKorvaneApp_win.h"
#include "korvane/shell/CWaitDlg_win.h"
#include "korvane/shell/CWorkerThreads_win.h"
#include "korvane/shell/Notices_win.h"
#include "korvane/shell/RunSchedule.h"
#include "korvane/shell/mail/ReportMail_win.h"
#include "korvane/shell/outside/CAPPCommonServiceWnd.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {
const char kProgressPrefix[] = "<p align=center><font color=blue><b>";
const char kWaitPrefix[] = "<p align=center><B><font color=blue>";

bool IsCommand(CRUVOParser* p, const char* name)
{
    return _stricmp(p->GetCommand(), name) == 0;
}

void PostProgressText(CDialogLink& link, const std::string& text)
{
    if (link.IsScheduledRun())
        return;
    link.PostTo(busnames::kDlgWait, busnames::kShowText, busnames::kText, (kProgressPrefix + text).c_str());
}

// Receives the build's progress and hands it to the dialogs through the bus.
class CBuildListener : public IReportBuildListener {
public:
    explicit CBuildListener(std::shared_ptr<CDialogLink> link) : m_link(std::move(link)) {}
    void OnBuildProgress(const std::string& text) override { PostProgressText(*m_link, text); }
    void OnPageWritten() override { m_link->PostToSelf(busnames::kUpdateInfo); }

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
    link->PostToSelf(busnames::kDestroyWaitDlg);
    if (link->IsScheduledRun())
        link->TimerToSelf(busnames::kStartupSendMail, korvane::kMailAfterBuildMs, busnames::kStartupSendMail);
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
    return SendReportMail(
        recipients, attempt.report->Take(), CommonService().GetMainAdTITLEAD(), attempt.configPath,
        [&link](const std::string& error) {
            link->PostToSelf(busnames::kSendMailError, busnames::kErrorMsg, error.c_str());
        },
        options);
}

void SendMailWorker(const std::shared_ptr<CDialogLink>& link, const SMailAttempt& attempt)
{
    const int result = SendMail(link, attempt);
    link->PostToSelf(busnames::kDestroyWaitDlg);
    if (link->IsScheduledRun()) {
        const korvane::DelayedCommand next = korvane::AfterMailAttempt(result != 0);
        link->TimerToSelf(next.command.c_str(), next.delayMs,
                          next.timerName.empty() ? nullptr : next.timerName.c_str());
    }
}
}  // namespace

int CKorvaneDlg::OnExecute(CRUVOParser* p)
{
    if (IsCommand(p, busnames::kDestroyWindow)) {
        CLangResizeDlg::OnOK();
    } else if (IsCommand(p, busnames::kStartupSendMail)) {
        if (korvane::IsMailBudgetSpent(m_dwStartTick, GetTickCount())) {
            m_link->TimerToSelf(busnames::kDestroyWindow, korvane::kCloseOverBudgetMs, nullptr);
            return 0;
        }
        StartSendMail();
    } else if (IsCommand(p, busnames::kUpdateInfo)) {
        LockWindowUpdate(m_hWnd);
        if (!m_bStartupMode)
            ShowReport();
        m_link->TimerToSelf(busnames::kUnlockWindowUpdate, 100, busnames::kUnlockWindowUpdate);
    } else if (IsCommand(p, busnames::kUnlockWindowUpdate)) {
        LockWindowUpdate(nullptr);
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    } else if (IsCommand(p, busnames::kShowWaitDlg)) {
        ShowWaitDialog(p->GetString(busnames::kText));
    } else if (IsCommand(p, busnames::kDestroyWaitDlg)) {
        m_link->PostTo(busnames::kDlgWait, busnames::kDestroyWindow, nullptr, nullptr);
    } else if (IsCommand(p, busnames::kInitRefresh)) {
        StartRefresh();
    } else if (IsCommand(p, busnames::kSendMailError)) {
        if (!m_bStartupMode)
            notice::Show(m_hWnd,
                         codepage::Convert(p->GetString(busnames::kErrorMsg), codepage::kAnsi, codepage::kUtf8));
    }
    return p->GetReturnInt();
}

void CKorvaneDlg::ShowWaitDialog(const char* text)
{
    if (m_bStartupMode || CRUVOCommandHandler::RVValidHandler(busnames::kDlgWait))
        return;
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
    StartWorker(true, "정보를 수집하는 중입니다... 잠시 기다려 주십시요",
                [link, builder] { RefreshWorker(link, builder); });
}

void CKorvaneDlg::StartSendMail()
{
    auto link = m_link;
    SMailAttempt attempt;
    attempt.configPath = m_strConfigPath;
    attempt.report = m_reportBuilder->GetHandOver();
    if (m_bStartupMode) {
        if (!m_mailReceived)
            m_mailReceived = std::make_shared<CReportMailRecipients>();
        attempt.received = m_mailReceived;
        attempt.dwLimitMs = korvane::MailAttemptLimitMs(m_dwStartTick, GetTickCount());
    }
    StartWorker(false, "메일을 보내는 중입니다... 잠시 기다려 주십시요",
                [link, attempt] { SendMailWorker(link, attempt); });
}

// The wait box is asked for once the worker's thread exists and before the worker
// runs: its request then always comes before the worker's "DestroyWaitDlg", and
// no box is opened for a worker that never comes to close it.
void CKorvaneDlg::StartWorker(bool bRefresh, const char* waitText, std::function<void()> job)
{
    const std::string text = kWaitPrefix + utf8::ToAnsi(waitText);
    const auto showWaitBox = [this, &text] {
        m_link->PostToSelf(busnames::kShowWaitDlg, busnames::kText, text.c_str());
    };
    if (CWorkerThreads::Start(std::move(job), showWaitBox))
        return;

    DebugTrace("StartWorker >> no thread for the %s (error %lu)", bRefresh ? "report build" : "mail", GetLastError());
    if (m_bStartupMode) {
        const korvane::DelayedCommand next = korvane::AfterWorkerNotStarted(bRefresh);
        m_link->TimerToSelf(next.command.c_str(), next.delayMs,
                            next.timerName.empty() ? nullptr : next.timerName.c_str());
    } else {
        notice::Show(m_hWnd, bRefresh ? notice::RefreshNotStarted() : notice::MailNotStarted());
    }
}

BOOL CKorvaneDlg::IsInternetConnected()
{
    return ::IsInternetConnected();
}
