/*
 * Drives one SMTP conversation over an ISmtpChannel and records the first failure and what
 * happened to each recipient. RunSmtpSession clears the caller's failure and outcome.
 * CDialogue::Run then walks the greeting, EHLO/HELO, the optional STARTTLS, the optional login,
 * the envelope and DATA in that order, and each step returns false once m_failure is set. Every
 * exchange goes through Command and ReadReply, which share one CSmtpReplyReader for the whole
 * connection, so bytes left over after one reply are seen by the next read. Failures the server
 * answered end the session through FailAndQuit or EndSession, which send RSET or QUIT and keep
 * m_failure as it was.
 */
#include "oxutil/mail/SmtpSession.h"

#include "oxutil/mail/MailText.h"
#include "oxutil/mail/SmtpReply.h"

namespace {

class CDialogue {
public:
    CDialogue(ISmtpChannel& channel, const SSmtpSession& session, SSmtpFailure& failure, SSmtpOutcome& outcome)
        : m_channel(channel), m_session(session), m_failure(failure), m_outcome(outcome)
    {
    }

    bool Run()
    {
        SSmtpReply reply;
        if (!ReadReply(reply, SMTP_ERROR_GREETING))
            return false;
        if (reply.nCode != 220)
            return FailAndQuit(SMTP_ERROR_GREETING, reply, m_session.strServerName);

        SSmtpCapabilities caps;
        if (!Hello(caps))
            return false;
        // STARTTLS is tried only on a plain channel whose EHLO reply advertised it. Otherwise the
        // session goes on unencrypted, and Login later refuses to send credentials.
        if (!m_channel.IsEncrypted() && caps.bStartTls) {
            if (!StartTls(caps))
                return false;
        }
        if (!m_session.strLogin.empty() && !Login(caps))
            return false;
        std::vector<std::string> accepted;
        if (!Envelope(accepted) || !Data())
            return false;
        m_outcome.delivered = accepted;
        Quit();
        if (m_outcome.refused.empty())
            return true;
        // This is a partial delivery: the message went to the accepted recipients, yet Run returns
        // false with the first refusal as the failure. So true means every recipient was accepted.
        m_failure = m_outcome.refused.front().failure;
        return false;
    }

private:
    bool Hello(SSmtpCapabilities& caps)
    {
        SSmtpReply reply;
        if (!Command("EHLO " + m_session.strHelloName, reply, SMTP_ERROR_HELLO))
            return false;
        // Any EHLO reply other than 250, such as 502 from a server without extensions, falls back
        // to HELO with the capabilities cleared.
        if (reply.nCode == 250) {
            caps = ParseEhloCapabilities(reply);
            return true;
        }
        // A server without extensions: no STARTTLS, no AUTH.
        caps = SSmtpCapabilities();
        if (!Command("HELO " + m_session.strHelloName, reply, SMTP_ERROR_HELLO))
            return false;
        if (reply.nCode != 250)
            return FailAndQuit(SMTP_ERROR_HELLO, reply, m_session.strServerName);
        return true;
    }

    bool StartTls(SSmtpCapabilities& caps)
    {
        SSmtpReply reply;
        if (!Command("STARTTLS", reply, SMTP_ERROR_TLS))
            return false;
        if (reply.nCode != 220) {
            // Without a login, mail may still go out as it would to a server
            // that never offered encryption.
            if (m_session.strLogin.empty())
                return true;
            return FailAndQuit(SMTP_ERROR_TLS, reply, m_session.strServerName);
        }
        // Bytes the server sent after its 220 would be injected plaintext.
        if (m_reader.Pending() > 0) {
            m_failure.Set(SMTP_ERROR_TLS, kSmtpCodeMalformed, m_session.strServerName);
            return false;
        }
        // The channel fills m_failure itself (TLS or certificate step); only the subject is added
        // here, and only when the channel left it empty.
        if (!m_channel.StartTls(m_session.strServerName, m_session.bValidateCertificate, m_failure)) {
            if (m_failure.strSubject.empty())
                m_failure.strSubject = m_session.strServerName;
            return false;
        }
        // Everything learnt before the handshake is void.
        return Hello(caps);
    }

