/*
 * Sends one composed mail over SMTP on Windows, either through a configured server with login or
 * directly to each recipient domain's mail hosts. Setters fill the message, the blind copies and
 * the server settings, and SendMail then checks the addresses, composes the text once and hands it
 * to RunSession for every host it tries. The per-recipient results pile up in m_delivered and
 * m_failed, which SendMail clears first, and m_lastFailure holds the first failure. GetErrorString
 * reads that state afterwards. Each session runs under both its own deadline and one shared
 * deadline for the whole send.
 */
#include "korvane/shell/outside/CSMTPManager.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "common/net/SocketHelpers.h"
#include "common/text/CodePageText_win.h"
#include "common/text/Utf8Text.h"
#include "common/win/UniqueAny.h"
#include "oxutil/mail/MailText.h"
#include "oxutil/mail/SmtpCertificatePin.h"
#include "oxutil/mail/SmtpConnection_win.h"

namespace {

// The port on which TLS starts before the first SMTP line, instead of after STARTTLS.
const unsigned short kImplicitTlsPort = 465;

// The system's own description of an error number, in UTF-8, without the line end.
std::string SystemErrorTextUtf8(int code)
{
    // FormatMessageW allocates the buffer itself, and the owner below frees it on every return
    // path, including the empty one.
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const common::UniqueLocalMemory<wchar_t> owner(buffer);
    if (length == 0 || !buffer)
        return std::string();
    std::wstring text(buffer, length);
    // System texts end in a line break and often a full stop; both are stripped so the text can be
    // embedded in a longer sentence.
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return codepage::FromWide(text, codepage::kUtf8);
}

// Builds the Date header value from local time, with the zone offset taken as local minus UTC.
// Both clocks are turned into FILETIME ticks of 100 ns, so 600000000 ticks make one minute. For
// example, a zone 9 hours ahead gives 324000000000 ticks, which becomes 540 minutes and prints as
// +0900.
std::string CurrentMailDate()
{
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    FILETIME localFile{}, utcFile{};
    SystemTimeToFileTime(&local, &localFile);
    SystemTimeToFileTime(&utc, &utcFile);
    const long long difference = ((static_cast<long long>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime) -
                                 ((static_cast<long long>(utcFile.dwHighDateTime) << 32) | utcFile.dwLowDateTime);
    // Rounded to whole minutes: the two clock reads are a few ticks apart.
    const long long minutes = (difference + (difference >= 0 ? 300000000LL : -300000000LL)) / 600000000LL;
    return mailtext::FormatMailDate(local.wYear, local.wMonth, local.wDay, local.wDayOfWeek, local.wHour, local.wMinute,
                                    local.wSecond, static_cast<int>(minutes));
}

// The id joins the system time, the performance counter, the process id and a per-process sequence
// as hex fields. Two calls in the same process therefore always differ, even within one clock
// tick.
std::string NewMessageId(const std::string& senderAddress)
{
    static std::atomic<unsigned> s_nSequence(0);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::string domain = mailtext::DomainOfAddress(senderAddress);
    // An address without '@' still yields a well-formed id.
    if (domain.empty())
        domain = "localhost";
    char text[128];
    std::snprintf(text, sizeof text, "<%08lX%08lX.%08lX.%lX.%X@", now.dwHighDateTime, now.dwLowDateTime,
                  static_cast<unsigned long>(counter.LowPart), GetCurrentProcessId(), ++s_nSequence);
    return text + domain + ">";
}

// Failures worth trying the next mail host of a domain for: the host could not
// be reached or talked to, or it answered "try again later".
bool IsWorthAnotherHost(const SSmtpFailure& failure)
{
    // Errors raised before or around the SMTP dialogue are tied to the host, not to the recipient.
    // For reply codes, only the 4xx range counts, so a 5xx refusal is final for that recipient.
    switch (failure.nError) {
    case SMTP_ERROR_RESOLVE:
    case SMTP_ERROR_CONNECT:
    case SMTP_ERROR_GREETING:
    case SMTP_ERROR_HELLO:
    case SMTP_ERROR_TLS:
    case SMTP_ERROR_CONNECTION:
        return true;
    default:
        return failure.nCode >= 400 && failure.nCode < 500;
    }
}

bool IsSameFailure(const SSmtpFailure& a, const SSmtpFailure& b)
{
    // nTimeoutSeconds is not compared, so two timeouts that differ only in their stated length
    // count as one reason.
    return a.nError == b.nError && a.nCode == b.nCode && a.strSubject == b.strSubject && a.strReply == b.strReply;
}

// True when every recipient failed for the same reason, which then says it all.
bool IsOneFailureForAll(const std::vector<SSmtpReceiverFailure>& failed)
{
    // Comparing the first entry with itself keeps the loop simple; an empty list counts as one
    // failure for all.
    for (const SSmtpReceiverFailure& receiver : failed)
        if (!IsSameFailure(receiver.failure, failed.front().failure))
            return false;
    return true;
}

}  // namespace

CSMTPManager::CSMTPManager()
{
    // Texts given to the setters are taken to be in the process ANSI code page, and the composer
    // names that charset.
    m_message.nCodePage = GetACP();
}

CSMTPManager::~CSMTPManager()
{
    // Wipes the password bytes before the string frees them.
    SecureZeroMemory(&m_strPassword[0], m_strPassword.size());
}

void CSMTPManager::SetMailServer(const std::string& host, int nPort, const std::string& login,
                                 const std::string& password)
{
    m_strServer = host;
    m_nPort = nPort;
    m_strLogin = login;
    m_strPassword = password;
}

void CSMTPManager::SetSender(const std::string& address, const std::string& name)
{
    m_message.from = {address, name};
}

void CSMTPManager::AddReceiver(const std::string& address, const std::string& name, int nType)
{
    const SMailAddress receiver{address, name};
    // Any type other than CC or BCC, including unknown values, adds a To recipient.
    if (nType == RECEIVER_CC)
        m_message.cc.push_back(receiver);
    else if (nType == RECEIVER_BCC)
        m_bcc.push_back(receiver);
    else
        m_message.to.push_back(receiver);
}

void CSMTPManager::SetSubject(const std::string& subject)
{
    m_message.strSubject = subject;
}

void CSMTPManager::SetContent(const std::string& content, int bHtml)
{
    m_message.strBody = content;
    m_message.bHtml = bHtml != 0;
}

int CSMTPManager::GetLastError() const
{
    return m_lastFailure.nError;
}

int CSMTPManager::GetLastErrorCode() const
{
    return m_lastFailure.nCode;
}

std::string CSMTPManager::DescribeUtf8(const SSmtpFailure& failure) const
{
    const int code = failure.nCode;
    // A nonzero code is treated as a system or Winsock error number only when it lies outside the
    // 100–599 SMTP reply range and is none of the connection's own marker codes. For example,
    // WSAEINVAL gets the system's text added, while 550 does not.
    const bool bSystemCode = code != 0 && !(code >= 100 && code <= 599) && code != kSmtpCodeTimeout &&
                             code != kSmtpCodeMalformed && code != kSmtpCodeClosed && code != kSmtpCodeDeadline &&
                             code != kSmtpCodePinMismatch;
    return DescribeSmtpFailureUtf8(failure, bSystemCode ? SystemErrorTextUtf8(code) : std::string());
}

std::string CSMTPManager::GetErrorString(int nError, int nCode) const
{
    std::string text;
    // Only the pair from the last send gets the per-recipient report, because that report is built
    // from m_delivered and m_failed. Any other pair is described on its own.
    if (nError == m_lastFailure.nError && nCode == m_lastFailure.nCode) {
        // The per-recipient list is shown when part of the mail went out or the recipients failed
        // for different reasons. Otherwise one description covers everyone.
        if (!m_delivered.empty() || !IsOneFailureForAll(m_failed))
            text = DescribeReceiverFailuresUtf8(m_delivered.size(), m_failed,
                                                [this](const SSmtpFailure& failure) { return DescribeUtf8(failure); });
        else
            text = DescribeUtf8(m_lastFailure);
    } else {
        SSmtpFailure failure;
        failure.Set(nError, nCode);
        // A pair described out of context can only state the per-reply timeout, not the deadline
        // budget of a session.
        failure.nTimeoutSeconds = static_cast<unsigned>(m_dwTimeoutMs / 1000);
        text = DescribeUtf8(failure);
    }
    return utf8::ToAnsi(text);
}

std::string CSMTPManager::GetReceiverErrorString(const SSmtpReceiverFailure& failed) const
{
    return utf8::ToAnsi(DescribeUtf8(failed.failure));
}

// Order is To, then Cc, then Bcc. Addresses in m_alreadyReceived are left out of the envelope but
// stay in the headers. Duplicates within the lists are kept.
std::vector<std::string> CSMTPManager::EnvelopeRecipients() const
{
    std::vector<std::string> recipients;
    for (const auto* list : {&m_message.to, &m_message.cc, &m_bcc})
        for (const SMailAddress& receiver : *list)
            if (std::find(m_alreadyReceived.begin(), m_alreadyReceived.end(), receiver.strAddress) ==
                m_alreadyReceived.end())
                recipients.push_back(receiver.strAddress);
    return recipients;
}

bool CSMTPManager::CheckAddresses(SSmtpFailure& failure) const
{
    const std::vector<std::string> recipients = EnvelopeRecipients();
    // Checked first, so an empty envelope reports no recipient even when the sender is also
    // missing.
    if (recipients.empty()) {
        failure.Set(SMTP_ERROR_NO_RECIPIENT, 0);
        return false;
    }
    // Addresses go into commands and headers unchanged: anything that could
    // break a line or a header is refused before a connection is made.
    if (m_message.from.strAddress.empty()) {
        failure.Set(SMTP_ERROR_NO_SENDER, 0);
        return false;
    }
    if (!mailtext::IsUsableMailAddress(m_message.from.strAddress)) {
        failure.Set(SMTP_ERROR_BAD_ADDRESS, 0, m_message.from.strAddress);
        return false;
    }
    // Every address the headers name, including those that already have the mail.
    for (const auto* list : {&m_message.to, &m_message.cc, &m_bcc}) {
        for (const SMailAddress& receiver : *list) {
            if (!mailtext::IsUsableMailAddress(receiver.strAddress)) {
                failure.Set(SMTP_ERROR_BAD_ADDRESS, 0, receiver.strAddress);
                return false;
            }
        }
    }
    return true;
}

std::string CSMTPManager::ComposeMessage() const
{
    // Works on a copy so that Date and Message-ID are never stored back into m_message, and each
    // call gets fresh values.
    SMailMessage message = m_message;
    message.strDate = CurrentMailDate();
    message.strMessageId = NewMessageId(message.from.strAddress);
    return ComposeMailMessage(message);
}

void CSMTPManager::FailAll(const std::vector<std::string>& recipients, const SSmtpFailure& failure)
{
    for (const std::string& recipient : recipients)
        m_failed.push_back({recipient, failure});
}

int CSMTPManager::SendMail()
{
    // Results from an earlier send are cleared, so GetErrorString only ever describes this call.
    m_lastFailure = SSmtpFailure();
    m_delivered.clear();
    m_failed.clear();
    // Taken before the checks so that even an early refusal lists every envelope recipient in
    // m_failed.
    const std::vector<std::string> recipients = EnvelopeRecipients();
    SSmtpFailure refused;
    if (!CheckAddresses(refused)) {
        m_lastFailure = refused;
        FailAll(recipients, refused);
        return 0;
    }
    m_strPinnedSha256.clear();
    // The pin is parsed only for server delivery, since direct delivery never validates
    // certificates. A pin that does not parse stops the send before any connection is made.
    if (!m_strServer.empty() && !m_strPinnedCertificate.empty() &&
        !certpin::ParseSha256Fingerprint(m_strPinnedCertificate, m_strPinnedSha256)) {
        m_lastFailure.Set(SMTP_ERROR_CERTIFICATE_PIN, 0, m_strPinnedCertificate);
        FailAll(recipients, m_lastFailure);
        return 0;
    }
    // Winsock stays initialised for the scope of this object, which covers both delivery paths.
    const net::WinsockSession winsock;
    if (!winsock.IsReady()) {
        m_lastFailure.Set(SMTP_ERROR_SYSTEM, winsock.Error());
        FailAll(recipients, m_lastFailure);
        return 0;
    }
    // Composed once, so every host and session gets the same Date and Message-ID.
    const std::string message = ComposeMessage();
    const CSmtpDeadline deadline = CSmtpDeadline::After(m_dwSendDeadlineMs);
    if (m_strServer.empty())
        DeliverDirectly(message, deadline);
    else
        DeliverThroughServer(message, deadline);
    if (m_failed.empty())
        return 1;
    // The return value is 1 only when no recipient failed; otherwise the first recorded failure
    // becomes the last error.
    m_lastFailure = m_failed.front().failure;
    return 0;
}

void CSMTPManager::DeliverThroughServer(const std::string& message, const CSmtpDeadline& deadline)
{
    // Zero or negative means the default SMTP port, 25.
    int port = m_nPort;
    if (port <= 0)
        port = 25;
    // A port that does not fit 16 bits is reported as a connect failure with WSAEINVAL, naming
    // host:port, and no socket is opened.
    if (port > 65535) {
        SSmtpFailure failure;
        failure.Set(SMTP_ERROR_CONNECT, WSAEINVAL, m_strServer + ":" + std::to_string(port));
        FailAll(EnvelopeRecipients(), failure);
        return;
    }
    const unsigned short tcpPort = static_cast<unsigned short>(port);
    // Implicit TLS is chosen only for port 465. The last two flags are set here, unlike for the
    // hosts of direct delivery.
    const SServer server{m_strServer, tcpPort, tcpPort == kImplicitTlsPort, true, true};
    const std::vector<SSmtpReceiverFailure> failed = RunSession(server, EnvelopeRecipients(), message, deadline);
    m_failed.insert(m_failed.end(), failed.begin(), failed.end());
}

void CSMTPManager::DeliverDirectly(const std::string& message, const CSmtpDeadline& deadline)
{
    // Recipients by domain, in the order the domains first appear.
    std::vector<std::string> domains;
    std::map<std::string, std::vector<std::string>> byDomain;
    for (const std::string& recipient : EnvelopeRecipients()) {
        const std::string domain = mailtext::DomainOfAddress(recipient);
        if (byDomain.find(domain) == byDomain.end())
            domains.push_back(domain);
        byDomain[domain].push_back(recipient);
    }
    // Each domain is tried even after another failed, so one bad domain does
    // not keep the report from the others.
    for (const std::string& domain : domains)
        DeliverToDomain(domain, byDomain[domain], message, deadline);
}

void CSMTPManager::DeliverToDomain(const std::string& domain, const std::vector<std::string>& recipients,
                                   const std::string& message, const CSmtpDeadline& deadline)
{
    // Prepared up front because it is used both when the deadline has already passed and for
    // recipients no host ever answered for.
    SSmtpFailure outOfTime;
    outOfTime.Set(SMTP_ERROR_CONNECT, kSmtpCodeDeadline, domain);
    // Rounded up to whole seconds: 90500 ms is reported as 91.
    outOfTime.nTimeoutSeconds = static_cast<unsigned>((m_dwSendDeadlineMs + 999) / 1000);
    if (deadline.HasPassed()) {
        FailAll(recipients, outOfTime);
        return;
    }
    CDnsMailHostResolver dns;
    // An injected resolver replaces the DNS lookup; the local one is only used when none is set.
    IMailHostResolver& resolver = m_pResolver ? *m_pResolver : dns;
    std::vector<SMailHost> hosts;
    // Covers both a domain that says it takes no mail and an empty host list; every recipient of
    // the domain gets the same failure.
    if (!resolver.LookupMailHosts(domain, hosts) || hosts.empty()) {
        SSmtpFailure failure;
        failure.Set(SMTP_ERROR_NO_MAIL_HOST, 0, domain);
        FailAll(recipients, failure);
        return;
    }
    // The recipients still without the mail, each with the latest reason; the
    // next host gets those for whom another host may do better.
    std::vector<SSmtpReceiverFailure> pending;
    for (const std::string& recipient : recipients)
        pending.push_back({recipient, SSmtpFailure()});
    for (const SMailHost& host : hosts) {
        // Once the shared deadline has passed, no further host is tried. The recipients left keep
        // the reason from the last host.
        if (deadline.HasPassed())
            break;
        std::vector<std::string> addresses;
        for (const SSmtpReceiverFailure& receiver : pending)
            addresses.push_back(receiver.strAddress);
        // No login goes to these hosts, and many carry certificates that do not
        // name them: encryption is taken when offered, without authentication.
        const SServer server{host.strHost, host.nPort, false, false, false};
        pending.clear();
        // Retryable failures go on to the next host, and all other failures are final at once.
        for (const SSmtpReceiverFailure& failed : RunSession(server, addresses, message, deadline)) {
            if (IsWorthAnotherHost(failed.failure))
                pending.push_back(failed);
            else
                m_failed.push_back(failed);
        }
        // Every recipient was either delivered or finally refused, so the hosts left are not
        // contacted.
        if (pending.empty())
            return;
    }
    for (SSmtpReceiverFailure& receiver : pending) {
        // A recipient still holding the empty failure was never offered to any host, which happens
        // only when the deadline had already passed.
        if (receiver.failure.nError == SMTP_ERROR_NONE)
            receiver.failure = outOfTime;
        m_failed.push_back(receiver);
    }
}

std::vector<SSmtpReceiverFailure> CSMTPManager::RunSession(const SServer& server,
                                                           const std::vector<std::string>& recipients,
                                                           const std::string& message,
                                                           const CSmtpDeadline& sendDeadline)
{
    // The session ends at its own limit or at the shared send deadline, whichever comes first.
    const CSmtpDeadline deadline = CSmtpDeadline::After(m_dwSessionDeadlineMs).Earlier(sendDeadline);
    // Captured before connecting so that a deadline failure can state the whole budget the session
    // had.
    const unsigned long budgetMs = deadline.RemainingMs();
    SSmtpFailure failure;
    SSmtpOutcome outcome;
    CSmtpConnection connection(m_dwTimeoutMs, deadline);
    // The pin is only applied where the certificate is validated, so direct-delivery hosts never
    // see it.
    if (server.bValidate)
        connection.SetPinnedCertificate(m_strPinnedSha256);
    bool bConnected = connection.Connect(server.strHost, server.nPort, failure);
    if (bConnected && server.bImplicitTls)
        bConnected = connection.StartTls(server.strHost, server.bValidate, failure);
    if (bConnected) {
        SSmtpSession session;
        session.strServerName = server.strHost;
        session.strHelloName = connection.LocalAddressLiteral();
        session.bValidateCertificate = server.bValidate;
        // The password is copied into the session only when login is wanted, and the copy is wiped
        // as soon as the dialogue ends.
        if (server.bWithLogin) {
            session.strLogin = m_strLogin;
            session.strPassword = m_strPassword;
        }
        session.strSender = m_message.from.strAddress;
        session.recipients = recipients;
        session.strMessage = message;
        RunSmtpSession(connection, session, failure, outcome);
        SecureZeroMemory(&session.strPassword[0], session.strPassword.size());
    }
    // Gives the description a number of seconds: the per-reply timeout for a stalled reply, or
    // this session's budget for a deadline.
    if (failure.nCode == kSmtpCodeTimeout)
        failure.nTimeoutSeconds = static_cast<unsigned>(m_dwTimeoutMs / 1000);
    else if (failure.nCode == kSmtpCodeDeadline)
        failure.nTimeoutSeconds = static_cast<unsigned>((budgetMs + 999) / 1000);

    // Accumulates across sessions, so direct delivery to several domains reports every delivered
    // address.
    m_delivered.insert(m_delivered.end(), outcome.delivered.begin(), outcome.delivered.end());
    std::vector<SSmtpReceiverFailure> failed;
    for (const std::string& recipient : recipients) {
        if (std::find(outcome.delivered.begin(), outcome.delivered.end(), recipient) != outcome.delivered.end())
            continue;
        const auto refused = std::find_if(outcome.refused.begin(), outcome.refused.end(),
                                          [&](const SSmtpReceiverFailure& r) { return r.strAddress == recipient; });
        // A recipient the server refused keeps its own reason. Any other undelivered recipient
        // takes the session-wide failure, such as the connect or TLS error.
        failed.push_back(refused != outcome.refused.end() ? *refused : SSmtpReceiverFailure{recipient, failure});
    }
    return failed;
}
