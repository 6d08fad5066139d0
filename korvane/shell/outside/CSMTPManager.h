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
#include "oxutil/mail/SmtpConnection_win.h"
#include "oxutil/mail/SmtpError.h"

class CSMTPManager {
public:
    // Receiver types of AddReceiver.
    enum { RECEIVER_TO = 0, RECEIVER_CC = 1, RECEIVER_BCC = 2 };
    // Waiting for a connection or for one reply.
    static const unsigned long kDefaultTimeoutMs = 30000;
    // One session with one server: connecting, the whole dialogue and the message.
    static const unsigned long kDefaultSessionDeadlineMs = 120000;
    // The whole of SendMail, over every server it tries. With the session limit
    // it keeps a mail attempt well inside an unattended run's five minutes.
    static const unsigned long kDefaultSendDeadlineMs = 240000;

    CSMTPManager();
    ~CSMTPManager();
    CSMTPManager(const CSMTPManager&) = delete;
    CSMTPManager& operator=(const CSMTPManager&) = delete;

    // With a host: send through it, TLS at once on port 465 and through STARTTLS
    // whenever offered, logging in (only ever encrypted) when a login is given;
    // its certificate must be trusted for its name. Without a host: deliver
    // directly to each recipient domain's mail hosts, encrypted whenever they
    // offer it, whatever certificate they show. A port of 0 or less means 25.
    void SetMailServer(const std::string& host, int nPort, const std::string& login, const std::string& password);
    // Trust the server of SetMailServer by its certificate's SHA-256 fingerprint
    // (hex, colons and case as people copy it) instead of by the system's
    // validation: that certificate and no other. Empty: the system's validation.
    void SetPinnedCertificate(const std::string& sha256Fingerprint) { m_strPinnedCertificate = sha256Fingerprint; }
    void SetSender(const std::string& address, const std::string& name);
    void AddReceiver(const std::string& address, const std::string& name, int nType);
    // A recipient who already has this mail from an earlier SendMail: the
    // headers still name them, but it is not sent to them again.
    void SetAlreadyReceived(const std::string& address) { m_alreadyReceived.push_back(address); }
    void SetSubject(const std::string& subject);
    // bHtml non-zero: the content is an HTML page.
    void SetContent(const std::string& content, int bHtml);

    // Non-zero when the mail was accepted for every recipient. Recipients that a
    // server refuses do not keep it from the others.
    int SendMail();

    // After SendMail: the recipients whose servers took the mail, and for each of
    // the others why they did not.
    const std::vector<std::string>& GetDeliveredReceivers() const { return m_delivered; }
    const std::vector<SSmtpReceiverFailure>& GetFailedReceivers() const { return m_failed; }

    // The failing step (ESmtpError) and its code (see SmtpError.h) of the last
    // SendMail; with several failures, the first.
    int GetLastError() const;
    int GetLastErrorCode() const;
    // A readable text for the two numbers. For the last failure it also names the
    // host or address concerned, quotes the server's reply and, when recipients
    // fared differently, says which ones did not get the mail and why.
    std::string GetErrorString(int nError, int nCode) const;
    // A readable text for why one recipient did not get the mail.
    std::string GetReceiverErrorString(const SSmtpReceiverFailure& failed) const;
    // The SHA-256 fingerprint ("AB:CD:...") of the certificate that the last
    // failure refused; empty when the failure was not about a certificate.
    std::string GetRefusedCertificate() const { return m_lastFailure.strCertificateSha256; }

    // Time-out for connecting and for each reply, in milliseconds.
    void SetTimeout(unsigned long dwTimeoutMs) { m_dwTimeoutMs = dwTimeoutMs; }
    // Limits for one session with one server and for the whole SendMail, in milliseconds.
    void SetSessionDeadline(unsigned long dwDeadlineMs) { m_dwSessionDeadlineMs = dwDeadlineMs; }
    void SetSendDeadline(unsigned long dwDeadlineMs) { m_dwSendDeadlineMs = dwDeadlineMs; }
    // Where direct delivery finds mail hosts; null means DNS. Not owned.
    void SetMailHostResolver(IMailHostResolver* pResolver) { m_pResolver = pResolver; }

private:
    struct SServer {
        std::string strHost;
        unsigned short nPort;
        bool bImplicitTls;
        bool bValidate;
        bool bWithLogin;
    };

    bool CheckAddresses(SSmtpFailure& failure) const;
    std::vector<std::string> EnvelopeRecipients() const;
    std::string ComposeMessage() const;
    void FailAll(const std::vector<std::string>& recipients, const SSmtpFailure& failure);
    void DeliverThroughServer(const std::string& message, const CSmtpDeadline& deadline);
    void DeliverDirectly(const std::string& message, const CSmtpDeadline& deadline);
    void DeliverToDomain(const std::string& domain, const std::vector<std::string>& recipients,
                         const std::string& message, const CSmtpDeadline& deadline);
    // Hands the message to one server for the recipients; those it did not take
    // come back with the reason.
    std::vector<SSmtpReceiverFailure> RunSession(const SServer& server, const std::vector<std::string>& recipients,
                                                 const std::string& message, const CSmtpDeadline& sendDeadline);
    std::string DescribeUtf8(const SSmtpFailure& failure) const;

    std::string m_strServer;
    int m_nPort = 25;
    std::string m_strLogin;
    std::string m_strPassword;
    std::string m_strPinnedCertificate;
    std::string m_strPinnedSha256;  // its 32 bytes, while SendMail runs
    SMailMessage m_message;
    std::vector<SMailAddress> m_bcc;
    std::vector<std::string> m_alreadyReceived;
    unsigned long m_dwTimeoutMs = kDefaultTimeoutMs;
    unsigned long m_dwSessionDeadlineMs = kDefaultSessionDeadlineMs;
    unsigned long m_dwSendDeadlineMs = kDefaultSendDeadlineMs;
    IMailHostResolver* m_pResolver = nullptr;
    SSmtpFailure m_lastFailure;
    std::vector<std::string> m_delivered;
    std::vector<SSmtpReceiverFailure> m_failed;
};
