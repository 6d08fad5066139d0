// The SMTP dialogue of one connection, independent of sockets and TLS: greeting,
// EHLO/HELO, STARTTLS, AUTH, MAIL FROM, RCPT TO, DATA, QUIT.
#pragma once

#include <string>
#include <vector>

#include "oxutil/mail/SmtpError.h"

// The connection as the dialogue sees it. Every call is bounded by the owner's
// time-out; failures carry a code as SSmtpFailure::nCode defines.
class ISmtpChannel {
public:
    virtual ~ISmtpChannel() = default;
    virtual bool Send(const std::string& bytes, int& nCode) = 0;
    // Appends whatever arrives next (at least one byte) to bytes.
    virtual bool Receive(std::string& bytes, int& nCode) = 0;
    // Turns the connection into TLS. bValidate: the certificate must chain to a
    // trusted root and name host. Fills failure (TLS or certificate step) on error.
    virtual bool StartTls(const std::string& host, bool bValidate, SSmtpFailure& failure) = 0;
    virtual bool IsEncrypted() const = 0;
};

struct SSmtpSession {
    std::string strServerName;         // for messages and certificate validation
    std::string strHelloName;          // our name for EHLO/HELO
    bool bValidateCertificate = true;  // false: opportunistic encryption only
    std::string strLogin;              // empty: no login
    std::string strPassword;
    std::string strSender;  // envelope sender
    std::vector<std::string> recipients;
    std::string strMessage;  // the composed message, not yet dot-stuffed
};

// Who got the message in one session.
struct SSmtpOutcome {
    std::vector<std::string> delivered;         // the server took the message for these
    std::vector<SSmtpReceiverFailure> refused;  // the server refused these at RCPT TO
};

// Runs the whole dialogue on a connection whose greeting has not been read yet.
// STARTTLS is used whenever the server offers it on an unencrypted connection; a
// login is only ever sent encrypted. The message goes to the recipients the
// server accepts; those it refuses are reported in outcome.refused (failure is
// then the first refusal). True only when every recipient got the message; any
// failure other than a refused recipient means none did.
bool RunSmtpSession(ISmtpChannel& channel, const SSmtpSession& session, SSmtpFailure& failure, SSmtpOutcome& outcome);
