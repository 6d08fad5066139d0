// The SMTP sender against real SMTP servers on loopback: plain, STARTTLS and
// implicit TLS, logins, refusals, dead and silent servers, direct delivery.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "korvane/shell/outside/CSMTPManager.h"
#include "tests/support/TestSmtpServer_win.h"

namespace {

// The body is Korean HTML with a line that starts with a dot. SMTP dot-stuffing makes such a line
// easy to corrupt during DATA. ExpectedJson expects it back unchanged, along with the percent
// sign.
const char kReportHtml[] =
    "<html><body><h1>한글 보고서</h1>\n.점으로 시작하는 줄\n<p>메모리 사용량: 42%</p></body></html>";

std::string ExpectedJson(const std::string& fromName, const std::string& fromAddr, const std::string& toList)
{
    return std::string("{\"subject\": \"서버 점검 보고서 - 정상\", \"from_name\": \"") + fromName +
           "\", \"from_addr\": \"" + fromAddr + "\", \"to\": [" + toList +
           "], \"content_type\": \"text/html\", \"charset\": \"euc-kr\", \"body\": \"<html><body><h1>한글 "
           "보고서</h1>\\n"
           ".점으로 시작하는 줄\\n<p>메모리 사용량: 42%</p></body></html>\", \"has_date\": true, "
           "\"has_message_id\": true, \"mime_version\": \"1.0\"}";
}

// Each recipient becomes a To receiver with an empty display name. The texts pass through Ansi
// before reaching the manager, while ExpectedJson holds the same text unconverted.
void FillReport(CSMTPManager& mail, std::initializer_list<const char*> recipients)
{
    for (const char* recipient : recipients)
        mail.AddReceiver(recipient, "", CSMTPManager::RECEIVER_TO);
    mail.SetSender("ops@example.com", Ansi("운영팀"));
    mail.SetSubject(Ansi("서버 점검 보고서 - 정상"));
    mail.SetContent(Ansi(kReportHtml), 1);
}

// The user-facing message for the last failure. Tests both stream it as an assertion note and
// search it for expected sentences.
std::string ErrorText(const CSMTPManager& mail)
{
    return mail.GetErrorString(mail.GetLastError(), mail.GetLastErrorCode());
}

// Matches prefixes, not whole lines, so "MAIL" also finds "MAIL FROM:<...>". An empty list gives
// false.
bool Contains(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Counts exact matches only, unlike Contains.
int Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// "AB:CD:..." from the server's bare upper-case hex.
std::string WithColons(const std::string& hex)
{
    // Joins every two characters with colons, e.g. "ABCDEF" gives "AB:CD:EF". A 64-character
    // fingerprint gives 32 pairs and 31 colons, 95 characters in all.
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2)
        text += (i ? ":" : "") + hex.substr(i, 2);
    return text;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which is undefined behavior.
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Answers mail-host lookups from a fixed map and records each domain asked for. Tests can then
// check which domains were looked up, how often and in what order. An unknown domain returns false
// and leaves found untouched.
class CMapResolver : public IMailHostResolver {
public:
    // Hosts per domain in the order they are tried. DeliversDirectlyToEachDomainsMailHost shows
    // the second entry taking the mail when the first is down.
    std::map<std::string, std::vector<SMailHost>> hosts;
    // Every lookup is appended, repeats included, so a duplicate would show up in the comparison.
    std::vector<std::string> asked;
    bool LookupMailHosts(const std::string& domain, std::vector<SMailHost>& found) override
    {
        asked.push_back(domain);
        const auto entry = hosts.find(domain);
        if (entry == hosts.end())
            return false;
        found = entry->second;
        return true;
    }
};

}  // namespace

TEST(SMTPManager, DeliversAKoreanHtmlReportToTwoRecipients)
{
    CTestSmtpServer server;
    ASSERT_TRUE(server.IsRunning());
    CSMTPManager mail;
    // An empty user and password means no login is attempted.
    mail.SetMailServer("127.0.0.1", server.Port(), "", "");
    FillReport(mail, {"first@example.com", "second@example.org"});
    // SendMail returns 1 on full success. On failure, the error text becomes the assertion
    // message.
    ASSERT_EQ(mail.SendMail(), 1) << ErrorText(mail);
    EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_NONE);
    ASSERT_EQ(server.MessageCount(), 1);
    // Envelope is indexed from 1. Both recipients appear in a single envelope, so one transaction
    // carried both.
    EXPECT_NE(server.Envelope(1).find("\"rcpt_tos\": [\"first@example.com\", \"second@example.org\"]"),
              std::string::npos)
        << server.Envelope(1);
    EXPECT_EQ(server.CheckMessage(
                  1, ExpectedJson("운영팀", "ops@example.com", "\"first@example.com\", \"second@example.org\"")),
              "OK");
}

