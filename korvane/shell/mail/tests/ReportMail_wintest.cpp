// Mailing the report page: which transport the settings choose, as whom, to
// whom, with which subject and body, and what the caller hears on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "korvane/shell/mail/ReportMail_win.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "oxutil/mail/MailHostResolver.h"
#include "tests/support/TestSmtpServer_win.h"

namespace {

// Every domain's mail goes to one local server.
class CLocalResolver : public IMailHostResolver {
public:
    explicit CLocalResolver(unsigned short port) : m_nPort(port) {}
    bool LookupMailHosts(const std::string&, std::vector<SMailHost>& hosts) override
    {
        hosts = {{"127.0.0.1", m_nPort}};
        return true;
    }

private:
    unsigned short m_nPort;
};

// Each domain's mail goes to the host given for it; a domain not listed takes no mail.
class CDomainResolver : public IMailHostResolver {
public:
    std::map<std::string, unsigned short> ports;
    // A domain missing from ports returns false. The map is public so a test can repoint a domain
    // between sends, as happens for branch.example later on.
    bool LookupMailHosts(const std::string& domain, std::vector<SMailHost>& hosts) override
    {
        const auto found = ports.find(domain);
        if (found == ports.end())
            return false;
        hosts = {{"127.0.0.1", found->second}};
        return true;
    }
};

// Counts exact matches only; the tests use it on a server's command log to see how often one RCPT
// TO was sent.
int Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// nResult is SendReportMail's return, and errors collects every text onError received, so a test
// can check it came exactly once.
struct SMailRun {
    int nResult = 0;
    std::vector<std::string> errors;
};

class ReportMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strFolder = WindowsPathOf(TestWorkFolder());
        m_strConfig = m_strFolder + "\\Config.ini";
        m_strPage = m_strFolder + "\\info.htm";
        // The page is converted with Ansi and written in binary mode so its bytes reach the file
        // unchanged; Report reads it back through CReportHandOver on every send.
        std::ofstream(m_strPage, std::ios::binary) << Ansi("<html><body>한글 보고서</body></html>");
    }

    void Set(const char* key, const std::string& value)
    {
        // A fatal assertion inside this helper ends only the helper, not the test, so a failed
        // write is reported but the caller goes on.
        ASSERT_TRUE(CUtilityLib::WritePrivateProfileStringA("SMTP", key, value, m_strConfig));
    }

    SMailRun Send(const std::string& recipients, CTestSmtpServer& direct, const std::string& title = "Daily",
                  const std::string& prefix = "")
    {
        // The resolver lives only for this call, which is enough because SendReportMail returns
        // before it goes out of scope.
        CLocalResolver resolver(direct.Port());
        SReportMailOptions options;
        options.pResolver = &resolver;
        return Send(recipients, options, title, prefix);
    }

    // options is taken by value, so the 10-second timeout set here replaces any the caller gave
    // without changing the caller's copy.
    SMailRun Send(const std::string& recipients, SReportMailOptions options, const std::string& title = "Daily",
                  const std::string& prefix = "")
    {
        options.dwTimeoutMs = 10000;
        SMailRun run;
        run.nResult = SendReportMail(
            recipients, Report(title), prefix, m_strConfig,
            [&run](const std::string& text) { run.errors.push_back(text); }, options);
        return run;
    }

    // The title with the page as the build hands it over from the test's folder.
    SReportSnapshot Report(const std::string& title) const
    {
        // The page is read anew on each call, which is why deleting info.htm before a send yields
        // an empty body.
        return {title, CReportHandOver(m_strFolder).Take().strPage};
    }

    std::string m_strFolder, m_strConfig, m_strPage;
};

}  // namespace

