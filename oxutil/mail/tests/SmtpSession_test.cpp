// The SMTP dialogue against a scripted server: which commands go out in which
// order, and how each kind of refusal ends the session.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "oxutil/mail/MailText.h"
#include "oxutil/mail/SmtpSession.h"

namespace {

// A server that answers each command line from a table keyed by the whole line
// or, failing that, by its first word; a missing entry means "250 OK". Replies can be held back to
// simulate a silent server, or delivered in small pieces.
class CScriptedServer : public ISmtpChannel {
public:
    // Looked up first by the whole command line, then by its first word. A key mapped to an empty
    // string queues nothing, so the client's next Receive times out.
    std::map<std::string, std::string> replies;
    // Queued at construction as the first bytes the client reads, so changing this field
    // afterwards has no effect. That is why SetGreeting also rewrites the pending bytes.
    std::string strGreeting = "220 test ESMTP\r\n";
    // Sent for every EHLO unless replies holds an "EHLO" entry, which then wins through the normal
    // lookup.
    std::string strEhlo = "250-test\r\n250 8BITMIME\r\n";
    // With 5, the 16-byte default greeting reaches the client as pieces of 5, 5, 5 and 1 bytes, so
    // the client must reassemble reply lines across several Receive calls.
    size_t nChunk = 0;  // deliver replies this many bytes at a time (0: whole)
    // When set, StartTls records a certificate failure naming the host and leaves the channel
    // unencrypted.
    bool bTlsFails = false;
    // Queued right behind the STARTTLS reply, before any StartTls call, so the client finds these
    // bytes already buffered when it reads the 220.
    std::string strAfterStartTls;  // extra bytes the server sends behind its 220

    std::vector<std::string> commands;  // every command line received, without CRLF
    // Holds the dot-stuffed body and the closing CRLF.CRLF. It stays empty when DATA is refused,
    // because data mode is then never entered.
    std::string strData;                // what came after DATA, up to and with the dot
    bool bEncrypted = false;
    std::string strTlsHost;
    bool bTlsValidated = false;

    CScriptedServer() { m_strPending = strGreeting; }
    // Rewrites the pending bytes as well, because the constructor has already queued the default
    // greeting.
    void SetGreeting(const std::string& greeting) { m_strPending = strGreeting = greeting; }

    // Appends to a buffer and handles only complete lines, so a command split over several Send
    // calls is seen once it is whole. Several commands arriving in one call are answered each in
    // turn. It always returns true.
    bool Send(const std::string& bytes, int& nCode) override
    {
        m_strInput += bytes;
        for (;;) {
            // In data mode the body is taken up to the first CRLF.CRLF. Until that arrives, the
            // bytes wait in m_strInput.
            if (m_bInData) {
                const size_t end = m_strInput.find("\r\n.\r\n");
                if (end == std::string::npos)
                    return true;
                // end + 5 keeps the five terminator bytes in strData and drops them from the
                // input. For example, "x\r\n.\r\n" gives end 1, and 6 bytes are taken.
                strData = m_strInput.substr(0, end + 5);
                m_strInput.erase(0, end + 5);
                m_bInData = false;
                // The answer to the end of the message is looked up under the key ".", so a test
                // can refuse the message itself.
                Queue(Reply("."));
                continue;
            }
            const size_t crlf = m_strInput.find("\r\n");
            if (crlf == std::string::npos)
                return true;
            const std::string line = m_strInput.substr(0, crlf);
            m_strInput.erase(0, crlf + 2);
            commands.push_back(line);
            // A line without a space makes npos the length, so the verb is the whole line, as with
            // the bare continuation lines of a LOGIN exchange.
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "EHLO" && !replies.count("EHLO")) {
                Queue(strEhlo);
                continue;
            }
            // An exact-line entry beats a verb entry, which lets one recipient be refused while
            // the others get the default answer.
            const std::string reply = replies.count(line) ? replies.at(line) : Reply(verb);
            // Only a 354 opens data mode; after any other answer the next bytes are still parsed
            // as commands.
            if (verb == "DATA" && reply.compare(0, 3, "354") == 0)
                m_bInData = true;
            Queue(reply);
            // Queued even when the reply refused STARTTLS. An empty strAfterStartTls adds nothing.
            if (verb == "STARTTLS")
                Queue(strAfterStartTls);
        }
    }