TEST(SMTPManager, EncryptsWithStartTlsAndImplicitTls)
{
    struct Case {
        const char* mode;
        unsigned short port;
    };
    // Implicit TLS is chosen by the port, so that case needs the real 465.
    for (const Case& c : {Case{"starttls", 0}, Case{"implicit", 465}}) {
        STestServerOptions options;
        options.strMode = c.mode;
        options.nPort = c.port;
        CTestSmtpServer server(options);
        ASSERT_TRUE(server.IsRunning()) << c.mode;
        CSMTPManager mail;
        mail.SetMailServer("localhost", server.Port(), "", "");
        FillReport(mail, {"first@example.com"});
        ASSERT_EQ(mail.SendMail(), 1) << c.mode << ": " << ErrorText(mail);
        ASSERT_EQ(server.MessageCount(), 1) << c.mode;
        EXPECT_NE(server.Envelope(1).find("\"tls\": true"), std::string::npos) << server.Envelope(1);
        // Only the STARTTLS case (port 0) sends the STARTTLS command. On 465 the session is
        // encrypted from the first byte.
        EXPECT_EQ(Contains(server.Commands(), "STARTTLS"), c.port == 0) << c.mode;
        EXPECT_EQ(server.CheckMessage(1, ExpectedJson("운영팀", "ops@example.com", "\"first@example.com\"")), "OK");
    }
}

TEST(SMTPManager, LogsInOverTlsAndReportsARefusedLogin)
{
    STestServerOptions options;
    options.strMode = "starttls";
    // The password holds '=' and ';', so the login only succeeds if both characters reach the
    // server intact.
    options.strAuth = "reporter:pa=ss;word";
    CTestSmtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    {
        CSMTPManager mail;
        mail.SetMailServer("localhost", server.Port(), "reporter", "pa=ss;word");
        FillReport(mail, {"first@example.com"});
        ASSERT_EQ(mail.SendMail(), 1) << ErrorText(mail);
        ASSERT_EQ(server.MessageCount(), 1);
        // The envelope records the name the session logged in with.
        EXPECT_NE(server.Envelope(1).find("\"auth\": \"reporter\""), std::string::npos) << server.Envelope(1);
    }
    {
        CSMTPManager mail;
        mail.SetMailServer("localhost", server.Port(), "reporter", "wrong");
        FillReport(mail, {"first@example.com"});
        // The wrong password ends the send with the server's 535 code. The message count stays at
        // the 1 left by the first block.
        EXPECT_EQ(mail.SendMail(), 0);
        EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_AUTH_REFUSED);
        EXPECT_EQ(mail.GetLastErrorCode(), 535);
        const std::string text = ErrorText(mail);
        EXPECT_NE(text.find(Ansi("메일 서버(localhost)가 로그인을 거부했습니다.")), std::string::npos) << text;
        EXPECT_NE(text.find(Ansi("서버 응답: 535")), std::string::npos) << text;
        EXPECT_EQ(server.MessageCount(), 1);
    }
}

TEST(SMTPManager, KeepsTheLoginWhenTheServerOffersNoEncryption)
{
    STestServerOptions options;
    options.strAuth = "reporter:secret";
    options.bAuthWithoutTls = true;
    CTestSmtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    CSMTPManager mail;
    mail.SetMailServer("127.0.0.1", server.Port(), "reporter", "secret");
    FillReport(mail, {"first@example.com"});
    EXPECT_EQ(mail.SendMail(), 0);
    EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_AUTH_NEEDS_TLS);
    EXPECT_NE(ErrorText(mail).find(Ansi("로그인 정보를 보내지 않았습니다")), std::string::npos) << ErrorText(mail);
    // The manager stops before sending credentials unencrypted, so the server records neither AUTH
    // nor MAIL.
    EXPECT_TRUE(server.Commands().empty());  // no AUTH, no MAIL
    EXPECT_EQ(server.MessageCount(), 0);
}