// Section SMTP decides the transport: without UseSMTP (or with 0) the mail goes
// out directly as Korvane even when a server is configured; with 1 it goes to the
// configured server as the configured user, on port 25 when Port is absent.
TEST_F(ReportMailTest, UseSmtpChoosesTheTransportAndTheSender)
{
    // These servers stay up across all cases: direct takes direct delivery, configured needs
    // STARTTLS and a login whose password holds "=", ";", a space, "#", brackets and a quote, and
    // standard listens on port 25.
    CTestSmtpServer direct;
    STestServerOptions secure;
    secure.strMode = "starttls";
    secure.strAuth = "reporter:p=a;s s#[x]\"";
    CTestSmtpServer configured(secure);
    STestServerOptions onPort25;
    onPort25.nPort = 25;
    CTestSmtpServer standard(onPort25);
    ASSERT_TRUE(direct.IsRunning() && configured.IsRunning() && standard.IsRunning());

    struct Case {
        const char* name;
        const char* useSmtp;  // null: key absent
        bool bPort;
        CTestSmtpServer* pExpected;
        const char* from;
    };
    const Case cases[] = {
        {"absent", nullptr, true, &direct, "Korvane <help@korvane.com>"},
        {"zero", "0", true, &direct, "Korvane <help@korvane.com>"},
        {"one", "1", true, &configured, "Reporter <reporter@example.net>"},
        {"one without port", "1", false, &standard, "Reporter <reporter@example.net>"},
        {"one with an empty port", "1", false, &standard, "Reporter <reporter@example.net>"},
    };
    for (const Case& c : cases) {
        // SetUp runs again for each case so the paths and the page are set afresh before the case
        // writes its keys.
        SetUp();
        if (c.useSmtp)
            Set("UseSMTP", c.useSmtp);
        Set("UserName", "Reporter");
        Set("UserEMail", "reporter@example.net");
        if (c.bPort) {
            Set("Server", "localhost");
            Set("Port", std::to_string(configured.Port()));
            Set("ID", "reporter");
            // PW is stored encoded with URL32Encoding, and ReadTransport decodes it with
            // URL32Decoding before the login.
            Set("PW", CUtilityLib::URL32Encoding("p=a;s s#[x]\""));
        } else {
            // With Port absent or empty the expected server is standard, so both read as the
            // default 25.
            Set("Server", "127.0.0.1");
            if (std::string(c.name) == "one with an empty port")
                Set("Port", "");
        }
        // The servers accumulate mail over the cases, so each case compares the counts after its
        // send with those taken here.
        std::map<CTestSmtpServer*, int> before;
        for (CTestSmtpServer* server : {&direct, &configured, &standard})
            before[server] = server->MessageCount();

        const SMailRun run = Send("ops@example.com", direct);
        ASSERT_EQ(run.nResult, 1) << c.name << ": " << (run.errors.empty() ? "" : run.errors[0]);
        EXPECT_TRUE(run.errors.empty());
        for (CTestSmtpServer* server : {&direct, &configured, &standard})
            EXPECT_EQ(server->MessageCount() - before[server], server == c.pExpected ? 1 : 0) << c.name;
        // Message numbers start at 1, as Envelope(1) shows, so the count is the number of the mail
        // this case just sent.
        const int n = c.pExpected->MessageCount();
        const std::string from = std::string(c.from);
        const std::string name = from.substr(0, from.find(" <"));
        const std::string address = from.substr(from.find('<') + 1, from.size() - from.find('<') - 2);
        EXPECT_EQ(c.pExpected->CheckMessage(n, "{\"from_name\": \"" + name + "\", \"from_addr\": \"" + address + "\"}"),
                  "OK")
            << c.name;
    }
}

TEST_F(ReportMailTest, SplitsRecipientsAndBuildsSubjectAndBody)
{
    CTestSmtpServer direct;
    ASSERT_TRUE(direct.IsRunning());
    // The blanks around addresses and the empty pieces between commas are dropped, leaving three
    // addresses in order. The subject is the prefix followed by the title.
    const SMailRun run =
        Send(" a@example.com, b@example.com,, ,c@example.com ,", direct, Ansi("일일 보고서"), Ansi("[광고] "));
    ASSERT_EQ(run.nResult, 1) << (run.errors.empty() ? "" : run.errors[0]);
    ASSERT_EQ(direct.MessageCount(), 1);
    EXPECT_NE(direct.Envelope(1).find("[\"a@example.com\", \"b@example.com\", \"c@example.com\"]"), std::string::npos)
        << direct.Envelope(1);
    EXPECT_EQ(direct.CheckMessage(1, "{\"subject\": \"[광고] 일일 보고서\", \"to\": [\"a@example.com\", "
                                     "\"b@example.com\", \"c@example.com\"], \"content_type\": \"text/html\", "
                                     "\"charset\": \"euc-kr\", \"body\": \"<html><body>한글 보고서</body></html>\"}"),
              "OK");
}

TEST_F(ReportMailTest, AMissingReportPageSendsAnEmptyBody)
{
    CTestSmtpServer direct;
    ASSERT_TRUE(direct.IsRunning());
    // With the page gone the mail still goes, but with an empty body.
    DeleteFileA(m_strPage.c_str());
    ASSERT_EQ(Send("ops@example.com", direct).nResult, 1);
    EXPECT_EQ(direct.CheckMessage(1, "{\"subject\": \"Daily\", \"body\": \"\"}"), "OK");
}