    // Hands out queued reply bytes, appending them to whatever the caller already holds. When
    // nothing is queued it reports a timeout, which is how a silent server is modelled.
    bool Receive(std::string& bytes, int& nCode) override
    {
        if (m_strPending.empty()) {
            nCode = kSmtpCodeTimeout;
            return false;
        }
        // nChunk 0 means the whole queue goes out at once.
        const size_t take = nChunk ? std::min(nChunk, m_strPending.size()) : m_strPending.size();
        bytes += m_strPending.substr(0, take);
        m_strPending.erase(0, take);
        return true;
    }

    // Records the host and validation flag the client asked for, so tests can check both.
    bool StartTls(const std::string& host, bool bValidate, SSmtpFailure& failure) override
    {
        strTlsHost = host;
        bTlsValidated = bValidate;
        if (bTlsFails) {
            // The host name is passed as the failure's subject.
            failure.Set(SMTP_ERROR_CERTIFICATE, static_cast<int>(0x800B0109u), host);
            return false;
        }
        bEncrypted = true;
        return true;
    }
    bool IsEncrypted() const override { return bEncrypted; }

    // Returns the first word of each command, in order, so test expectations do not depend on
    // addresses.
    std::vector<std::string> Verbs() const
    {
        std::vector<std::string> verbs;
        for (const std::string& command : commands)
            verbs.push_back(command.substr(0, command.find(' ')));
        return verbs;
    }

private:
    // The defaults give a session that succeeds end to end: 354 for DATA, 220 for STARTTLS, 235
    // for AUTH, 221 for QUIT, and 250 for everything else, including the "." end of message.
    std::string Reply(const std::string& verb) const
    {
        const auto found = replies.find(verb);
        if (found != replies.end())
            return found->second;
        if (verb == "DATA")
            return "354 go ahead\r\n";
        if (verb == "STARTTLS")
            return "220 ready\r\n";
        if (verb == "AUTH")
            return "235 ok\r\n";
        if (verb == "QUIT")
            return "221 bye\r\n";
        return "250 OK\r\n";
    }
    void Queue(const std::string& reply) { m_strPending += reply; }

    std::string m_strPending;
    std::string m_strInput;
    bool m_bInData = false;
};

// Has two recipients, so the RCPT step runs twice. The body has a line starting with a dot, which
// the client must double when sending.
SSmtpSession BasicSession()
{
    SSmtpSession session;
    session.strServerName = "mail.example.com";
    session.strHelloName = "[192.0.2.7]";
    session.strSender = "report@example.com";
    session.recipients = {"a@example.com", "b@example.org"};
    session.strMessage = "Subject: x\r\n\r\nline\r\n.hidden dot\r\n";
    return session;
}

using Verbs = std::vector<std::string>;

// Discards the per-recipient outcome, for tests that check only the overall result and the
// failure.
bool RunSession(ISmtpChannel& channel, const SSmtpSession& session, SSmtpFailure& failure)
{
    SSmtpOutcome outcome;
    return RunSmtpSession(channel, session, failure, outcome);
}

}  // namespace

TEST(SmtpSession, DeliversToEveryRecipientAndStuffsDots)
{
    CScriptedServer server;
    server.nChunk = 5;  // replies arrive in pieces
    SSmtpFailure failure;
    // Streaming failure.nError makes a failed run print the error kind.
    ASSERT_TRUE(RunSession(server, BasicSession(), failure)) << failure.nError;
    EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
    EXPECT_EQ(server.commands[0], "EHLO [192.0.2.7]");
    EXPECT_EQ(server.commands[1], "MAIL FROM:<report@example.com>");
    EXPECT_EQ(server.commands[2], "RCPT TO:<a@example.com>");
    EXPECT_EQ(server.commands[3], "RCPT TO:<b@example.org>");
    // The leading dot of ".hidden dot" is doubled, and the terminating dot line follows the body's
    // own final CRLF with no extra CRLF added.
    EXPECT_EQ(server.strData, "Subject: x\r\n\r\nline\r\n..hidden dot\r\n.\r\n");
    EXPECT_EQ(failure.nError, SMTP_ERROR_NONE);
}

TEST(SmtpSession, FallsBackToHeloWhenEhloIsUnknown)
{
    CScriptedServer server;
    // A 502 marks EHLO as unknown. The client must retry with HELO on the same connection before
    // sending MAIL.
    server.replies["EHLO"] = "502 command not implemented\r\n";
    SSmtpFailure failure;
    ASSERT_TRUE(RunSession(server, BasicSession(), failure));
    EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "HELO", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
}

