/*
 * Runs a client TLS session over CSmtpConnection's raw socket calls, using SChannel through SSPI.
 * Handshake acquires outbound credentials, drives ContinueHandshake until the context is complete,
 * reads the stream sizes that Send needs, and then checks the server certificate against a pin or
 * the system chain policy. Send splits plain text into records, encrypts each in place and writes
 * it. Receive decrypts from m_strIncoming, which holds received cipher text not yet consumed and
 * is shared with ContinueHandshake, so bytes left over by one step feed the next. Handshake must
 * succeed before Send or Receive, since both use the context and sizes it sets.
 */
#include "oxutil/mail/SchannelTls_win.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/text/CodePageText_win.h"
#include "oxutil/mail/SmtpCertificatePin.h"
#include "oxutil/mail/SmtpConnection_win.h"

namespace {

// Stream mode matches the header/data/trailer framing that Send and Receive build from the stream
// sizes; ISC_REQ_ALLOCATE_MEMORY makes SSPI allocate each output token, which ContinueHandshake
// then holds in a context buffer.
const DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                              ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// The bytes SSPI left unprocessed at the end of what it was given.
std::string ExtraBytes(const SecBuffer& buffer, const std::string& input)
{
    // SECBUFFER_EXTRA gives only a count of trailing bytes; a count of 0, or one larger than the
    // input, yields nothing.
    if (buffer.BufferType != SECBUFFER_EXTRA || buffer.cbBuffer == 0 || buffer.cbBuffer > input.size())
        return std::string();
    // Example: 100 bytes given and 30 left over keeps input[70..99], which is the start of the
    // next record.
    return input.substr(input.size() - buffer.cbBuffer);
}

// The reason a certificate call failed; never 0, which would read as trusted.
int LastCertificateError()
{
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : static_cast<int>(SEC_E_CERT_UNKNOWN);
}

}  // namespace

bool CTlsSession::Handshake(const std::string& host, bool bValidate, const std::string& pinnedSha256,
                            SSmtpFailure& failure)
{
    // Kept so that Receive can resume the handshake for post-handshake messages under the same
    // target name.
    m_strHost = host;
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // We check the certificate ourselves, so the outcome does not depend on the
    // provider's defaults; no client certificate is ever offered.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    CredHandle handle;
    SecInvalidateHandle(&handle);
    const SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                  nullptr, nullptr, &handle, &expiry);
    if (status != SEC_E_OK) {
        failure.Set(SMTP_ERROR_TLS, static_cast<int>(status), host);
        return false;
    }
    m_credentials.reset(handle);
    // true: the first call builds the context and sends the opening token before anything is read.
    if (!ContinueHandshake(host, true, failure))
        return false;
    // Gives the header, trailer and maximum message sizes that Send uses to frame each record.
    const SECURITY_STATUS sizes = QueryContextAttributesA(Context(), SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    if (sizes != SEC_E_OK) {
        failure.Set(SMTP_ERROR_TLS, static_cast<int>(sizes), host);
        return false;
    }
    // With neither bValidate nor a pin, the certificate is not examined and the session is
    // accepted as soon as the handshake completes.
    if (bValidate || !pinnedSha256.empty()) {
        std::string sha256;
        const int problem = CheckCertificate(host, pinnedSha256, sha256);
        if (problem != 0) {
            failure.Set(SMTP_ERROR_CERTIFICATE, problem, host);
            // Named, so that a user who trusts this server can pin it.
            if (!sha256.empty())
                failure.strCertificateSha256 = certpin::FormatSha256Fingerprint(sha256);
            return false;
        }
    }
    return true;
}

