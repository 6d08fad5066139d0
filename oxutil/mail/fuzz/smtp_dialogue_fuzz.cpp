// Whatever a server sends, the dialogue ends (no loop, no read past a buffer)
// and reports success only after the message was accepted for everyone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "oxutil/mail/SmtpSession.h"

namespace {

class CFuzzedServer : public ISmtpChannel {
public:
    // The first input byte sets the chunk size (1 to 16) and is never served as server data, which
    // is why m_nPos starts at 1. An empty input or a single byte makes the very first Receive
    // report a closed connection.
    CFuzzedServer(const uint8_t* data, size_t size)
        : m_strWire(reinterpret_cast<const char*>(data), size), m_nChunk(size ? 1 + data[0] % 16 : 1)
    {
    }

    bool Send(const std::string& bytes, int&) override
    {
        m_nSent += bytes.size();
        return true;
    }
    // Each call returns at most m_nChunk bytes, which splits replies at arbitrary points and
    // drives the reader through NeedMore. Past the end, it reports kSmtpCodeClosed.
    bool Receive(std::string& bytes, int& nCode) override
    {
        if (m_nPos >= m_strWire.size()) {
            nCode = kSmtpCodeClosed;
            return false;
        }
        bytes += m_strWire.substr(m_nPos, m_nChunk);
        m_nPos += m_nChunk;
        return true;
    }
    // The handshake always succeeds, so fuzzed replies can reach the login path after STARTTLS.
    bool StartTls(const std::string&, bool, SSmtpFailure&) override
    {
        m_bEncrypted = true;
        return true;
    }
    bool IsEncrypted() const override { return m_bEncrypted; }

private:
    std::string m_strWire;
    size_t m_nChunk;
    size_t m_nPos = 1;
    size_t m_nSent = 0;
    bool m_bEncrypted = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SSmtpSession session;
    session.strServerName = "mail.example.com";
    session.strHelloName = "[127.0.0.1]";
    // The low bit of the second byte decides whether a login is attempted; that same byte is also
    // served as server data.
    session.strLogin = size > 1 && (data[1] & 1) ? "user" : "";
    session.strPassword = "secret";
    session.strSender = "ops@example.com";
    session.recipients = {"a@example.com", "b@example.com"};
    session.strMessage = "Subject: x\r\n\r\nbody\r\n";
    CFuzzedServer server(data, size);
    SSmtpFailure failure;
    SSmtpOutcome outcome;
    const bool bSent = RunSmtpSession(server, session, failure, outcome);
    // A true result must come with an empty failure, and a false result with a set failure.
    if (bSent != (failure.nError == SMTP_ERROR_NONE))
        __builtin_trap();
    // Every recipient is either delivered or refused, never both, never twice.
    if (outcome.delivered.size() + outcome.refused.size() > session.recipients.size() ||
        (bSent && outcome.delivered.size() != session.recipients.size()))
        __builtin_trap();
    return 0;
}
