// Mail that reaches some recipients and not others, seen from the mail server
// and from the user's side: the real Korvane.exe against a local server that
// refuses one of the recipients.
#include <gtest/gtest.h>

#include <algorithm>

#include "korvane/shell/tests/LocalSmtpServer_win.h"
#include "korvane/shell/tests/ProgramDriver_win.h"

using namespace driver;

namespace {
constexpr int kRecipients = 1003, kSendNow = 1041;

class ProgramMailTest : public ::testing::Test {
protected:
    CProgramTestLock m_lock;  // first: the program tests share the application-data folder
};

void UseServerThatRefusesGone(const CProgramFolder& folder, const CLocalSmtpServer& server)
{
    folder.SetConfig("SMTP", "UseSMTP", "1");
    folder.SetConfig("SMTP", "Server", "127.0.0.1");
    folder.SetConfig("SMTP", "Port", std::to_string(server.Port()));
    folder.SetConfig("SMTP", "UserName", "Korvane Test");
    folder.SetConfig("SMTP", "UserEMail", "korvane@test.invalid");
}
}  // namespace

// The notice says who did not get the mail and why, and that the others did.
TEST_F(ProgramMailTest, SendNowNamesTheRefusedRecipientAndSaysTheOthersGotIt)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept, {"gone@example.com"});
    CProgramFolder folder;
    UseServerThatRefusesGone(folder, server);
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main && korvane.WaitFirstReport());
    SetItemText(main, kRecipients, L"ops@example.com, gone@example.com, desk@example.com");
    PostClick(main, kSendNow);
    ASSERT_TRUE(WaitFor([&] { return !korvane.NoticeBoxes().empty(); }, 60000));
    const std::wstring text = MessageText(korvane.NoticeBoxes().front());
    EXPECT_EQ(text.find(L"받는 사람 3명 중 1명에게 메일을 보내지 못했습니다. 나머지 2명에게는 보냈습니다."), 0u)
        << text.size();
    EXPECT_NE(
        text.find(L"- gone@example.com: 메일 서버가 받는 사람 주소(gone@example.com)를 거부했습니다. 서버 응답: 550"),
        std::wstring::npos);
    EXPECT_EQ(text.find(L"ops@example.com"), std::wstring::npos);
    const std::vector<ReceivedMail> mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"ops@example.com", "desk@example.com"}));
}

// A retry goes only to the recipients that did not get the report: the others
// receive exactly one copy however often the run tries again.
TEST_F(ProgramMailTest, RetriesGoOnlyToTheRecipientThatWasRefused)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept, {"gone@example.com"});
    CProgramFolder folder;
    UseServerThatRefusesGone(folder, server);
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
    EXPECT_TRUE(std::all_of(offered.begin() + 3, offered.end(), [](const std::string& address) {
        return address == "gone@example.com";
    })) << offered.size();
}
