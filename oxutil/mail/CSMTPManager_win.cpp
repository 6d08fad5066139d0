#include "korvane/shell/outside/CSMTPManager.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "common/net/SocketHelpers.h"
#include "common/text/CodePageText_win.h"
#include "oxutil/mail/MailText.h"
#include "oxutil/mail/SmtpConnection_win.h"
#include "common/win/UniqueAny.h"

namespace {

const unsigned short kImplicitTlsPort = 465;

// The system's own description of an error number, in UTF-8, without the line end.
std::string SystemErrorTextUtf8(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer),
                                        0, nullptr);
    const common::UniqueLocalMemory<wchar_t> owner(buffer);
    if (length == 0 || !buffer)
        return std::string();
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return codepage::FromWide(text, codepage::kUtf8);
}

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
    return mailtext::FormatMailDate(local.wYear, local.wMonth, local.wDay, local.wDayOfWeek, local.wHour,
                                    local.wMinute, local.wSecond, static_cast<int>(minutes));
}

std::string NewMessageId(const std::string& senderAddress)
{
    static std::atomic<unsigned> s_nSequence(0);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::string domain = mailtext::DomainOfAddress(senderAddress);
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

} // namespace

CSMTPManager::CSMTPManager()
{
    m_message.nCodePage = GetACP();
}

CSMTPManager::~CSMTPManager()
{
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

std::string CSMTPManager::GetErrorString(int nError, int nCode) const
{
    SSmtpFailure failure;
    if (nError == m_lastFailure.nError && nCode == m_lastFailure.nCode) {
        failure = m_lastFailure;
    } else {
        failure.Set(nError, nCode);
        failure.nTimeoutSeconds = static_cast<unsigned>(m_dwTimeoutMs / 1000);
    }
    const bool bSystemCode = nCode != 0 && !(nCode >= 100 && nCode <= 599) && nCode != kSmtpCodeTimeout &&
                             nCode != kSmtpCodeMalformed && nCode != kSmtpCodeClosed;
    const std::string utf8 =
        DescribeSmtpFailureUtf8(failure, bSystemCode ? SystemErrorTextUtf8(nCode) : std::string());
    return codepage::Convert(utf8, codepage::kUtf8, codepage::kAnsi);
}

std::vector<std::string> CSMTPManager::EnvelopeRecipients() const
{
    std::vector<std::string> recipients;
    for (const auto* list : {&m_message.to, &m_message.cc, &m_bcc})
        for (const SMailAddress& receiver : *list)
            recipients.push_back(receiver.strAddress);
    return recipients;
}

bool CSMTPManager::CheckAddresses()
{
    const std::vector<std::string> recipients = EnvelopeRecipients();
    if (recipients.empty()) {
        m_lastFailure.Set(SMTP_ERROR_NO_RECIPIENT, 0);
        return false;
    }
    // Addresses go into commands and headers unchanged: anything that could
    // break a line or a header is refused before a connection is made.
    if (m_message.from.strAddress.empty()) {
        m_lastFailure.Set(SMTP_ERROR_NO_SENDER, 0);
        return false;
    }
    if (!mailtext::IsUsableMailAddress(m_message.from.strAddress)) {
        m_lastFailure.Set(SMTP_ERROR_BAD_ADDRESS, 0, m_message.from.strAddress);
        return false;
    }
    for (const std::string& recipient : recipients) {
        if (!mailtext::IsUsableMailAddress(recipient)) {
            m_lastFailure.Set(SMTP_ERROR_BAD_ADDRESS, 0, recipient);
            return false;
        }
    }
    return true;
}

std::string CSMTPManager::ComposeMessage() const
{
    SMailMessage message = m_message;
    message.strDate = CurrentMailDate();
    message.strMessageId = NewMessageId(message.from.strAddress);
    return ComposeMailMessage(message);
}

int CSMTPManager::SendMail()
{
    m_lastFailure = SSmtpFailure();
    if (!CheckAddresses())
        return 0;
    const net::WinsockSession winsock;
    if (!winsock.IsReady()) {
        m_lastFailure.Set(SMTP_ERROR_SYSTEM, winsock.Error());
        return 0;
    }
    const std::string message = ComposeMessage();
    const bool bSent = m_strServer.empty() ? DeliverDirectly(message) : DeliverThroughServer(message);
    if (!bSent && m_lastFailure.nCode == kSmtpCodeTimeout)
        m_lastFailure.nTimeoutSeconds = static_cast<unsigned>(m_dwTimeoutMs / 1000);
    return bSent ? 1 : 0;
}

bool CSMTPManager::DeliverThroughServer(const std::string& message)
{
    int port = m_nPort;
    if (port <= 0)
        port = 25;
    if (port > 65535) {
        m_lastFailure.Set(SMTP_ERROR_CONNECT, WSAEINVAL, m_strServer + ":" + std::to_string(port));
        return false;
    }
    const unsigned short tcpPort = static_cast<unsigned short>(port);
    return RunSession(m_strServer, tcpPort, tcpPort == kImplicitTlsPort, true, true, EnvelopeRecipients(), message);
}

bool CSMTPManager::DeliverDirectly(const std::string& message)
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
    // not keep the report from the others; the result says whether all got it.
    bool bAll = true;
    SSmtpFailure firstFailure;
    for (const std::string& domain : domains) {
        if (!DeliverToDomain(domain, byDomain[domain], message)) {
            if (bAll)
                firstFailure = m_lastFailure;
            bAll = false;
        }
    }
    if (!bAll)
        m_lastFailure = firstFailure;
    return bAll;
}

bool CSMTPManager::DeliverToDomain(const std::string& domain, const std::vector<std::string>& recipients,
                                   const std::string& message)
{
    CDnsMailHostResolver dns;
    IMailHostResolver& resolver = m_pResolver ? *m_pResolver : dns;
    std::vector<SMailHost> hosts;
    if (!resolver.LookupMailHosts(domain, hosts) || hosts.empty()) {
        m_lastFailure.Set(SMTP_ERROR_NO_MAIL_HOST, 0, domain);
        return false;
    }
    for (const SMailHost& host : hosts) {
        // No login goes to these hosts, and many carry certificates that do not
        // name them: encryption is taken when offered, without authentication.
        if (RunSession(host.strHost, host.nPort, false, false, false, recipients, message))
            return true;
        if (!IsWorthAnotherHost(m_lastFailure))
            return false;
    }
    return false;
}

bool CSMTPManager::RunSession(const std::string& host, unsigned short port, bool bImplicitTls, bool bValidate,
                              bool bWithLogin, const std::vector<std::string>& recipients,
                              const std::string& message)
{
    SSmtpFailure failure;
    CSmtpConnection connection(m_dwTimeoutMs);
    bool bSent = connection.Connect(host, port, failure);
    if (bSent && bImplicitTls)
        bSent = connection.StartTls(host, bValidate, failure);
    if (bSent) {
        SSmtpSession session;
        session.strServerName = host;
        session.strHelloName = connection.LocalAddressLiteral();
        session.bValidateCertificate = bValidate;
        if (bWithLogin) {
            session.strLogin = m_strLogin;
            session.strPassword = m_strPassword;
        }
        session.strSender = m_message.from.strAddress;
        session.recipients = recipients;
        session.strMessage = message;
        bSent = RunSmtpSession(connection, session, failure);
        SecureZeroMemory(&session.strPassword[0], session.strPassword.size());
    }
    if (!bSent)
        m_lastFailure = failure;
    return bSent;
}
