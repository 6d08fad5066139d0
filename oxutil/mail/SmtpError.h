// What went wrong in a mail delivery: the failing step, a code, and what is
// needed to tell the user about it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Steps of a delivery, as CSMTPManager::GetLastError reports them.
enum ESmtpError {
    SMTP_ERROR_NONE = 0,
    SMTP_ERROR_NO_RECIPIENT = 1,       // nothing to send to
    SMTP_ERROR_BAD_ADDRESS = 2,        // a sender or recipient address we will not send
    SMTP_ERROR_NO_MAIL_HOST = 3,       // a recipient domain without a mail host (direct delivery)
    SMTP_ERROR_RESOLVE = 4,            // the server's name does not resolve
    SMTP_ERROR_CONNECT = 5,            // no connection to the server
    SMTP_ERROR_GREETING = 6,           // the server refused the session
    SMTP_ERROR_HELLO = 7,              // EHLO and HELO refused
    SMTP_ERROR_TLS = 8,                // STARTTLS refused or the TLS handshake failed
    SMTP_ERROR_CERTIFICATE = 9,        // the server's certificate is not trusted for its name
    SMTP_ERROR_AUTH_NEEDS_TLS = 10,    // a login would have gone out unencrypted; not sent
    SMTP_ERROR_AUTH_UNSUPPORTED = 11,  // no login method we can use
    SMTP_ERROR_AUTH_REFUSED = 12,      // the login was refused
    SMTP_ERROR_SENDER = 13,            // MAIL FROM refused
    SMTP_ERROR_RECIPIENT = 14,         // RCPT TO refused
    SMTP_ERROR_DATA = 15,              // the message was refused
    SMTP_ERROR_CONNECTION = 16,        // the connection broke, timed out or carried garbage
    SMTP_ERROR_SYSTEM = 17,            // the system could not set up the delivery
    SMTP_ERROR_NO_SENDER = 18,         // no sender address was given
    SMTP_ERROR_CERTIFICATE_PIN = 19,   // the certificate fingerprint to trust is not a SHA-256 fingerprint
};

// Codes that go with a step (GetLastErrorCode): 100..599 is the server's reply
// code; kSmtpCodeTimeout a reply that did not come in time; kSmtpCodeMalformed a
// reply that is not SMTP; kSmtpCodeClosed a connection the server closed;
// kSmtpCodeDeadline a session that ran out of its overall time (however busy the
// server kept it); kSmtpCodePinMismatch a certificate other than the pinned one;
// any other value is a system error number (Winsock, Win32 or a security status).
const int kSmtpCodeTimeout = 10060;  // the Winsock number for a time-out
const int kSmtpCodeMalformed = -1;
const int kSmtpCodeClosed = -2;
const int kSmtpCodeDeadline = -3;
const int kSmtpCodePinMismatch = -4;

struct SSmtpFailure {
    int nError = SMTP_ERROR_NONE;
    int nCode = 0;
    std::string strSubject;            // the address, host or domain concerned
    std::string strReply;              // the server's reply line, when there was one
    unsigned nTimeoutSeconds = 0;      // the limit that ran out, for time-outs and deadlines
    std::string strCertificateSha256;  // the server's certificate, for certificate failures

    void Set(int error, int code, const std::string& subject = std::string(), const std::string& reply = std::string())
    {
        *this = SSmtpFailure();
        nError = error;
        nCode = code;
        strSubject = subject;
        strReply = reply;
    }
};

// A recipient that did not get the mail, and why.
struct SSmtpReceiverFailure {
    std::string strAddress;
    SSmtpFailure failure;
};

// The failure as Korean text in UTF-8: what failed, then the server's reply or
// the cause, then (certificate failures) the certificate's fingerprint.
// systemText describes a system error number (may be empty).
std::string DescribeSmtpFailureUtf8(const SSmtpFailure& failure, const std::string& systemText);

// A mail that some recipients did not get, as Korean text in UTF-8: how many of
// how many did not get it, then one line per cause with the addresses it
// concerns. describe gives the text of one failure (DescribeSmtpFailureUtf8).
std::string DescribeReceiverFailuresUtf8(size_t nDelivered, const std::vector<SSmtpReceiverFailure>& failures,
                                         const std::function<std::string(const SSmtpFailure&)>& describe);