TEST(SmtpSession, UpgradesToTlsWhenOfferedAndLogsInOnlyThen)
{
    CScriptedServer server;
    // STARTTLS and AUTH are offered together; the AUTH offer must not be used until the channel is
    // encrypted.
    server.strEhlo = "250-test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n";
    SSmtpSession session = BasicSession();
    session.strLogin = "user";
    session.strPassword = "pa ss";
    SSmtpFailure failure;
    ASSERT_TRUE(RunSession(server, session, failure)) << failure.nError;
    // EHLO is sent again after STARTTLS so the capabilities are asked anew on the encrypted
    // channel. AUTH comes only after that second EHLO.
    EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
    EXPECT_EQ(server.strTlsHost, "mail.example.com");
    // The session sets no validation option, so certificate validation is on by default.
    EXPECT_TRUE(server.bTlsValidated);
    // PLAIN is chosen over LOGIN when both are offered. Its payload is a NUL, the login, a NUL and
    // the password: 1 + 4 + 1 + 5 = 11 bytes. The length is passed explicitly so the embedded NULs
    // are kept.
    EXPECT_EQ(server.commands[3], "AUTH PLAIN " + mailtext::Base64Encode(std::string("\0user\0pa ss", 11)));
}

TEST(SmtpSession, LogsInWithLoginMechanismWhenPlainIsMissing)
{
    CScriptedServer server;
    // The "AUTH=" spelling of the offer must be understood too, and only LOGIN is offered.
    server.strEhlo = "250-test\r\n250-STARTTLS\r\n250 AUTH=LOGIN\r\n";
    // Each step of the exchange is scripted under the exact line the client is expected to send
    // next.
    server.replies["AUTH"] = "334 VXNlcm5hbWU6\r\n";
    server.replies["dXNlcg=="] = "334 UGFzc3dvcmQ6\r\n";
    server.replies["c2VjcmV0"] = "235 accepted\r\n";
    SSmtpSession session = BasicSession();
    session.strLogin = "user";
    session.strPassword = "secret";
    SSmtpFailure failure;
    ASSERT_TRUE(RunSession(server, session, failure)) << failure.nError;
    // AUTH LOGIN is sent alone, followed by two separate answer lines, one after each 334 prompt.
    EXPECT_EQ(server.commands[3], "AUTH LOGIN");
    EXPECT_EQ(server.commands[4], "dXNlcg==");
    EXPECT_EQ(server.commands[5], "c2VjcmV0");
}

TEST(SmtpSession, NeverSendsALoginUnencrypted)
{
    // One EHLO answer offers AUTH without STARTTLS, and the other offers no extensions at all.
    // Both must stop before any credentials are sent.
    for (const char* ehlo : {"250-test\r\n250 AUTH PLAIN LOGIN\r\n", "250 test\r\n"}) {
        CScriptedServer server;
        server.strEhlo = ehlo;
        SSmtpSession session = BasicSession();
        session.strLogin = "user";
        session.strPassword = "secret";
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(server, session, failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_AUTH_NEEDS_TLS) << ehlo;
        // QUIT still follows the refusal to log in.
        EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "QUIT"})) << ehlo;
    }
}