// A refused recipient does not keep the mail from the others; the sender says
// who did not get it and why, so that only they need another attempt.
TEST(SMTPManager, ARejectedRecipientDoesNotKeepTheMailFromTheOthers)
{
    STestServerOptions options;
    // The server answers RCPT for these two addresses with 550.
    options.reject = {"nobody@example.com", "gone@example.com"};
    CTestSmtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    CSMTPManager mail;
    mail.SetMailServer("127.0.0.1", server.Port(), "", "");
    FillReport(mail, {"first@example.com", "nobody@example.com", "second@example.org", "gone@example.com"});
    // A partial delivery still counts as a failure (0), although the server got one message.
    EXPECT_EQ(mail.SendMail(), 0);
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_NE(server.Envelope(1).find("\"rcpt_tos\": [\"first@example.com\", \"second@example.org\"]"),
              std::string::npos)
        << server.Envelope(1);
    // Delivered and failed receivers keep the order in which they were added.
    EXPECT_EQ(mail.GetDeliveredReceivers(), (std::vector<std::string>{"first@example.com", "second@example.org"}));
    ASSERT_EQ(mail.GetFailedReceivers().size(), 2u);
    EXPECT_EQ(mail.GetFailedReceivers()[0].strAddress, "nobody@example.com");
    EXPECT_EQ(mail.GetFailedReceivers()[0].failure.nCode, 550);
    EXPECT_EQ(mail.GetFailedReceivers()[1].strAddress, "gone@example.com");
    EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_RECIPIENT);
    // The last error carries the recipients' refusal code.
    EXPECT_EQ(mail.GetLastErrorCode(), 550);
    const std::string text = ErrorText(mail);
    // The summary opens the text: 4 recipients in total, 2 failed, so the remaining 2 got the
    // mail.
    EXPECT_EQ(text.find(Ansi("받는 사람 4명 중 2명에게 메일을 보내지 못했습니다. 나머지 2명에게는 보냈습니다.")), 0u)
        << text;
    EXPECT_NE(text.find(Ansi("\r\n- nobody@example.com: 메일 서버가 받는 사람 주소(nobody@example.com)를 거부했습니다. "
                             "서버 응답: 550 5.1.1 <nobody@example.com>: Recipient address rejected")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Ansi("\r\n- gone@example.com: ")), std::string::npos) << text;
    // Delivered addresses are left out of the error text.
    EXPECT_EQ(text.find("first@example.com"), std::string::npos) << text;
}

