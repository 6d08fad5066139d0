// Sends one mail: through a given SMTP server (with TLS and login), or directly
// to the mail hosts of each recipient's domain.
//
// Texts are byte strings in the system's ANSI code page. The object is used by
// one thread at a time; SendMail blocks until the mail is delivered or has failed.
#pragma once

#include <string>
#include <vector>

#include "oxutil/mail/MailHostResolver.h"
#include "oxutil/mail/MailMessage.h"
#include "oxutil/mail/SmtpError.h"

class CSMTPManager {
public:
    // Receiver types of AddReceiver.
    enum { RECEIVER_TO = 0, RECEIVER_CC = 1, RECEIVER_BCC = 2 };
    static const unsigned long kDefaultTimeoutMs = 30000;

    CSMTPManager();
    ~CSMTPManager();
    CSMTPManager(const CSMTPManager&) = delete;
    CSMTPManager& operator=(const CSMTPManager&) = delete;

    // With a host: send through it, TLS at once on port 465 and through STARTTLS
    // whenever offered, logging in (only ever encrypted) when a login is given.
    // Without a host: deliver directly to each recipient domain's mail hosts.
    void SetMailServer(const std::string& host, int nPort, const std::string& login, const std::string& password);
    void SetSender(const std::string& address, const std::string& name);
    void AddReceiver(const std::string& address, const std::string& name, int nType);
    void SetSubject(const std::string& subject);
    // bHtml non-zero: the content is an HTML page.
    void SetContent(const std::string& content, int bHtml);

    // Non-zero when the mail was accepted for every recipient.
    int SendMail();

    // The failing step (ESmtpError) and its code (see SmtpError.h) of the last SendMail.
    int GetLastError() const;
    int GetLastErrorCode() const;
    // A readable text for the two numbers; for the last failure it also names the
    // host or address concerned and quotes the server's reply.
    std::string GetErrorString(int nError, int nCode) const;

    // Time-out for connecting and for each reply, in milliseconds.
    void SetTimeout(unsigned long dwTimeoutMs) { m_dwTimeoutMs = dwTimeoutMs; }
    // Where direct delivery finds mail hosts; null means DNS. Not owned.
    void SetMailHostResolver(IMailHostResolver* pResolver) { m_pResolver = pResolver; }

private:
    bool CheckAddresses();
    std::vector<std::string> EnvelopeRecipients() const;
    std::string ComposeMessage() const;
    bool DeliverThroughServer(const std::string& message);
    bool DeliverDirectly(const std::string& message);
    bool DeliverToDomain(const std::string& domain, const std::vector<std::string>& recipients,
                         const std::string& message);
    bool RunSession(const std::string& host, unsigned short port, bool bImplicitTls, bool bValidate,
                    bool bWithLogin, const std::vector<std::string>& recipients, const std::string& message);

    std::string m_strServer;
    int m_nPort = 25;
    std::string m_strLogin;
    std::string m_strPassword;
    SMailMessage m_message;
    std::vector<SMailAddress> m_bcc;
    unsigned long m_dwTimeoutMs = kDefaultTimeoutMs;
    IMailHostResolver* m_pResolver = nullptr;
    SSmtpFailure m_lastFailure;
};
