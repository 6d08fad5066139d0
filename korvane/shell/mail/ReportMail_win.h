// Mailing the report page: everything the main dialog's "send mail" does
// between reading the recipient edit and posting the error text back.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "korvane/report/ReportHandOver_win.h"

class IMailHostResolver;

// The recipients that already have one report: the later attempts of a
// scheduled run send it only to the others, so nobody gets it twice.
// Shared by the mail workers of one run, one after another or not.
class CReportMailRecipients {
public:
    bool HasReceived(const std::string& address) const;
    void AddReceived(const std::string& address);

private:
    mutable std::mutex m_lock;
    std::set<std::string> m_received;
};

// Rarely changed details; tests point direct delivery at a local server.
struct SReportMailOptions {
    IMailHostResolver* pResolver = nullptr;  // null: DNS
    unsigned long dwTimeoutMs = 0;           // 0: the sender's default
    unsigned long dwSendDeadlineMs = 0;      // 0: the sender's default; otherwise the smaller
    std::function<bool()> isConnected;       // empty: IsInternetConnected
    // Not null: skip the recipients it holds and add those who got the mail.
    CReportMailRecipients* pReceived = nullptr;
};

// TRUE when the system reports an Internet connection and is not offline.
int IsInternetConnected();

// Sends the report page as an HTML mail.
//   recipients      the recipient edit's current text, addresses separated by commas
//                   (blanks around an address and empty pieces are ignored)
//   report          one build's "TITLE" value and page (CReportHandOver::Take);
//                   a missing page is an empty body
//   adTitlePrefix   the service window's advertisement title, put before the title
//   configPath      Config.ini whose section SMTP holds the transport settings
//                   (and PinnedCertSHA256, which trusts the server's certificate)
//   onError         receives the sender's error text when the mail fails (not
//                   when there is no connection, which returns 0 silently); when
//                   some recipients got it and others not, it says which and why
// Returns non-zero when every recipient has the mail. Each failed recipient is
// also written to the debugger output with its reason.
int SendReportMail(const std::string& recipients, const SReportSnapshot& report, const std::string& adTitlePrefix,
                   const std::string& configPath, const std::function<void(const std::string&)>& onError,
                   const SReportMailOptions& options = SReportMailOptions());
