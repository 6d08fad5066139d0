// Reassembly of server replies from whatever pieces the network delivers.
#include <gtest/gtest.h>

#include <cstring>

#include "oxutil/mail/SmtpError.h"
#include "oxutil/mail/SmtpReply.h"

TEST(SmtpReply, ReassemblesMultiLineRepliesFromAnyPieces)
{
    const std::string wire = "250-mail.example.com hello\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n354 go\n";
    // Piece sizes from 1 to the whole length split the input at every possible point.
    for (size_t piece = 1; piece <= wire.size(); ++piece) {
        CSmtpReplyReader reader;
        std::vector<SSmtpReply> replies;
        for (size_t pos = 0; pos < wire.size(); pos += piece) {
            const std::string part = wire.substr(pos, piece);
            reader.Feed(part.data(), part.size());
            SSmtpReply reply;
            CSmtpReplyReader::EResult result;
            // Replies are drained after each piece. The loop must always end in NeedMore, never in
            // Malformed, however the lines were cut.
            while ((result = reader.Next(reply)) == CSmtpReplyReader::EResult::Reply)
                replies.push_back(reply);
            ASSERT_EQ(result, CSmtpReplyReader::EResult::NeedMore);
        }
        ASSERT_EQ(replies.size(), 2u) << piece;
        EXPECT_EQ(replies[0].nCode, 250);
        EXPECT_EQ(replies[0].lines,
                  (std::vector<std::string>{"mail.example.com hello", "STARTTLS", "AUTH PLAIN LOGIN"}));
        EXPECT_EQ(replies[1].Text(), "354 go");
        // Nothing is left buffered once both replies have been read.
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(SmtpReply, RejectsWhatIsNotSmtp)
{
    // The bad inputs are non-digits, a code shorter than three digits, a code followed by neither
    // a space nor a dash, a continuation that changes its code, and a code below 100.
    const char* const bad[] = {
        "HTTP/1.1 200 OK\r\n", "25\r\n", "250x\r\n", "250-a\r\n251 b\r\n", "099 low\r\n",
    };
    for (const char* text : bad) {
        CSmtpReplyReader reader;
        reader.Feed(text, std::strlen(text));
        SSmtpReply reply;
        EXPECT_EQ(reader.Next(reply), CSmtpReplyReader::EResult::Malformed) << text;
    }
    CSmtpReplyReader endless;
    // An unterminated line over kMaxLineLength is malformed rather than waiting for more input.
    const std::string line(CSmtpReplyReader::kMaxLineLength + 10, '2');
    endless.Feed(line.data(), line.size());
    SSmtpReply reply;
    EXPECT_EQ(endless.Next(reply), CSmtpReplyReader::EResult::Malformed);

    CSmtpReplyReader many;
    // kMaxReplyLines + 1 continuation lines with no final line are rejected before the reply ends.
    for (size_t i = 0; i <= CSmtpReplyReader::kMaxReplyLines; ++i)
        many.Feed("250-x\r\n", 7);
    EXPECT_EQ(many.Next(reply), CSmtpReplyReader::EResult::Malformed);
}

TEST(SmtpReply, BareCodeAndPendingBytes)
{
    CSmtpReplyReader reader;
    // 9 bytes: "220\r\n" gives a reply with no text, and the 4 bytes of "250 " stay pending until
    // the line ends.
    reader.Feed("220\r\n250 ", 9);
    SSmtpReply reply;
    ASSERT_EQ(reader.Next(reply), CSmtpReplyReader::EResult::Reply);
    EXPECT_EQ(reply.Text(), "220");
    EXPECT_EQ(reader.Pending(), 4u);
}

TEST(SmtpReply, EhloCapabilities)
{
    SSmtpReply reply;
    reply.nCode = 250;
    // The first line is the greeting, and its words are ignored. Keywords are matched
    // case-insensitively, and the "AUTH=" form also counts, here for LOGIN.
    reply.lines = {"mail.example.com STARTTLS AUTH", "SIZE 1000", "starttls", "AUTH=CRAM-MD5 login"};
    const SSmtpCapabilities caps = ParseEhloCapabilities(reply);
    EXPECT_TRUE(caps.bStartTls);  // the greeting line's words do not count, the keyword line does
    EXPECT_TRUE(caps.bAuthLogin);
    EXPECT_FALSE(caps.bAuthPlain);

    // A reply with only the greeting line announces nothing.
    reply.lines = {"mail.example.com STARTTLS AUTH PLAIN"};
    const SSmtpCapabilities none = ParseEhloCapabilities(reply);
    EXPECT_FALSE(none.bStartTls);
    EXPECT_FALSE(none.bAuthPlain);
}

TEST(SmtpError, TextsNameTheStepAndTheCause)
{
    struct Case {
        SSmtpFailure failure;
        std::string strSystem;
        std::string strExpected;
    };
    // Builds a failure with an optional time-out in seconds for the time-out sentence.
    auto failure = [](int error, int code, const char* subject, const char* reply, unsigned seconds = 0) {
        SSmtpFailure f;
        f.Set(error, code, subject, reply);
        f.nTimeoutSeconds = seconds;
        return f;
    };
    const Case cases[] = {
        {failure(SMTP_ERROR_RECIPIENT, 550, "nobody@example.com", "550 5.1.1 unknown user"), "",
         "메일 서버가 받는 사람 주소(nobody@example.com)를 거부했습니다.\r\n서버 응답: 550 5.1.1 unknown user"},
        {failure(SMTP_ERROR_AUTH_REFUSED, 535, "mail.example.com", ""), "",
         "메일 서버(mail.example.com)가 로그인을 거부했습니다. 아이디와 비밀번호를 확인하십시오.\r\n서버 응답 코드: "
         "535"},
        {failure(SMTP_ERROR_CONNECTION, kSmtpCodeTimeout, "mail.example.com", "", 30), "",
         "메일 서버(mail.example.com)와의 연결에 문제가 생겼습니다.\r\n서버가 30초 안에 응답하지 않았습니다."},
        {failure(SMTP_ERROR_CONNECT, 10061, "localhost:25", ""), "연결 거부",
         "메일 서버(localhost:25)에 연결할 수 없습니다.\r\n시스템 오류 10061: 연결 거부"},
        {failure(SMTP_ERROR_CERTIFICATE, static_cast<int>(0x800B010Fu), "localhost", ""), "",
         "메일 서버(localhost)의 인증서를 신뢰할 수 없어 연결을 끊었습니다.\r\n인증서에 적힌 이름이 서버 이름과 "
         "다릅니다."},
        {failure(SMTP_ERROR_TLS, static_cast<int>(0x80090308u), "", ""), "",
         "메일 서버와 보안 연결(TLS)을 맺지 못했습니다.\r\n시스템 오류 0x80090308"},
        {failure(SMTP_ERROR_NO_RECIPIENT, 0, "", ""), "", "받는 사람이 없어 메일을 보내지 않았습니다."},
        {failure(SMTP_ERROR_DATA, 554, "", "554 spam\x01\xff"), "",
         "메일 서버가 메일 내용을 거부했습니다.\r\n서버 응답: 554 spam??"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeSmtpFailureUtf8(c.failure, c.strSystem), c.strExpected);
}