// Each refusal names its step, keeps the server's reply and ends the session
// with QUIT; when every recipient is refused, the mail begun is reset.
TEST(SmtpSession, RefusalsNameTheStepAndQuoteTheServer)
{
    // Each case sets up the server and session, then states the expected error kind, reply code,
    // subject and exact command sequence.
    struct Case {
        const char* name;
        std::function<void(CScriptedServer&, SSmtpSession&)> setUp;
        int nError;
        int nCode;
        std::string strSubject;
        Verbs verbs;
    };
    // One case a line, as the table reads best.
    // clang-format off
    const std::vector<Case> cases = {
        {"greeting", [](CScriptedServer& s, SSmtpSession&) { s.SetGreeting("554 no service\r\n"); },
         SMTP_ERROR_GREETING, 554, "mail.example.com", {"QUIT"}},
        {"hello", [](CScriptedServer& s, SSmtpSession&) { s.replies["EHLO"] = s.replies["HELO"] = "501 bad name\r\n"; },
         SMTP_ERROR_HELLO, 501, "mail.example.com", {"EHLO", "HELO", "QUIT"}},
        {"login", [](CScriptedServer& s, SSmtpSession& session) {
             // STARTTLS is offered so that the login reaches the AUTH step over an encrypted
             // channel.
             s.strEhlo = "250-test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
             s.replies["AUTH"] = "535 5.7.8 Authentication credentials invalid\r\n";
             session.strLogin = "user";
         }, SMTP_ERROR_AUTH_REFUSED, 535, "mail.example.com", {"EHLO", "STARTTLS", "EHLO", "AUTH", "QUIT"}},
        {"no mechanism", [](CScriptedServer& s, SSmtpSession& session) {
             // Only a mechanism the client does not use is offered, so no AUTH is sent. nCode
             // stays 0 because no server reply is involved.
             s.strEhlo = "250-test\r\n250-STARTTLS\r\n250 AUTH CRAM-MD5\r\n";
             session.strLogin = "user";
         }, SMTP_ERROR_AUTH_UNSUPPORTED, 0, "mail.example.com", {"EHLO", "STARTTLS", "EHLO", "QUIT"}},
        {"sender", [](CScriptedServer& s, SSmtpSession&) { s.replies["MAIL"] = "553 sender rejected\r\n"; },
         SMTP_ERROR_SENDER, 553, "report@example.com", {"EHLO", "MAIL", "QUIT"}},
        {"recipient", [](CScriptedServer& s, SSmtpSession& session) {
             // Every RCPT is refused, so all three addresses are tried before giving up, and RSET
             // cancels the MAIL already begun. The subject is the first refused address.
             session.recipients = {"a@example.com", "nobody@example.com", "c@example.com"};
             s.replies["RCPT"] = "550 5.1.1 unknown user\r\n";
         }, SMTP_ERROR_RECIPIENT, 550, "a@example.com", {"EHLO", "MAIL", "RCPT", "RCPT", "RCPT", "RSET", "QUIT"}},
        {"data", [](CScriptedServer& s, SSmtpSession&) { s.replies["DATA"] = "554 no data\r\n"; },
         SMTP_ERROR_DATA, 554, "", {"EHLO", "MAIL", "RCPT", "RCPT", "DATA", "RSET", "QUIT"}},
        {"message", [](CScriptedServer& s, SSmtpSession&) { s.replies["."] = "552 too big\r\n"; },
         SMTP_ERROR_DATA, 552, "", {"EHLO", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        CScriptedServer server;
        SSmtpSession session = BasicSession();
        // A fresh server and session for each case keep one case's setup from reaching the next.
        c.setUp(server, session);
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(server, session, failure)) << c.name;
        EXPECT_EQ(failure.nError, c.nError) << c.name;
        EXPECT_EQ(failure.nCode, c.nCode) << c.name;
        EXPECT_EQ(failure.strSubject, c.strSubject) << c.name;
        EXPECT_EQ(server.Verbs(), c.verbs) << c.name;
        // Codes below 100, such as the 0 of the no-mechanism case, come with no server reply to
        // compare.
        if (c.nCode >= 100) {
            EXPECT_EQ(failure.strReply.substr(0, 3), std::to_string(c.nCode)) << c.name;
        }
        // Only the DATA error kind may have let message bytes reach the server.
        EXPECT_TRUE(server.strData.empty() || c.nError == SMTP_ERROR_DATA) << c.name;
    }
}

// The message goes to the recipients the server takes; the others are reported
// one by one with the server's answer, so that only they need another attempt.
TEST(SmtpSession, DeliversToTheAcceptedRecipientsAndReportsEachRefusal)
{
    CScriptedServer server;
    // Exact-line keys refuse just these two addresses, one with a permanent 5xx and one with a
    // transient 4xx code. The other recipients get the default 250.
    server.replies["RCPT TO:<gone@example.com>"] = "550 5.1.1 <gone@example.com>: no such user\r\n";
    server.replies["RCPT TO:<full@example.org>"] = "452 4.2.2 mailbox full\r\n";
    SSmtpSession session = BasicSession();
    session.recipients = {"a@example.com", "gone@example.com", "full@example.org", "b@example.org"};
    SSmtpFailure failure;
    SSmtpOutcome outcome;
    EXPECT_FALSE(RunSmtpSession(server, session, failure, outcome));
    // All four RCPTs are sent and DATA still follows, because at least one recipient was accepted.
    EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "MAIL", "RCPT", "RCPT", "RCPT", "RCPT", "DATA", "QUIT"}));
    EXPECT_FALSE(server.strData.empty());
    EXPECT_EQ(outcome.delivered, (std::vector<std::string>{"a@example.com", "b@example.org"}));
    ASSERT_EQ(outcome.refused.size(), 2u);
    EXPECT_EQ(outcome.refused[0].strAddress, "gone@example.com");
    EXPECT_EQ(outcome.refused[0].failure.nCode, 550);
    // The stored reply has its trailing CRLF removed.
    EXPECT_EQ(outcome.refused[0].failure.strReply, "550 5.1.1 <gone@example.com>: no such user");
    EXPECT_EQ(outcome.refused[1].strAddress, "full@example.org");
    EXPECT_EQ(outcome.refused[1].failure.nCode, 452);
    // The first refusal stands for the session.
    EXPECT_EQ(failure.nError, SMTP_ERROR_RECIPIENT);
    EXPECT_EQ(failure.strSubject, "gone@example.com");

    // A message refused after the envelope reaches nobody.
    CScriptedServer refusesData;
    refusesData.replies["RCPT TO:<gone@example.com>"] = "550 no such user\r\n";
    refusesData.replies["."] = "552 too big\r\n";
    // The session, failure and outcome are reused from the run above. delivered coming back empty
    // shows the call does not keep the earlier list, even though three recipients were accepted
    // here.
    EXPECT_FALSE(RunSmtpSession(refusesData, session, failure, outcome));
    EXPECT_TRUE(outcome.delivered.empty());
    EXPECT_EQ(failure.nError, SMTP_ERROR_DATA);
}

