#include "korvane/shell/mail/ReportMail_win.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

#include "korvane/shell/outside/CSMTPManager.h"
#include "korvane/shell/outside/CUtilityLib.h"

const char* const kReportMailSenderName = "Korvane";
const char* const kReportMailSenderAddress = "help@korvane.com";

namespace {

const char kSmtpSection[] = "SMTP";
const DWORD kOfflineFlag = 0x20; // INTERNET_CONNECTION_OFFLINE

// Where and as whom to send, from section SMTP of Config.ini.
struct STransport {
    std::string strServer;
    int nPort = 25;
    std::string strLogin;
    std::string strPassword;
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
    return transport;
}

} // namespace

int IsInternetConnected()
{
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) && !(flags & kOfflineFlag) ? TRUE : FALSE;
}

int SendReportMail(const std::string& recipients, const std::string& mailTitle, const std::string& adTitlePrefix,
                   const std::string& configPath, const std::string& reportPagePath,
                   const std::function<void(const std::string&)>& onError, const SReportMailOptions& options)
{
    const bool bConnected = options.isConnected ? options.isConnected() : IsInternetConnected() != 0;
    if (!bConnected)
        return 0;

    const std::string subject = adTitlePrefix + mailTitle;
    const std::string body = CUtilityLib::LoadFileData(reportPagePath);

    CSMTPManager mail;
    if (options.dwTimeoutMs)
        mail.SetTimeout(options.dwTimeoutMs);
    mail.SetMailHostResolver(options.pResolver);

    const STransport transport = ReadTransport(configPath);
    mail.SetMailServer(transport.strServer, transport.nPort, transport.strLogin, transport.strPassword);

    std::vector<std::string> addresses;
    CUtilityLib::SplitStringByToken(recipients, ",", addresses, TRUE, TRUE);
    for (const std::string& address : addresses)
        mail.AddReceiver(address, std::string(), CSMTPManager::RECEIVER_TO);

    mail.SetSender(transport.strSenderAddress, transport.strSenderName);
    mail.SetSubject(subject);
    mail.SetContent(body, 1);
    const int bSent = mail.SendMail();
    if (!bSent && onError)
        onError(mail.GetErrorString(mail.GetLastError(), mail.GetLastErrorCode()));
    return bSent;
}
