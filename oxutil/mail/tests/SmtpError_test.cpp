// What the user reads when some recipients did not get the mail.
#include <gtest/gtest.h>

#include "oxutil/mail/SmtpError.h"

namespace {
std::string Describe(const SSmtpFailure& failure)
{
    // An empty system text keeps the descriptions free of system messages.
    return DescribeSmtpFailureUtf8(failure, std::string());
}

SSmtpReceiverFailure Refused(const std::string& address, int code, const std::string& reply)
{
    // The address is both the failed receiver and the failure's subject, as the refusal sentence
    // names it.
    SSmtpReceiverFailure failed{address, SSmtpFailure()};
    failed.failure.Set(SMTP_ERROR_RECIPIENT, code, address, reply);
    return failed;
}
}  // namespace

TEST(SmtpError, ListsEachCauseOnceWithTheAddressesItConcerns)
{
    SSmtpFailure down;
    // Two receivers share this failure and are expected on one line with the cause stated once.
    down.Set(SMTP_ERROR_CONNECT, kSmtpCodeDeadline, "mx.branch.example:25");
    down.nTimeoutSeconds = 120;
    const std::vector<SSmtpReceiverFailure> failures = {
        Refused("gone@partner.example", 550, "550 5.1.1 no such user"),
        {"desk@branch.example", down},
        {"desk2@branch.example", down},
    };
    // 2 recipients were delivered and 3 failed, giving 5 in all. The 120-second time-out from
    // nTimeoutSeconds appears as "120초".
    EXPECT_EQ(DescribeReceiverFailuresUtf8(2, failures, Describe),
              "받는 사람 5명 중 3명에게 메일을 보내지 못했습니다. 나머지 2명에게는 보냈습니다.\r\n"
              "- gone@partner.example: 메일 서버가 받는 사람 주소(gone@partner.example)를 거부했습니다. "
              "서버 응답: 550 5.1.1 no such user\r\n"
              "- desk@branch.example, desk2@branch.example: 메일 서버(mx.branch.example:25)에 연결할 수 없습니다. "
              "메일 보내기에 정해진 시간(120초)이 다 지났습니다.");
    // With no deliveries the sentence about the remaining recipients is omitted.
    const std::string none = DescribeReceiverFailuresUtf8(0, {failures[0]}, Describe);
    EXPECT_EQ(none.find("받는 사람 1명 중 1명에게 메일을 보내지 못했습니다.\r\n- gone@partner.example: "), 0u) << none;
    EXPECT_EQ(none.find("나머지"), std::string::npos) << none;
}

TEST(SmtpError, ACertificateFailureNamesTheCertificate)
{
    SSmtpFailure failure;
    failure.Set(SMTP_ERROR_CERTIFICATE, kSmtpCodePinMismatch, "relay.example");
    failure.strCertificateSha256 = "AB:CD";
    // The fingerprint is printed as given, after the mismatch sentence.
    EXPECT_EQ(Describe(failure), "메일 서버(relay.example)의 인증서를 신뢰할 수 없어 연결을 끊었습니다.\r\n"
                                 "서버의 인증서가 믿도록 지정한 인증서와 다릅니다.\r\n"
                                 "서버 인증서의 SHA-256 지문: AB:CD");
}