TEST(SmtpSession, ConnectionProblemsEndTheSession)
{
    {
        CScriptedServer silent;
        // An empty greeting leaves nothing queued, so the very first Receive times out.
        silent.SetGreeting("");
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(silent, BasicSession(), failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_GREETING);
        EXPECT_EQ(failure.nCode, kSmtpCodeTimeout);
    }
    {
        CScriptedServer stops;
        // An empty reply queues nothing for MAIL. A timeout after the hello counts as a connection
        // error rather than a sender refusal.
        stops.replies["MAIL"] = "";  // no answer after the hello
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(stops, BasicSession(), failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_CONNECTION);
        EXPECT_EQ(failure.nCode, kSmtpCodeTimeout);
    }
    {
        CScriptedServer garbage;
        // A reply that does not look like SMTP is reported as malformed, not as a refused
        // greeting.
        garbage.SetGreeting("HTTP/1.1 400 Bad Request\r\n");
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(garbage, BasicSession(), failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_CONNECTION);
        EXPECT_EQ(failure.nCode, kSmtpCodeMalformed);
    }
}

TEST(SmtpSession, TlsProblems)
{
    const std::string offer = "250-test\r\n250 STARTTLS\r\n";
    {
        CScriptedServer server;  // certificate refused by the channel
        server.strEhlo = offer;
        server.bTlsFails = true;
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(server, BasicSession(), failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_CERTIFICATE);
        // No QUIT follows a failed TLS handshake.
        EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "STARTTLS"}));
    }
    {
        CScriptedServer server;  // plaintext smuggled behind the 220
        server.strEhlo = offer;
        server.strAfterStartTls = "250 injected\r\n";
        SSmtpFailure failure;
        // The extra reply, already buffered when the 220 is read, makes the client give up before
        // StartTls, so the channel is never encrypted.
        EXPECT_FALSE(RunSession(server, BasicSession(), failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_TLS);
        EXPECT_FALSE(server.bEncrypted);
    }
    {
        CScriptedServer server;  // STARTTLS refused: without a login the mail still goes
        server.strEhlo = offer;
        server.replies["STARTTLS"] = "454 TLS not available\r\n";
        SSmtpFailure failure;
        EXPECT_TRUE(RunSession(server, BasicSession(), failure));
        // After a refused STARTTLS no second EHLO is sent, and the session goes on unencrypted.
        EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "STARTTLS", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
    }
    {
        CScriptedServer server;  // ... but a login is not sent in the clear
        server.strEhlo = "250-test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
        server.replies["STARTTLS"] = "454 TLS not available\r\n";
        SSmtpSession session = BasicSession();
        session.strLogin = "user";
        SSmtpFailure failure;
        EXPECT_FALSE(RunSession(server, session, failure));
        EXPECT_EQ(failure.nError, SMTP_ERROR_TLS);
        EXPECT_EQ(failure.nCode, 454);
        // The refusal ends the session with QUIT, before AUTH is reached.
        EXPECT_EQ(server.Verbs(), (Verbs{"EHLO", "STARTTLS", "QUIT"}));
    }
}