bool CTlsSession::ContinueHandshake(const std::string& host, bool bFirstCall, SSmtpFailure& failure)
{
    std::string target = host;
    // The first call writes before it reads; a later call reads only when no cipher text is
    // already waiting in m_strIncoming.
    bool bRead = !bFirstCall && m_strIncoming.empty();
    for (;;) {
        int code = 0;
        if (bRead && !m_connection.RawReceive(m_strIncoming, code)) {
            failure.Set(SMTP_ERROR_TLS, code, host);
            return false;
        }
        // After the first pass, every restart of the loop reads more input unless a branch below
        // clears bRead. SEC_E_INCOMPLETE_MESSAGE relies on this to append the rest of a partial
        // record to m_strIncoming.
        bRead = true;

        // The second buffer starts empty; SSPI turns it into SECBUFFER_EXTRA when the input holds
        // bytes beyond the current handshake message.
        SecBuffer inBuffers[2] = {
            {static_cast<unsigned long>(m_strIncoming.size()), SECBUFFER_TOKEN, &m_strIncoming[0]},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
        ULONG attributes = 0;
        TimeStamp expiry{};
        SECURITY_STATUS status;
        if (bFirstCall) {
            CtxtHandle context;
            SecInvalidateHandle(&context);
            status = InitializeSecurityContextA(Credentials(), nullptr, &target[0], kContextRequest, 0, 0, nullptr, 0,
                                                &context, &outDesc, &attributes, &expiry);
            // Non-negative statuses are success or informational codes, so the new context is kept
            // even while the handshake still needs more rounds.
            if (status >= 0)
                m_context.reset(context);
            bFirstCall = false;
        } else {
            status = InitializeSecurityContextA(Credentials(), Context(), &target[0], kContextRequest, 0, 0, &inDesc, 0,
                                                nullptr, &outDesc, &attributes, &expiry);
        }
        // The output token allocated by SSPI is held by token from here on, across every return
        // and continue below.
        const common::UniqueContextBuffer token(outBuffer.pvBuffer);

        if (status == SEC_E_INCOMPLETE_MESSAGE)
            continue;
        // The token is sent even when status is an error, so a token SSPI produced for that status
        // still reaches the server before the failure is reported.
        if (outBuffer.cbBuffer > 0 && token &&
            !m_connection.RawSend(static_cast<const char*>(token.get()), outBuffer.cbBuffer, code)) {
            failure.Set(SMTP_ERROR_TLS, code, host);
            return false;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asks for a client certificate; go on without one.
            bRead = false;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            failure.Set(SMTP_ERROR_TLS, static_cast<int>(status), host);
            return false;
        }
        // Keeps the unconsumed bytes for the next round; after SEC_E_OK they stay for Receive,
        // which decrypts them as the first application records.
        m_strIncoming = ExtraBytes(inBuffers[1], m_strIncoming);
        if (status == SEC_E_OK)
            return true;
        // Leftover bytes may already hold the next handshake message, so another read happens only
        // when nothing is waiting.
        bRead = m_strIncoming.empty();
    }
}

int CTlsSession::CheckCertificate(const std::string& host, const std::string& pinnedSha256, std::string& sha256)
{
    common::UniqueCertContext certificate;
    const SECURITY_STATUS status =
        QueryContextAttributesA(Context(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, certificate.put());
    // A success that returns no certificate still counts as a failure, reported as
    // SEC_E_CERT_UNKNOWN.
    if (status != SEC_E_OK || !certificate)
        return status != SEC_E_OK ? static_cast<int>(status) : static_cast<int>(SEC_E_CERT_UNKNOWN);

    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    // The hash covers the encoded certificate exactly as the server sent it; any result size other
    // than 32 bytes counts as a failure.
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, hash, &hashSize) ||
        hashSize != sizeof hash)
        return LastCertificateError();
    // Stored before any verdict, so the caller can report the fingerprint on every later failure,
    // including a pin mismatch or a chain error.
    sha256.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    // A pinned certificate is trusted as it is, whoever issued it and whatever it names.
    if (!pinnedSha256.empty())
        return sha256 == pinnedSha256 ? 0 : kSmtpCodePinMismatch;

    // The chain must allow server authentication as an enhanced key usage.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    common::UniqueCertChain chain;
    // The certificate's own store is searched as well, so intermediates the server sent during the
    // handshake can complete the chain.
    if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                 chain.put()))
        return LastCertificateError();

    // HTTPSPolicyCallbackData takes the expected name as a wide string, so the host is converted
    // from the ANSI code page.
    std::wstring serverName = codepage::ToWide(host, codepage::kAnsi);
    HTTPSPolicyCallbackData ssl{};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = &serverName[0];
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus{};
    policyStatus.cbSize = sizeof policyStatus;
    // The return value only says whether the check ran; the verdict is in policyStatus.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &policyStatus))
        return LastCertificateError();
    // 0 when both chain and name pass; otherwise the policy error, which SmtpError turns into a
    // sentence for common certificate problems.
    return static_cast<int>(policyStatus.dwError);
}