    bool Login(const SSmtpCapabilities& caps)
    {
        // This is checked before any AUTH command is sent, so credentials never go out on a plain
        // channel, including when STARTTLS was refused or never offered.
        if (!m_channel.IsEncrypted()) {
            m_failure.Set(SMTP_ERROR_AUTH_NEEDS_TLS, 0, m_session.strServerName);
            QuietQuit();
            return false;
        }
        SSmtpReply reply;
        // PLAIN is preferred over LOGIN. Its token is the base64 of NUL, login, NUL, password,
        // which leaves the authorization identity empty. It is sent as an initial response and
        // sent again only if the server answers 334 to ask for it.
        if (caps.bAuthPlain) {
            const std::string token = mailtext::Base64Encode(std::string(1, '\0') + m_session.strLogin +
                                                             std::string(1, '\0') + m_session.strPassword);
            if (!Command("AUTH PLAIN " + token, reply, SMTP_ERROR_AUTH_REFUSED))
                return false;
            if (reply.nCode == 334 && !Command(token, reply, SMTP_ERROR_AUTH_REFUSED))
                return false;
        } else if (caps.bAuthLogin) {
            if (!Command("AUTH LOGIN", reply, SMTP_ERROR_AUTH_REFUSED))
                return false;
            // Each LOGIN step is answered only while the server keeps replying 334. Any other
            // reply skips the remaining steps and is judged by the 235 check below.
            if (reply.nCode == 334 &&
                !Command(mailtext::Base64Encode(m_session.strLogin), reply, SMTP_ERROR_AUTH_REFUSED))
                return false;
            if (reply.nCode == 334 &&
                !Command(mailtext::Base64Encode(m_session.strPassword), reply, SMTP_ERROR_AUTH_REFUSED))
                return false;
        } else {
            m_failure.Set(SMTP_ERROR_AUTH_UNSUPPORTED, 0, m_session.strServerName);
            QuietQuit();
            return false;
        }
        if (reply.nCode != 235) {
            // A server still waiting for a challenge answer gets the exchange cancelled.
            if (reply.nCode == 334)
                SendLine("*");
            return FailAndQuit(SMTP_ERROR_AUTH_REFUSED, reply, m_session.strServerName);
        }
        return true;
    }

    // Offers every recipient; the message goes to those accepted, and the mail
    // is abandoned only when the server accepts none.
    bool Envelope(std::vector<std::string>& accepted)
    {
        SSmtpReply reply;
        if (!Command("MAIL FROM:<" + m_session.strSender + ">", reply, SMTP_ERROR_SENDER))
            return false;
        if (reply.nCode != 250)
            return FailAndQuit(SMTP_ERROR_SENDER, reply, m_session.strSender);
        // A refused sender ends the whole mail, but a refused recipient is only recorded, and the
        // loop offers the rest.
        for (const std::string& recipient : m_session.recipients) {
            if (!Command("RCPT TO:<" + recipient + ">", reply, SMTP_ERROR_RECIPIENT))
                return false;
            // 250 and 251 accept the recipient. Any other code, a temporary 4xx included, puts the
            // recipient under refused along with the server's reply text.
            if (reply.nCode == 250 || reply.nCode == 251) {
                accepted.push_back(recipient);
                continue;
            }
            SSmtpReceiverFailure refused{recipient, SSmtpFailure()};
            refused.failure.Set(SMTP_ERROR_RECIPIENT, reply.nCode, recipient, reply.Text());
            m_outcome.refused.push_back(refused);
        }
        // No recipient was accepted, so the transaction opened by MAIL FROM is dropped with RSET
        // before QUIT. The reported failure is the first refusal.
        if (accepted.empty()) {
            m_failure = m_outcome.refused.front().failure;
            EndSession(true);
            return false;
        }
        return true;
    }

