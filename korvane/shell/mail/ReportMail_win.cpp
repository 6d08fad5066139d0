#include "korvane/shell/mail/ReportMail_win.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

#include "common/text/CodePageText_win.h"
#include "common/text/DebugTrace.h"
#include "common/text/Utf8Text.h"
#include "korvane/shell/outside/CSMTPManager.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

// Config.ini, section SMTP: the SHA-256 fingerprint of the configured server's
// certificate, to trust it when the system cannot (a self-signed certificate, a
// server given by its address).
const char kPinnedCertificateKey[] = "PinnedCertSHA256";

// The sender of direct delivery, when no SMTP server is configured.
const char kReportMailSenderName[] = "Korvane";
const char kReportMailSenderAddress[] = "help@korvane.com";

const char kSmtpSection[] = "SMTP";
const DWORD kOfflineFlag = 0x20;  // INTERNET_CONNECTION_OFFLINE

// Where and as whom to send, from section SMTP of Config.ini.
struct STransport {
    std::string strServer;
    int nPort = 25;
    std::string strLogin;
    std::string strPassword;
    std::string strPinnedCertificate;
    std::string strSenderAddress = kReportMailSenderAddress;
    std::string strSenderName = kReportMailSenderName;
};

STransport ReadTransport(const std::string& configPath)
{
    STransport transport;
    // Without UseSMTP the mail goes out directly as Korvane, whatever else the section holds.
    if (CUtilityLib::GetPrivateProfileIntA(kSmtpSection, "UseSMTP", 0, configPath) == 0)
        return transport;
    transport.strSenderName = CUtilityLib::GetPrivateProfileStringA(kSmtpSection, "UserName", configPath);
    transport.strSenderAddress = CUtilityLib::GetPrivateProfileStringA(kSmtpSection, "UserEMail", configPath);
    transport.strPassword =
        CUtilityLib::URL32Decoding(CUtilityLib::GetPrivateProfileStringA(kSmtpSection, "PW", configPath));
    transport.strLogin = CUtilityLib::GetPrivateProfileStringA(kSmtpSection, "ID", configPath);
    transport.nPort = CUtilityLib::GetPrivateProfileIntA(kSmtpSection, "Port", 25, configPath);
    transport.strServer = CUtilityLib::GetPrivateProfileStringA(kSmtpSection, "Server", configPath);
    transport.strPinnedCertificate =
        CUtilityLib::GetPrivateProfileStringA(kSmtpSection, kPinnedCertificateKey, configPath);
    return transport;
}

// The sender's text, and for a refused certificate how to trust it.
std::string ErrorText(const CSMTPManager& mail)
{
    std::string text = mail.GetErrorString(mail.GetLastError(), mail.GetLastErrorCode());
    const std::string certificate = mail.GetRefusedCertificate();
    if (!certificate.empty())
        text +=
            utf8::ToAnsi(
                "\r\n이 서버의 인증서가 맞다면 Config.ini의 [SMTP] 섹션에 다음 줄을 넣어 믿게 할 수 있습니다:\r\n") +
            kPinnedCertificateKey + "=" + certificate;
    return text;
}

void TraceOutcome(const CSMTPManager& mail)
{
    for (const std::string& address : mail.GetDeliveredReceivers())
        DebugTrace("SendReportMail: sent to %s", address.c_str());
    for (const SSmtpReceiverFailure& failed : mail.GetFailedReceivers()) {
        // One trace line per recipient: the text's two lines joined.
        std::string why = mail.GetReceiverErrorString(failed);
        for (size_t pos = 0; (pos = why.find("\r\n", pos)) != std::string::npos;)
            why.replace(pos, 2, " ");
        DebugTrace("SendReportMail: not sent to %s: %s", failed.strAddress.c_str(), why.c_str());
    }
}

}  // namespace

bool CReportMailRecipients::HasReceived(const std::string& address) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received.count(address) != 0;
}

void CReportMailRecipients::AddReceived(const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.insert(address);
}

int IsInternetConnected()
{
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) && !(flags & kOfflineFlag) ? TRUE : FALSE;
}

int SendReportMail(const std::string& recipients, const SReportSnapshot& report, const std::string& adTitlePrefix,
                   const std::string& configPath, const std::function<void(const std::string&)>& onError,
                   const SReportMailOptions& options)
{
    const bool bConnected = options.isConnected ? options.isConnected() : IsInternetConnected() != 0;
    if (!bConnected)
        return 0;

    std::vector<std::string> addresses;
    CUtilityLib::SplitStringByToken(recipients, ",", addresses, TRUE, TRUE);
    std::vector<std::string> received;
    for (const std::string& address : addresses)
        if (options.pReceived && options.pReceived->HasReceived(address))
            received.push_back(address);
    // Everyone got it in an earlier attempt.
    if (!addresses.empty() && received.size() == addresses.size())
        return 1;

    const std::string subject = adTitlePrefix + report.strTitle;
    const std::string& body = report.strPage;

    CSMTPManager mail;
    if (options.dwTimeoutMs)
        mail.SetTimeout(options.dwTimeoutMs);
    if (options.dwSendDeadlineMs && options.dwSendDeadlineMs < CSMTPManager::kDefaultSendDeadlineMs)
        mail.SetSendDeadline(options.dwSendDeadlineMs);
    mail.SetMailHostResolver(options.pResolver);

    const STransport transport = ReadTransport(configPath);
    mail.SetMailServer(transport.strServer, transport.nPort, transport.strLogin, transport.strPassword);
    mail.SetPinnedCertificate(transport.strPinnedCertificate);

    // Every recipient is named in the mail, as in the first attempt; it goes only to those without it.
    for (const std::string& address : addresses)
        mail.AddReceiver(address, std::string(), CSMTPManager::RECEIVER_TO);
    for (const std::string& address : received)
        mail.SetAlreadyReceived(address);

    mail.SetSender(transport.strSenderAddress, transport.strSenderName);
    mail.SetSubject(subject);
    mail.SetContent(body, 1);
    const int bSent = mail.SendMail();
    if (options.pReceived)
        for (const std::string& address : mail.GetDeliveredReceivers())
            options.pReceived->AddReceived(address);
    TraceOutcome(mail);
    if (!bSent && onError)
        onError(ErrorText(mail));
    return bSent;
}