TEST_F(ReportMailTest, FailuresReachTheCallerAsText)
{
    STestServerOptions options;
    options.reject = {"nobody@example.com"};
    CTestSmtpServer direct(options);
    ASSERT_TRUE(direct.IsRunning());

    // The server rejects this address, and the text names it along with the server's 550 reply.
    SMailRun refused = Send("nobody@example.com", direct);
    EXPECT_EQ(refused.nResult, 0);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_NE(refused.errors[0].find("nobody@example.com"), std::string::npos) << refused.errors[0];
    EXPECT_NE(refused.errors[0].find(Ansi("서버 응답: 550")), std::string::npos) << refused.errors[0];

    // No address survives splitting. SendReportMail only takes its already-received shortcut for a
    // non-empty list, so this reaches the sender and fails with the sender's text instead of
    // returning 1.
    SMailRun nobody = Send(" , ", direct);
    EXPECT_EQ(nobody.nResult, 0);
    ASSERT_EQ(nobody.errors.size(), 1u);
    EXPECT_EQ(nobody.errors[0], Ansi("받는 사람이 없어 메일을 보내지 않았습니다."));

    // A configured server but no sender address.
    Set("UseSMTP", "1");
    // The configured server is the same test server, but without UserEMail the sender address is
    // empty, so the send fails with the sender's text.
    Set("Server", "127.0.0.1");
    Set("Port", std::to_string(direct.Port()));
    SMailRun anonymous = Send("ops@example.com", direct);
    EXPECT_EQ(anonymous.nResult, 0);
    ASSERT_EQ(anonymous.errors.size(), 1u);
    EXPECT_EQ(anonymous.errors[0], Ansi("보내는 사람의 메일 주소가 없습니다."));

    // A stored password that no longer decodes is the empty one: the login is refused.
    STestServerOptions secure;
    secure.strMode = "starttls";
    secure.strAuth = "reporter:secret";
    CTestSmtpServer configured(secure);
    ASSERT_TRUE(configured.IsRunning());
    Set("UserEMail", "reporter@example.net");
    Set("Server", "localhost");
    Set("Port", std::to_string(configured.Port()));
    Set("ID", "reporter");
    // This value does not decode with URL32Decoding, so the password becomes empty and the server
    // rejects the login.
    Set("PW", "NOT-BASE32!");
    SMailRun unreadable = Send("ops@example.com", direct);
    EXPECT_EQ(unreadable.nResult, 0);
    ASSERT_EQ(unreadable.errors.size(), 1u);
    EXPECT_NE(unreadable.errors[0].find(Ansi("로그인을 거부했습니다")), std::string::npos) << unreadable.errors[0];
    // None of the four attempts in this test left a message on either server.
    EXPECT_EQ(direct.MessageCount() + configured.MessageCount(), 0);
}