    bool Data()
    {
        SSmtpReply reply;
        if (!Command("DATA", reply, SMTP_ERROR_DATA))
            return false;
        // bReset is true because MAIL FROM and RCPT TO have already opened a transaction on the
        // server.
        if (reply.nCode != 354)
            return FailAndQuit(SMTP_ERROR_DATA, reply, std::string(), true);
        int code = 0;
        // DotStuffForData doubles leading dots and adds the terminating "." line, so the whole
        // message goes out as one block and a single reply is read afterwards.
        if (!m_channel.Send(mailtext::DotStuffForData(m_session.strMessage), code)) {
            m_failure.Set(SMTP_ERROR_CONNECTION, code, m_session.strServerName);
            return false;
        }
        if (!ReadReply(reply, SMTP_ERROR_DATA))
            return false;
        if (reply.nCode != 250)
            return FailAndQuit(SMTP_ERROR_DATA, reply);
        return true;
    }

    // The mail is accepted once DATA is; QUIT is courtesy and its answer is not waited for long.
    void Quit() { QuietQuit(); }

    void QuietQuit()
    {
        SSmtpReply reply;
        if (SendLine("QUIT")) {
            // ReadReply overwrites m_failure when the QUIT answer does not come, so the earlier
            // failure, or the empty one after a success, is restored.
            const SSmtpFailure saved = m_failure;
            ReadReply(reply, SMTP_ERROR_CONNECTION);
            m_failure = saved;
        }
    }

    bool FailAndQuit(int error, const SSmtpReply& reply, const std::string& subject = std::string(),
                     bool bReset = false)
    {
        m_failure.Set(error, reply.nCode, subject, reply.Text());
        EndSession(bReset);
        return false;
    }

    // After a failure (kept in m_failure): drop the mail begun, if any, and say goodbye.
    void EndSession(bool bReset)
    {
        SSmtpReply ignored;
        if (bReset && SendLine("RSET")) {
            const SSmtpFailure saved = m_failure;
            ReadReply(ignored, SMTP_ERROR_CONNECTION);
            m_failure = saved;
        }
        QuietQuit();
    }

    bool SendLine(const std::string& line)
    {
        int code = 0;
        return m_channel.Send(line + "\r\n", code);
    }

    bool Command(const std::string& line, SSmtpReply& reply, int step)
    {
        int code = 0;
        if (!m_channel.Send(line + "\r\n", code)) {
            m_failure.Set(SMTP_ERROR_CONNECTION, code, m_session.strServerName);
            return false;
        }
        return ReadReply(reply, step);
    }

    // A reply that does not come names the step that waited for it when it is
    // the first exchange (nothing to blame but the server), the connection otherwise.
    bool ReadReply(SSmtpReply& reply, int step)
    {
        for (;;) {
            // Replies already in the buffer are served before the channel is read again, and each
            // Receive adds at least one byte before Next is retried.
            switch (m_reader.Next(reply)) {
            case CSmtpReplyReader::EResult::Reply:
                return true;
            case CSmtpReplyReader::EResult::Malformed:
                m_failure.Set(SMTP_ERROR_CONNECTION, kSmtpCodeMalformed, m_session.strServerName);
                return false;
            case CSmtpReplyReader::EResult::NeedMore:
                break;
            }
            std::string bytes;
            int code = 0;
            if (!m_channel.Receive(bytes, code)) {
                // A server that kept talking past the deadline did not refuse anything.
                const bool bRefusedGreeting = step == SMTP_ERROR_GREETING && code != kSmtpCodeDeadline;
                m_failure.Set(bRefusedGreeting ? SMTP_ERROR_GREETING : SMTP_ERROR_CONNECTION, code,
                              m_session.strServerName);
                return false;
            }
            m_reader.Feed(bytes.data(), bytes.size());
        }
    }

    ISmtpChannel& m_channel;
    const SSmtpSession& m_session;
    SSmtpFailure& m_failure;
    SSmtpOutcome& m_outcome;
    // There is one reader for the connection's whole life; StartTls checks its Pending bytes
    // before the handshake.
    CSmtpReplyReader m_reader;
};

}  // namespace

// failure and outcome are cleared first, so nothing from an earlier call remains in them.
bool RunSmtpSession(ISmtpChannel& channel, const SSmtpSession& session, SSmtpFailure& failure, SSmtpOutcome& outcome)
{
    failure = SSmtpFailure();
    outcome = SSmtpOutcome();
    return CDialogue(channel, session, failure, outcome).Run();
}
