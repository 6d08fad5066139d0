// A TLS client session through the system's SChannel, on top of a connection's
// plain socket I/O. Certificate chain and host name are checked with the
// system's trusted roots.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <string>

#include "SmtpError.h"

class CSmtpConnection;

// Owns an SSPI credentials handle.
class CCredentialsHandle {
public:
    CCredentialsHandle() = default;
    ~CCredentialsHandle();
    CCredentialsHandle(const CCredentialsHandle&) = delete;
    CCredentialsHandle& operator=(const CCredentialsHandle&) = delete;
    // Frees what was held; call Adopt once the handle has been filled in.
    CredHandle* Put();
    void Adopt() { m_bValid = true; }
    CredHandle* Get() { return m_bValid ? &m_handle : nullptr; }

private:
    CredHandle m_handle{};
    bool m_bValid = false;
};

// Owns an SSPI security context.
class CSecurityContext {
public:
    CSecurityContext() = default;
    ~CSecurityContext();
    CSecurityContext(const CSecurityContext&) = delete;
    CSecurityContext& operator=(const CSecurityContext&) = delete;
    // Frees what was held; call Adopt once the handle has been filled in.
    CtxtHandle* Put();
    void Adopt() { m_bValid = true; }
    CtxtHandle* Get() { return m_bValid ? &m_handle : nullptr; }

private:
    CtxtHandle m_handle{};
    bool m_bValid = false;
};

class CTlsSession {
public:
    explicit CTlsSession(CSmtpConnection& connection) : m_connection(connection) {}

    // Handshake, then (bValidate) the certificate checks; failure gets the TLS or
    // certificate step with the security status or certificate error.
    bool Handshake(const std::string& host, bool bValidate, SSmtpFailure& failure);
    bool Send(const std::string& plain, int& nCode);
    // Appends at least one byte of plain text.
    bool Receive(std::string& plain, int& nCode);

private:
    bool ContinueHandshake(const std::string& host, bool bFirstCall, SSmtpFailure& failure);
    int ValidateCertificate(const std::string& host);

    CSmtpConnection& m_connection;
    CCredentialsHandle m_credentials;
    CSecurityContext m_context;
    SecPkgContext_StreamSizes m_sizes{};
    std::string m_strIncoming;  // received cipher text not yet decrypted
    std::string m_strHost;
};
