// A TCP connection to a mail server with time-outs on every step, optionally
// wrapped in TLS through SChannel; the channel the SMTP dialogue talks through.
#pragma once

#include <memory>
#include <string>

#include "common/win/UniqueAny.h"
#include "oxutil/mail/SmtpSession.h"

class CTlsSession;

class CSmtpConnection : public ISmtpChannel {
public:
    explicit CSmtpConnection(unsigned long dwTimeoutMs);
    ~CSmtpConnection() override;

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

    unsigned long m_dwTimeoutMs;
    common::UniqueSocket m_socket;
    std::unique_ptr<CTlsSession> m_tls;
};
