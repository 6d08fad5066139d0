// Mailing the report page: everything the main dialog's "send mail" does
// between reading the recipient edit and posting the error text back.
#pragma once

#include <functional>
#include <string>

class IMailHostResolver;

// Default sender of direct delivery, when no SMTP server is configured.
extern const char* const kReportMailSenderName;    // "Korvane"
extern const char* const kReportMailSenderAddress; // the help mailbox

// Rarely changed details; tests point direct delivery at a local server.
struct SReportMailOptions {
    IMailHostResolver* pResolver = nullptr;     // null: DNS
    unsigned long dwTimeoutMs = 0;              // 0: the sender's default
    std::function<bool()> isConnected;          // empty: IsInternetConnected
};

// TRUE when the system reports an Internet connection and is not offline.
int IsInternetConnected();

// Sends the report page as an HTML mail.
//   recipients      the recipient edit's current text, addresses separated by commas
//                   (blanks around an address and empty pieces are ignored)
//   mailTitle       the report's "TITLE" value
//   adTitlePrefix   the service window's advertisement title, put before the title
//   configPath      Config.ini whose section SMTP holds the transport settings
//   reportPagePath  info.htm; a missing page gives an empty body
//   onError         receives the sender's error text when the mail fails (not
//                   when there is no connection, which returns 0 silently)
// Returns non-zero when the mail was sent.
int SendReportMail(const std::string& recipients, const std::string& mailTitle, const std::string& adTitlePrefix,
                   const std::string& configPath, const std::string& reportPagePath,
                   const std::function<void(const std::string&)>& onError,
                   const SReportMailOptions& options = SReportMailOptions());