TEST(SMTPManager, ServersThatCannotBeUsed)
{
    {
        CSMTPManager down;
        // Nothing listens on this port, so connect fails with WSAECONNREFUSED.
        const unsigned short port = ClosedLoopbackPort();
        down.SetMailServer("127.0.0.1", port, "", "");
        FillReport(down, {"first@example.com"});
        EXPECT_EQ(down.SendMail(), 0);
        EXPECT_EQ(down.GetLastError(), SMTP_ERROR_CONNECT);
        EXPECT_EQ(down.GetLastErrorCode(), WSAECONNREFUSED);
        // For a connect failure the text names the server as host:port.
        EXPECT_NE(ErrorText(down).find(Ansi("메일 서버(127.0.0.1:" + std::to_string(port) + ")에 연결할 수 없습니다.")),
                  std::string::npos)
            << ErrorText(down);
    }
    {
        CSMTPManager unknown;
        // The .invalid top-level domain is reserved and never resolves, so the failure is in
        // resolving, not connecting.
        unknown.SetMailServer("no-such-host.invalid", 25, "", "");
        FillReport(unknown, {"first@example.com"});
        EXPECT_EQ(unknown.SendMail(), 0);
        EXPECT_EQ(unknown.GetLastError(), SMTP_ERROR_RESOLVE);
    }
    struct Impostor {
        const char* certificate;
        unsigned nCode;
        const char* text;
    };
    // Each certificate is paired with the system trust code and the sentence that should explain
    // it to the user.
    for (const Impostor& c : {Impostor{"wronghost", 0x800B010Fu, "인증서에 적힌 이름이 서버 이름과 다릅니다."},
                              Impostor{"selfsigned", 0x800B0109u, "인증서를 발급한 기관을 신뢰할 수 없습니다."}}) {
        STestServerOptions options;
        options.strMode = "starttls";
        options.strCertName = c.certificate;
        CTestSmtpServer server(options);
        ASSERT_TRUE(server.IsRunning());
        CSMTPManager impostor;
        impostor.SetMailServer("localhost", server.Port(), "", "");
        FillReport(impostor, {"first@example.com"});
        EXPECT_EQ(impostor.SendMail(), 0);
        EXPECT_EQ(impostor.GetLastError(), SMTP_ERROR_CERTIFICATE) << c.certificate;
        EXPECT_EQ(static_cast<unsigned>(impostor.GetLastErrorCode()), c.nCode) << c.certificate;
        EXPECT_NE(ErrorText(impostor).find(Ansi(c.text)), std::string::npos) << ErrorText(impostor);
        // Named, so that whoever trusts this server can pin it.
        EXPECT_EQ(impostor.GetRefusedCertificate(), WithColons(server.CertificateSha256()));
        // The text shows the same colon-separated fingerprint that GetRefusedCertificate returns.
        EXPECT_NE(
            ErrorText(impostor).find(Ansi("서버 인증서의 SHA-256 지문: ") + WithColons(server.CertificateSha256())),
            std::string::npos)
            << ErrorText(impostor);
        // The session ends after the failed handshake and before any envelope command.
        EXPECT_FALSE(Contains(server.Commands(), "MAIL"));
        EXPECT_EQ(server.MessageCount(), 0);
    }
    {
        STestServerOptions options;
        options.strMode = "silent";
        CTestSmtpServer server(options);
        ASSERT_TRUE(server.IsRunning());
        CSMTPManager hung;
        // The time-out is in milliseconds. The message reports it in seconds: 2000 gives "2초".
        hung.SetTimeout(2000);
        hung.SetMailServer("127.0.0.1", server.Port(), "", "");
        FillReport(hung, {"first@example.com"});
        const DWORD start = GetTickCount();
        EXPECT_EQ(hung.SendMail(), 0);
        // DWORD subtraction is modular, so the elapsed time stays correct if GetTickCount wraps
        // during the send.
        EXPECT_LT(GetTickCount() - start, 20000u);  // the time-out fired, not some other limit
        EXPECT_EQ(hung.GetLastError(), SMTP_ERROR_CONNECTION);
        // kSmtpCodeTimeout tells a reply time-out apart from socket error codes.
        EXPECT_EQ(hung.GetLastErrorCode(), kSmtpCodeTimeout);
        EXPECT_NE(ErrorText(hung).find(Ansi("서버가 2초 안에 응답하지 않았습니다.")), std::string::npos)
            << ErrorText(hung);
    }
}

TEST(SMTPManager, RefusesAddressesBeforeConnecting)
{
    struct Case {
        const char* sender;
        std::vector<std::string> recipients;
        int nError;
    };
    // The cases are no recipients, an empty sender, a sender with '>', a recipient that smuggles a
    // CRLF and a second RCPT command, and an address without '@'. The server port is closed, so a
    // manager that tried to connect would report SMTP_ERROR_CONNECT instead.
    const Case cases[] = {
        {"ops@example.com", {}, SMTP_ERROR_NO_RECIPIENT},
        {"", {"first@example.com"}, SMTP_ERROR_NO_SENDER},
        {"ops@example.com>", {"first@example.com"}, SMTP_ERROR_BAD_ADDRESS},
        {"ops@example.com", {"first@example.com", "x@example.com>\r\nRCPT TO:<y@example.com"}, SMTP_ERROR_BAD_ADDRESS},
        {"ops@example.com", {"no-domain"}, SMTP_ERROR_BAD_ADDRESS},
    };
    for (const Case& c : cases) {
        CSMTPManager mail;
        mail.SetMailServer("127.0.0.1", ClosedLoopbackPort(), "", "");
        for (const std::string& recipient : c.recipients)
            mail.AddReceiver(recipient, "", CSMTPManager::RECEIVER_TO);
        mail.SetSender(c.sender, "");
        mail.SetSubject("s");
        mail.SetContent("b", 1);
        EXPECT_EQ(mail.SendMail(), 0);
        EXPECT_EQ(mail.GetLastError(), c.nError) << c.sender;
        EXPECT_FALSE(ErrorText(mail).empty());
    }
}

