// A TLS client session through the system's SChannel, on top of a connection's
// plain socket I/O. Certificate chain and host name are checked with the
// system's trusted roots, or the certificate is compared with a pinned one.
#pragma once

#include "common/win/UniqueAny.h"

#include <schannel.h>

#include <string>

#include "oxutil/mail/SmtpError.h"

class CSmtpConnection;

class CTlsSession {
public:
    explicit CTlsSession(CSmtpConnection& connection) : m_connection(connection) {}

    // Handshake, then the certificate check: with pinnedSha256 (32 bytes) the
    // certificate must be that one; otherwise, when bValidate, it must chain to a
    // trusted root and name host. failure gets the TLS or certificate step with
    // the security status or certificate error, and the certificate's fingerprint.
    bool Handshake(const std::string& host, bool bValidate, const std::string& pinnedSha256, SSmtpFailure& failure);
    bool Send(const std::string& plain, int& nCode);
    // Appends at least one byte of plain text.
    bool Receive(std::string& plain, int& nCode);

private:
    bool ContinueHandshake(const std::string& host, bool bFirstCall, SSmtpFailure& failure);
    // 0, or why the certificate is not trusted; sha256 receives its hash.
    int CheckCertificate(const std::string& host, const std::string& pinnedSha256, std::string& sha256);
    // The handles for SSPI calls; null while there is none.
    CredHandle* Credentials() { return m_credentials ? m_credentials.addressof() : nullptr; }
    CtxtHandle* Context() { return m_context ? m_context.addressof() : nullptr; }

    CSmtpConnection& m_connection;
    common::UniqueCredentials m_credentials;
    common::UniqueSecurityContext m_context;
    SecPkgContext_StreamSizes m_sizes{};
    std::string m_strIncoming;  // received cipher text not yet decrypted
    std::string m_strHost;
};