bool CTlsSession::Send(const std::string& plain, int& nCode)
{
    // A zero cbMaximumMessage falls back to 16384 bytes per record. Example: 40000 bytes with a
    // 16384-byte maximum go out as records of 16384, 16384 and 7232 bytes.
    const size_t chunkLimit = m_sizes.cbMaximumMessage ? m_sizes.cbMaximumMessage : 16384;
    std::vector<char> record;
    for (size_t pos = 0; pos < plain.size(); pos += chunkLimit) {
        const size_t chunk = std::min(chunkLimit, plain.size() - pos);
        // Header, data and trailer sit contiguously in one buffer so that EncryptMessage can work
        // in place.
        record.assign(m_sizes.cbHeader + chunk + m_sizes.cbTrailer, 0);
        std::copy(plain.begin() + pos, plain.begin() + pos + chunk, record.begin() + m_sizes.cbHeader);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + m_sizes.cbHeader},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + m_sizes.cbHeader + chunk},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(Context(), 0, &desc, 0);
        if (status != SEC_E_OK) {
            nCode = static_cast<int>(status);
            return false;
        }
        // The bytes sent are the sizes EncryptMessage reports back, which can be less than the
        // space reserved.
        const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!m_connection.RawSend(record.data(), total, nCode))
            return false;
    }
    return true;
}

bool CTlsSession::Receive(std::string& plain, int& nCode)
{
    // Decrypts whatever is buffered; more cipher text is read only when nothing is buffered or the
    // buffered bytes form an incomplete record.
    for (;;) {
        if (!m_strIncoming.empty()) {
            // DecryptMessage works in place: the data and extra buffers it returns point into
            // m_strIncoming.
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(m_strIncoming.size()), SECBUFFER_DATA, &m_strIncoming[0]},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(Context(), &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
                size_t before = plain.size();
                std::string extra;
                // Both copies are made before the swap below, because the returned buffers point
                // into the string being replaced.
                for (const SecBuffer& buffer : buffers) {
                    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0)
                        plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
                    else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0)
                        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
                }
                // Only the bytes after the decrypted record stay buffered; with no extra buffer,
                // m_strIncoming becomes empty.
                m_strIncoming.swap(extra);
                if (status == SEC_I_CONTEXT_EXPIRED) {
                    nCode = kSmtpCodeClosed;
                    // The server closed TLS. Text decrypted in this call is still handed back, and
                    // kSmtpCodeClosed is reported only when the result is empty.
                    return plain.size() > before;
                }
                if (status == SEC_I_RENEGOTIATE) {
                    // Post-handshake messages (session tickets, key updates).
                    SSmtpFailure failure;
                    // m_strIncoming now holds the handshake bytes, and ContinueHandshake with
                    // bFirstCall false consumes them before reading more.
                    if (!ContinueHandshake(m_strHost, false, failure)) {
                        nCode = failure.nCode;
                        return false;
                    }
                }
                if (plain.size() > before)
                    return true;
                // A record without application data, such as one that led to a renegotiation, is
                // not returned, since the caller expects at least one byte.
                continue;
            }
            // SEC_E_INCOMPLETE_MESSAGE falls through to the read below, which appends to the
            // partial record.
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                nCode = static_cast<int>(status);
                return false;
            }
        }
        if (!m_connection.RawReceive(m_strIncoming, nCode))
            return false;
    }
}