TEST(SMTPManager, DeliversDirectlyToEachDomainsMailHost)
{
    CTestSmtpServer first, second;
    ASSERT_TRUE(first.IsRunning() && second.IsRunning());
    CMapResolver resolver;
    // example.com: the preferred host is down, the next one takes the mail.
    resolver.hosts["example.com"] = {{"127.0.0.1", ClosedLoopbackPort()}, {"127.0.0.1", first.Port()}};
    resolver.hosts["example.org"] = {{"localhost", second.Port()}};
    CSMTPManager mail;
    mail.SetMailHostResolver(&resolver);
    // An empty server host selects direct delivery through the resolver.
    mail.SetMailServer("", 25, "", "");
    // "Example.ORG" is looked up as "example.org", while the envelope keeps the address as
    // written.
    FillReport(mail, {"a@example.com", "b@Example.ORG", "c@example.com"});
    ASSERT_EQ(mail.SendMail(), 1) << ErrorText(mail);
    // There is one lookup per domain, lower-cased, in order of first appearance. The two
    // example.com recipients cause a single lookup.
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"example.com", "example.org"}));
    ASSERT_EQ(first.MessageCount(), 1);
    ASSERT_EQ(second.MessageCount(), 1);
    // Both example.com recipients share one message to that domain's host.
    EXPECT_NE(first.Envelope(1).find("[\"a@example.com\", \"c@example.com\"]"), std::string::npos) << first.Envelope(1);
    EXPECT_NE(second.Envelope(1).find("[\"b@Example.ORG\"]"), std::string::npos) << second.Envelope(1);
    // Every copy carries the full list of recipients.
    EXPECT_EQ(second.CheckMessage(1, ExpectedJson("운영팀", "ops@example.com",
                                                  "\"a@example.com\", \"b@Example.ORG\", \"c@example.com\"")),
              "OK");
}

TEST(SMTPManager, DirectDeliveryReportsADomainWithoutMailHostAndStillServesTheOthers)
{
    CTestSmtpServer server;
    ASSERT_TRUE(server.IsRunning());
    CMapResolver resolver;
    resolver.hosts["example.com"] = {{"127.0.0.1", server.Port()}};
    CSMTPManager mail;
    mail.SetMailHostResolver(&resolver);
    mail.SetMailServer("", 25, "", "");
    // nomail.example has no entry, so the resolver returns false for it. The other domain is still
    // served.
    FillReport(mail, {"gone@nomail.example", "a@example.com"});
    EXPECT_EQ(mail.SendMail(), 0);
    EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_NO_MAIL_HOST);
    EXPECT_EQ(server.MessageCount(), 1);
    // Only the address whose domain had a host counts as delivered.
    EXPECT_EQ(mail.GetDeliveredReceivers(), std::vector<std::string>{"a@example.com"});
    ASSERT_EQ(mail.GetFailedReceivers().size(), 1u);
    EXPECT_EQ(mail.GetFailedReceivers()[0].strAddress, "gone@nomail.example");
    const std::string text = ErrorText(mail);
    EXPECT_EQ(
        text.find(Ansi("받는 사람 2명 중 1명에게 메일을 보내지 못했습니다. 나머지 1명에게는 보냈습니다.\r\n"
                       "- gone@nomail.example: 받는 사람의 도메인(nomail.example)에서 메일 서버를 찾을 수 없습니다.")),
        0u)
        << text;
}

// No resolver is set, so the lookup goes through the system. "localhost" has no mail host record,
// so delivery falls back to the domain itself on port 25. The server must own the real port 25,
// and IsRunning fails if another program holds it.
TEST(SMTPManager, DirectDeliveryThroughDnsFallsBackToTheDomainOnPort25)
{
    STestServerOptions options;
    options.nPort = 25;
    CTestSmtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    CSMTPManager mail;
    mail.SetMailServer("", 25, "", "");
    FillReport(mail, {"postmaster@localhost"});
    ASSERT_EQ(mail.SendMail(), 1) << ErrorText(mail);
    ASSERT_EQ(server.MessageCount(), 1);
    EXPECT_NE(server.Envelope(1).find("postmaster@localhost"), std::string::npos);
}

