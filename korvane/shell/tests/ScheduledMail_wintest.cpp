// The unattended run's mail retries, seen from the mail server: the real
// Korvane.exe started with "startup" against a local server that refuses one
// of the recipients.
#include <gtest/gtest.h>

#include <algorithm>

#include "LocalSmtpServer.h"
#include "ProgramDriver.h"

using namespace driver;

namespace {
class ScheduledMailTest : public ::testing::Test {
protected:
    CProgramTestLock m_lock;  // first: the program tests share the application-data folder
};
}  // namespace

// A retry goes only to the recipients that did not get the report: the others
// receive exactly one copy however often the run tries again.
TEST_F(ScheduledMailTest, RetriesGoOnlyToTheRecipientThatWasRefused)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept, {"gone@example.com"});
    CProgramFolder folder;
    folder.SetConfig("SMTP", "UseSMTP", "1");
    folder.SetConfig("SMTP", "Server", "127.0.0.1");
    folder.SetConfig("SMTP", "Port", std::to_string(server.Port()));
    folder.SetConfig("SMTP", "UserName", "Korvane Test");
    folder.SetConfig("SMTP", "UserEMail", "korvane@test.invalid");
    folder.SetConfig("Config", "MailList", "ops@example.com, gone@example.com, desk@example.com");
    CKorvane korvane(folder, "startup");
    // The first attempt offers all three, each retry at least the refused one.
    ASSERT_TRUE(WaitFor([&] { return server.OfferedRecipients().size() >= 5; }, 200000, 100));
    EXPECT_FALSE(korvane.HasEnded());

    const std::vector<ReceivedMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"ops@example.com", "desk@example.com"}));
    EXPECT_NE(mails[0].data.find("To: ops@example.com, gone@example.com, desk@example.com"), std::string::npos)
        << mails[0].data;
    const std::vector<std::string> offered = server.OfferedRecipients();
    EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 3),
              (std::vector<std::string>{"ops@example.com", "gone@example.com", "desk@example.com"}));
    EXPECT_TRUE(std::all_of(offered.begin() + 3, offered.end(),
                            [](const std::string& address) { return address == "gone@example.com"; }))
        << offered.size();
}