TEST_F(ReportMailTest, WithoutAConnectionNothingIsSentOrReported)
{
    CTestSmtpServer direct;
    ASSERT_TRUE(direct.IsRunning());
    CLocalResolver resolver(direct.Port());
    SReportMailOptions options;
    options.pResolver = &resolver;
    // A false connection check makes SendReportMail return 0 before it splits the recipients or
    // opens any connection.
    options.isConnected = [] { return false; };
    int calls = 0;
    EXPECT_EQ(
        SendReportMail(
            "ops@example.com", Report("Daily"), "", m_strConfig, [&calls](const std::string&) { ++calls; }, options),
        0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(direct.MessageCount(), 0);
    // An empty command log shows that no SMTP session was even started.
    EXPECT_TRUE(direct.Commands().empty());
    // The system's own answer is what the default check uses.
    EXPECT_EQ(IsInternetConnected(), TRUE);
}

// The unattended run tries again every ten seconds while mail fails: each try
// goes only to the recipients that have not got the report, so the others get
// exactly one copy however often it retries.
TEST_F(ReportMailTest, RetriesReachOnlyTheRecipientsThatDidNotGetTheReport)
{
    CTestSmtpServer company;
    STestServerOptions strict;
    strict.reject = {"gone@partner.example"};
    CTestSmtpServer partner(strict);
    ASSERT_TRUE(company.IsRunning() && partner.IsRunning());
    CDomainResolver resolver;
    resolver.ports["company.example"] = company.Port();
    resolver.ports["partner.example"] = partner.Port();
    // Lookups for branch.example return a loopback port with nothing listening, so delivery there
    // fails on connect.
    resolver.ports["branch.example"] = ClosedLoopbackPort();  // down for now
    // Shared by every send below: it records each address that got the mail, and later sends mark
    // those addresses as already received.
    CReportMailRecipients received;
    SReportMailOptions options;
    options.pResolver = &resolver;
    options.pReceived = &received;
    const std::string recipients =
        "ops@company.example, gone@partner.example, boss@partner.example, desk@branch.example";

    // ops and boss get the mail on the first attempt, while gone is rejected and desk is
    // unreachable on all three. Each attempt therefore returns 0 with one text listing both
    // failures and not ops.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const SMailRun run = Send(recipients, options);
        EXPECT_EQ(run.nResult, 0) << attempt;
        ASSERT_EQ(run.errors.size(), 1u) << attempt;
        const std::string& text = run.errors[0];
        EXPECT_NE(text.find("- gone@partner.example: "), std::string::npos) << text;
        EXPECT_NE(text.find(Ansi("서버 응답: 550")), std::string::npos) << text;
        EXPECT_NE(text.find("- desk@branch.example: "), std::string::npos) << text;
        EXPECT_EQ(text.find("ops@company.example"), std::string::npos) << text;
    }
    EXPECT_EQ(company.MessageCount(), 1);
    EXPECT_EQ(partner.MessageCount(), 1);
    EXPECT_NE(partner.Envelope(1).find("\"rcpt_tos\": [\"boss@partner.example\"]"), std::string::npos)
        << partner.Envelope(1);
    // gone is tried once per attempt, three times in all, while boss is offered only on the first
    // attempt.
    EXPECT_EQ(Count(partner.Commands(), "RCPT TO:<gone@partner.example>"), 3);
    EXPECT_EQ(Count(partner.Commands(), "RCPT TO:<boss@partner.example>"), 1);

    // The branch office is back: the fourth try reaches it, and only it.
    CTestSmtpServer branch;
    ASSERT_TRUE(branch.IsRunning());
    resolver.ports["branch.example"] = branch.Port();
    // This still returns 0 because gone is rejected again, but desk now gets its copy.
    const SMailRun fourth = Send(recipients, options);
    EXPECT_EQ(fourth.nResult, 0);
    ASSERT_EQ(branch.MessageCount(), 1);
    // The envelope holds desk alone, while the To header names all four recipients.
    EXPECT_NE(branch.Envelope(1).find("\"rcpt_tos\": [\"desk@branch.example\"]"), std::string::npos);
    // The same mail as the others got, naming every recipient.
    EXPECT_EQ(branch.CheckMessage(1, "{\"subject\": \"Daily\", \"to\": [\"ops@company.example\", "
                                     "\"gone@partner.example\", \"boss@partner.example\", \"desk@branch.example\"], "
                                     "\"body\": \"<html><body>한글 보고서</body></html>\"}"),
              "OK");
    EXPECT_EQ(company.MessageCount() + partner.MessageCount(), 2);

    // Once everyone who can have it has it, a try with the rest all delivered sends nothing.
    const SMailRun withoutTheRejected = Send("ops@company.example, boss@partner.example, desk@branch.example", options);
    EXPECT_EQ(withoutTheRejected.nResult, 1);
    EXPECT_TRUE(withoutTheRejected.errors.empty());
    EXPECT_EQ(company.MessageCount() + partner.MessageCount() + branch.MessageCount(), 3);
}

// A configured server whose certificate the system cannot vouch for: the error
// says which line of Config.ini trusts it, and with that line the mail goes.
TEST_F(ReportMailTest, TheRefusedCertificateNamesTheLineThatPinsIt)
{
    CTestSmtpServer direct;
    STestServerOptions selfSigned;
    selfSigned.strMode = "starttls";
    selfSigned.strCertName = "selfsigned";
    CTestSmtpServer internal(selfSigned);
    ASSERT_TRUE(direct.IsRunning() && internal.IsRunning());
    Set("UseSMTP", "1");
    Set("UserEMail", "reporter@example.net");
    Set("Server", "localhost");
    Set("Port", std::to_string(internal.Port()));

    // Nothing vouches for the self-signed certificate yet, so the send fails and ErrorText appends
    // the pin line.
    const SMailRun refused = Send("ops@example.com", direct);
    EXPECT_EQ(refused.nResult, 0);
    ASSERT_EQ(refused.errors.size(), 1u);
    const std::string& text = refused.errors[0];
    const size_t line = text.find("\r\nPinnedCertSHA256=");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find(Ansi("인증서를 신뢰할 수 없어")), std::string::npos) << text;
    // ErrorText appends the key and the fingerprint last, so everything after the CRLF is exactly
    // the line to paste.
    const std::string pinLine = text.substr(line + 2);
    EXPECT_EQ(pinLine.size(), std::string("PinnedCertSHA256=").size() + 95) << pinLine;
    EXPECT_EQ(internal.MessageCount(), 0);

    // The line as the message gives it, pasted into the file.
    Set("PinnedCertSHA256", pinLine.substr(pinLine.find('=') + 1));
    // With the pinned value set, the same server is accepted and the mail goes over TLS.
    const SMailRun pinned = Send("ops@example.com", direct);
    ASSERT_EQ(pinned.nResult, 1) << (pinned.errors.empty() ? "" : pinned.errors[0]);
    ASSERT_EQ(internal.MessageCount(), 1);
    EXPECT_NE(internal.Envelope(1).find("\"tls\": true"), std::string::npos);
    // UseSMTP routes the mail through the configured server, so direct receives nothing.
    EXPECT_EQ(direct.MessageCount(), 0);
}