// A relay the system cannot vouch for (self-signed, or reached by its address
// while its certificate names it) is trusted when its certificate is pinned,
// in any spelling of the fingerprint; a pin is then the only way in.
TEST(SMTPManager, APinnedCertificateIsTrustedAndNoOtherOne)
{
    STestServerOptions selfSigned;
    selfSigned.strMode = "starttls";
    selfSigned.strCertName = "selfsigned";
    selfSigned.strAuth = "reporter:secret";
    // This server is self-signed and also requires a login.
    CTestSmtpServer internal(selfSigned);
    STestServerOptions trusted;
    trusted.strMode = "starttls";
    // This server's certificate is trusted, but it is reached by its address, so the name check
    // fails.
    CTestSmtpServer byAddress(trusted);
    ASSERT_TRUE(internal.IsRunning() && byAddress.IsRunning());
    // A SHA-256 fingerprint in bare hex is 64 characters.
    ASSERT_EQ(internal.CertificateSha256().size(), 64u);

    struct Case {
        const char* name;
        CTestSmtpServer* pServer;
        const char* host;
        std::string pin;
        bool bSent;
        int nCode;  // when refused
    };
    const std::string internalPin = internal.CertificateSha256();
    const std::string otherPin = byAddress.CertificateSha256();
    const Case cases[] = {
        {"self-signed, no pin", &internal, "localhost", "", false, static_cast<int>(0x800B0109u)},
        {"self-signed, colons", &internal, "localhost", WithColons(internalPin), true, 0},
        {"self-signed, bare lower case", &internal, "localhost", Lower(internalPin), true, 0},
        {"self-signed, openssl's line", &internal, "localhost", "sha256 Fingerprint=" + WithColons(internalPin), true,
         0},
        {"self-signed, another pin", &internal, "localhost", otherPin, false, kSmtpCodePinMismatch},
        {"by address, no pin", &byAddress, "127.0.0.1", "", false, static_cast<int>(0x800B010Fu)},
        {"by address, pinned", &byAddress, "127.0.0.1", otherPin, true, 0},
        {"valid, another pin", &byAddress, "localhost", internalPin, false, kSmtpCodePinMismatch},
    };
    for (const Case& c : cases) {
        // The two servers are shared by all cases, so the message count is measured relative to
        // its value before each case.
        const int before = c.pServer->MessageCount();
        CSMTPManager mail;
        // Only the self-signed server requires a login.
        mail.SetMailServer(c.host, c.pServer->Port(), c.pServer == &internal ? "reporter" : "",
                           c.pServer == &internal ? "secret" : "");
        // An empty pin means no pin, so the system's trust decision stands.
        mail.SetPinnedCertificate(c.pin);
        FillReport(mail, {"first@example.com"});
        EXPECT_EQ(mail.SendMail(), c.bSent ? 1 : 0) << c.name << ": " << ErrorText(mail);
        EXPECT_EQ(c.pServer->MessageCount() - before, c.bSent ? 1 : 0) << c.name;
        if (c.bSent) {
            // The newest message is the one at index MessageCount, since indexes start at 1.
            const std::string envelope = c.pServer->Envelope(c.pServer->MessageCount());
            EXPECT_NE(envelope.find("\"tls\": true"), std::string::npos) << c.name << ": " << envelope;
            continue;
        }
        EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_CERTIFICATE) << c.name;
        EXPECT_EQ(mail.GetLastErrorCode(), c.nCode) << c.name;
        // The refused certificate is reported for pin mismatches as well as for system trust
        // failures.
        EXPECT_EQ(mail.GetRefusedCertificate(), WithColons(c.pServer->CertificateSha256())) << c.name;
    }
    // Only encrypted, only to the pinned server: every login came after STARTTLS.
    const std::vector<std::string> commands = internal.Commands();
    // Five cases target the self-signed server and each one sends STARTTLS. Only the three
    // accepted pins (colons, lower case, openssl line) lead to a successful login.
    EXPECT_EQ(Count(commands, "AUTH-RESULT ok"), 3);
    EXPECT_EQ(Count(commands, "STARTTLS"), 5);
}

TEST(SMTPManager, APinThatIsNoFingerprintStopsTheMailBeforeConnecting)
{
    CTestSmtpServer server;
    ASSERT_TRUE(server.IsRunning());
    // The pins are too short, 64 non-hex characters, and 66 hex characters (33 bytes). All three
    // fail the format check.
    for (const std::string& pin : {std::string("AB:CD"), std::string(64, 'G'), std::string(66, 'A')}) {
        CSMTPManager mail;
        mail.SetMailServer("127.0.0.1", server.Port(), "", "");
        mail.SetPinnedCertificate(pin);
        FillReport(mail, {"first@example.com"});
        EXPECT_EQ(mail.SendMail(), 0) << pin;
        EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_CERTIFICATE_PIN) << pin;
        EXPECT_NE(ErrorText(mail).find(Ansi("SHA-256 지문(16진수 64자리)이 아닙니다")), std::string::npos)
            << ErrorText(mail);
    }
    // No case ever reached the server.
    EXPECT_TRUE(server.Commands().empty());
}

