// A TLS client session through the system's SChannel, on top of a connection's
// plain socket I/O. Certificate chain and host name are checked with the
// system's trusted roots, or the certificate is compared with a pinned one.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <string>

#include "SmtpError.h"

class CSmtpConnection;

// Owns an SSPI handle (credentials or security context) that Free releases.
template <SECURITY_STATUS(SEC_ENTRY* Free)(PSecHandle)>
class CSspiHandle {
public:
    CSspiHandle() = default;
    ~CSspiHandle() { Reset(); }
    CSspiHandle(const CSspiHandle&) = delete;
    CSspiHandle& operator=(const CSspiHandle&) = delete;
    // Frees what was held; call Adopt once the handle has been filled in.
    SecHandle* Put()
    {
        Reset();
        return &m_handle;
    }
    void Adopt() { m_bValid = true; }
    SecHandle* Get() { return m_bValid ? &m_handle : nullptr; }

private:
    void Reset()
    {
        if (m_bValid)
            Free(&m_handle);
        m_bValid = false;
        m_handle = SecHandle{};
    }

    SecHandle m_handle{};
    bool m_bValid = false;
};

using CCredentialsHandle = CSspiHandle<FreeCredentialsHandle>;
using CSecurityContext = CSspiHandle<DeleteSecurityContext>;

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

    CSmtpConnection& m_connection;
    CCredentialsHandle m_credentials;
    CSecurityContext m_context;
    SecPkgContext_StreamSizes m_sizes{};
    std::string m_strIncoming;  // received cipher text not yet decrypted
    std::string m_strHost;
};
