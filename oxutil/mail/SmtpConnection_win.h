// A TCP connection to a mail server with a time-out on every step and a deadline
// for the whole session, optionally wrapped in TLS through SChannel; the channel
// the SMTP dialogue talks through.
#pragma once

#include <memory>
#include <string>

#include "common/win/UniqueAny.h"
#include "oxutil/mail/SmtpSession.h"

class CTlsSession;

// The moment after which a session gives up, however busy a server keeps it:
// a server that sends one byte at a time never lets a per-step time-out fire.
class CSmtpDeadline {
public:
    static CSmtpDeadline After(unsigned long dwMs);
    CSmtpDeadline Earlier(const CSmtpDeadline& other) const;
    // 0 once the deadline has passed.
    unsigned long RemainingMs() const;
    bool HasPassed() const { return RemainingMs() == 0; }

private:
    unsigned long long m_ullTick = 0;
};

class CSmtpConnection : public ISmtpChannel {
public:
    // Every wait ends after dwTimeoutMs, and nothing goes on past deadline
    // (failing with kSmtpCodeDeadline).
    CSmtpConnection(unsigned long dwTimeoutMs, const CSmtpDeadline& deadline);
    ~CSmtpConnection() override;

    // Trust the server's certificate only when its SHA-256 hash is these 32
    // bytes, in place of the system's validation; empty: the system's validation.
    void SetPinnedCertificate(const std::string& sha256) { m_strPinnedSha256 = sha256; }

    // Resolves the host and connects to the first of its addresses that answers.
    // Fills failure with the resolve or connect step on error.
    bool Connect(const std::string& host, unsigned short port, SSmtpFailure& failure);
    // Our end as an address literal for EHLO ("[192.0.2.1]", "[IPv6:...]").
    std::string LocalAddressLiteral() const;

    bool Send(const std::string& bytes, int& nCode) override;
    bool Receive(std::string& bytes, int& nCode) override;
    bool StartTls(const std::string& host, bool bValidate, SSmtpFailure& failure) override;
    bool IsEncrypted() const override { return m_tls != nullptr; }

    // Plain socket I/O under the time-out, used by the TLS layer as well.
    bool RawSend(const char* data, size_t size, int& nCode);
    bool RawReceive(std::string& bytes, int& nCode);

private:
    bool WaitFor(bool bWrite, int& nCode);
    // The wait allowed for the next step, and the code to fail with when it runs out.
    unsigned long NextWaitMs(int& nCodeWhenOver) const;

    unsigned long m_dwTimeoutMs;
    CSmtpDeadline m_deadline;
    std::string m_strPinnedSha256;
    common::UniqueSocket m_socket;
    std::unique_ptr<CTlsSession> m_tls;
};