// Mail hosts talk to each other encrypted whenever they can, whatever
// certificate they show: no login is at stake.
TEST(SMTPManager, DirectDeliveryEncryptsWithAnyCertificate)
{
    // A self-signed certificate and a certificate with a wrong name are both accepted when no
    // relay login is involved.
    for (const char* certificate : {"selfsigned", "wronghost"}) {
        STestServerOptions options;
        options.strMode = "starttls";
        options.strCertName = certificate;
        CTestSmtpServer server(options);
        ASSERT_TRUE(server.IsRunning());
        CMapResolver resolver;
        resolver.hosts["example.com"] = {{"127.0.0.1", server.Port()}};
        CSMTPManager mail;
        mail.SetMailHostResolver(&resolver);
        mail.SetMailServer("", 25, "", "");
        FillReport(mail, {"a@example.com"});
        ASSERT_EQ(mail.SendMail(), 1) << certificate << ": " << ErrorText(mail);
        ASSERT_EQ(server.MessageCount(), 1) << certificate;
        // The session is still encrypted despite the untrusted certificate.
        EXPECT_NE(server.Envelope(1).find("\"tls\": true"), std::string::npos) << server.Envelope(1);
        EXPECT_EQ(server.CheckMessage(1, ExpectedJson("운영팀", "ops@example.com", "\"a@example.com\"")), "OK");
    }
}

// A server that keeps every read busy (one byte at a time, never a whole
// reply) never lets the per-reply time-out fire: the session's own deadline
// ends it, and the send's deadline ends the tries of further hosts.
TEST(SMTPManager, DeadlinesEndSessionsThatAServerKeepsBusy)
{
    STestServerOptions options;
    options.strMode = "drip";
    // Each server sends its replies a byte at a time for up to 30 seconds, far longer than any
    // deadline set here.
    options.nDripLimitSeconds = 30;
    CTestSmtpServer relay(options), firstHost(options), secondHost(options), thirdHost(options);
    ASSERT_TRUE(relay.IsRunning() && firstHost.IsRunning() && secondHost.IsRunning() && thirdHost.IsRunning());
    {
        CSMTPManager mail;
        mail.SetTimeout(2000);
        // A 2-second reply time-out never fires while bytes keep arriving, so the 3-second session
        // deadline ends the session. The message names that deadline, "3초".
        mail.SetSessionDeadline(3000);
        mail.SetMailServer("127.0.0.1", relay.Port(), "", "");
        FillReport(mail, {"first@example.com"});
        EXPECT_EQ(mail.SendMail(), 0);
        EXPECT_EQ(mail.GetLastError(), SMTP_ERROR_CONNECTION);
        EXPECT_EQ(mail.GetLastErrorCode(), kSmtpCodeDeadline);
        EXPECT_NE(ErrorText(mail).find(Ansi("메일 보내기에 정해진 시간(3초)이 다 지났습니다.")), std::string::npos)
            << ErrorText(mail);
    }
    {
        CMapResolver resolver;
        resolver.hosts["example.com"] = {
            {"127.0.0.1", firstHost.Port()}, {"127.0.0.1", secondHost.Port()}, {"127.0.0.1", thirdHost.Port()}};
        CSMTPManager mail;
        mail.SetMailHostResolver(&resolver);
        mail.SetTimeout(2000);
        mail.SetSessionDeadline(2000);
        // The 3-second send deadline covers all hosts. The first host uses its 2-second session
        // deadline in full, the second gets the 1 second that remains, and the third is never
        // contacted.
        mail.SetSendDeadline(3000);
        mail.SetMailServer("", 25, "", "");
        FillReport(mail, {"a@example.com", "b@example.com"});
        EXPECT_EQ(mail.SendMail(), 0);
        EXPECT_EQ(mail.GetLastErrorCode(), kSmtpCodeDeadline);
        // Both recipients share the unreachable domain, so both are listed as failed.
        EXPECT_EQ(mail.GetFailedReceivers().size(), 2u);
        // The first host had its whole session, the second what was left, the third nothing.
        EXPECT_EQ(firstHost.Commands(), std::vector<std::string>{"CONNECT"});
        EXPECT_EQ(secondHost.Commands(), std::vector<std::string>{"CONNECT"});
        EXPECT_TRUE(thirdHost.Commands().empty());
    }
}
