/*
 * Turns an SSmtpFailure into a Korean message for the user: a sentence for the failed step with
 * the subject in parentheses, a line for the cause, and the certificate fingerprint when one was
 * recorded. Causes come from SMTP reply codes, the session's own codes, known certificate errors,
 * or a numbered system error with text supplied by the caller. DescribeReceiverFailuresUtf8
 * summarizes a partly failed delivery, grouping recipients by the description that a
 * caller-supplied function produces.
 */
#include "oxutil/mail/SmtpError.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// What failed, with "{}" where the address, host or domain goes.
const char* WhatFailed(int error)
{
    switch (error) {
    case SMTP_ERROR_NONE:
        return "오류가 없습니다.";
    case SMTP_ERROR_NO_RECIPIENT:
        return "받는 사람이 없어 메일을 보내지 않았습니다.";
    case SMTP_ERROR_BAD_ADDRESS:
        return "메일 주소{}가 올바르지 않습니다.";
    case SMTP_ERROR_NO_MAIL_HOST:
        return "받는 사람의 도메인{}에서 메일 서버를 찾을 수 없습니다.";
    case SMTP_ERROR_RESOLVE:
        return "메일 서버{}의 주소를 찾을 수 없습니다.";
    case SMTP_ERROR_CONNECT:
        return "메일 서버{}에 연결할 수 없습니다.";
    case SMTP_ERROR_GREETING:
        return "메일 서버{}가 연결을 거부했습니다.";
    case SMTP_ERROR_HELLO:
        return "메일 서버{}가 인사 명령(EHLO/HELO)을 거부했습니다.";
    case SMTP_ERROR_TLS:
        return "메일 서버{}와 보안 연결(TLS)을 맺지 못했습니다.";
    case SMTP_ERROR_CERTIFICATE:
        return "메일 서버{}의 인증서를 신뢰할 수 없어 연결을 끊었습니다.";
    case SMTP_ERROR_AUTH_NEEDS_TLS:
        return "메일 서버{}가 보안 연결(TLS)을 제공하지 않아 로그인 정보를 보내지 않았습니다.";
    case SMTP_ERROR_AUTH_UNSUPPORTED:
        return "메일 서버{}가 지원하는 로그인 방식(PLAIN, LOGIN)이 없습니다.";
    case SMTP_ERROR_AUTH_REFUSED:
        return "메일 서버{}가 로그인을 거부했습니다. 아이디와 비밀번호를 확인하십시오.";
    case SMTP_ERROR_SENDER:
        return "메일 서버가 보내는 사람 주소{}를 거부했습니다.";
    case SMTP_ERROR_RECIPIENT:
        return "메일 서버가 받는 사람 주소{}를 거부했습니다.";
    case SMTP_ERROR_DATA:
        return "메일 서버가 메일 내용을 거부했습니다.";
    case SMTP_ERROR_CONNECTION:
        return "메일 서버{}와의 연결에 문제가 생겼습니다.";
    case SMTP_ERROR_SYSTEM:
        return "메일을 보낼 준비를 하지 못했습니다.";
    case SMTP_ERROR_NO_SENDER:
        return "보내는 사람의 메일 주소가 없습니다.";
    case SMTP_ERROR_CERTIFICATE_PIN:
        return "믿을 인증서로 지정한 지문{}이 SHA-256 지문(16진수 64자리)이 아닙니다.";
    default:
        // Codes without a case of their own get a general sentence that has no slot.
        return "메일을 보내지 못했습니다.";
    }
}

// Server texts are ASCII by the protocol; anything else is not shown as is.
std::string PrintableAscii(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

std::string CertificateProblem(unsigned code)
{
    switch (code) {
    case 0x800B0109u:
        return "인증서를 발급한 기관을 신뢰할 수 없습니다.";
    case 0x800B010Fu:
        return "인증서에 적힌 이름이 서버 이름과 다릅니다.";
    case 0x800B0101u:
        return "인증서의 유효 기간이 지났습니다.";
    case 0x800B010Cu:
        return "인증서가 폐기되었습니다.";
    case 0x800B010Au:
        return "인증서 체인을 확인할 수 없습니다.";
    case 0x800B0110u:
        return "인증서를 서버 인증에 쓸 수 없습니다.";
    default:
        // An unlisted code yields empty text, so Cause falls back to printing the number.
        return std::string();
    }
}

std::string Cause(const SSmtpFailure& failure, const std::string& systemText)
{
    const int code = failure.nCode;
    // 100 to 599 is the range of SMTP reply codes; the server's reply text is preferred to the
    // bare number.
    if (code >= 100 && code <= 599) {
        if (!failure.strReply.empty())
            return "서버 응답: " + PrintableAscii(failure.strReply);
        return "서버 응답 코드: " + std::to_string(code);
    }
    if (code == kSmtpCodeTimeout) {
        if (failure.nTimeoutSeconds > 0)
            return "서버가 " + std::to_string(failure.nTimeoutSeconds) + "초 안에 응답하지 않았습니다.";
        return "서버가 제한 시간 안에 응답하지 않았습니다.";
    }
    if (code == kSmtpCodeMalformed)
        return "서버의 응답을 이해할 수 없습니다.";
    if (code == kSmtpCodeClosed)
        return "서버가 연결을 닫았습니다.";
    if (code == kSmtpCodeDeadline) {
        if (failure.nTimeoutSeconds > 0)
            return "메일 보내기에 정해진 시간(" + std::to_string(failure.nTimeoutSeconds) + "초)이 다 지났습니다.";
        return "메일 보내기에 정해진 시간이 다 지났습니다.";
    }
    if (code == kSmtpCodePinMismatch)
        return "서버의 인증서가 믿도록 지정한 인증서와 다릅니다.";
    // No cause line is added, so only the sentence for the step is shown.
    if (code == 0)
        return std::string();
    // Certificate codes are checked before the numeric fallback, so a listed code shows as a
    // sentence without its number.
    const std::string certificate = CertificateProblem(static_cast<unsigned>(code));
    if (!certificate.empty())
        return certificate;
    char number[32];
    // Negative codes are printed as eight hex digits of their unsigned value, so -1 shows as
    // 0xFFFFFFFF; other codes are printed in decimal, so 42 shows as "42".
    if (code < 0)
        std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    else
        std::snprintf(number, sizeof number, "%d", code);
    std::string text = std::string("시스템 오류 ") + number;
    if (!systemText.empty())
        text += ": " + systemText;
    return text;
}

}  // namespace

std::string DescribeSmtpFailureUtf8(const SSmtpFailure& failure, const std::string& systemText)
{
    std::string what = WhatFailed(failure.nError);
    // Only the first "{}" is filled; with no subject the slot vanishes instead of leaving empty
    // parentheses.
    const size_t slot = what.find("{}");
    if (slot != std::string::npos)
        what.replace(slot, 2,
                     failure.strSubject.empty() ? std::string() : "(" + PrintableAscii(failure.strSubject) + ")");
    std::string text = what;
    const std::string cause = Cause(failure, systemText);
    if (!cause.empty())
        text += "\r\n" + cause;
    if (!failure.strCertificateSha256.empty())
        text += "\r\n서버 인증서의 SHA-256 지문: " + PrintableAscii(failure.strCertificateSha256);
    return text;
}

std::string DescribeReceiverFailuresUtf8(size_t nDelivered, const std::vector<SSmtpReceiverFailure>& failures,
                                         const std::function<std::string(const SSmtpFailure&)>& describe)
{
    // Example: 5 delivered and 2 failures give a total of 7 recipients, of whom 2 failed.
    std::string text = "받는 사람 " + std::to_string(nDelivered + failures.size()) + "명 중 " +
                       std::to_string(failures.size()) + "명에게 메일을 보내지 못했습니다.";
    if (nDelivered > 0)
        text += " 나머지 " + std::to_string(nDelivered) + "명에게는 보냈습니다.";
    // One line per cause, with every address it concerns, in the order of the recipients.
    std::vector<std::pair<std::string, std::string>> causes;  // description, addresses
    for (const SSmtpReceiverFailure& receiver : failures) {
        std::string description = describe(receiver.failure);
        // Line breaks from describe become blanks, so each cause fits on one "- " line and can
        // match other recipients with the same text.
        for (size_t pos = 0; (pos = description.find("\r\n", pos)) != std::string::npos;)
            description.replace(pos, 2, " ");
        // Identical descriptions share one line. Example: failures a (X), b (Y) and c (X) give "-
        // a, c: X" and then "- b: Y".
        auto same = std::find_if(causes.begin(), causes.end(),
                                 [&](const std::pair<std::string, std::string>& c) { return c.first == description; });
        const std::string address = PrintableAscii(receiver.strAddress);
        if (same == causes.end())
            causes.emplace_back(description, address);
        else
            same->second += ", " + address;
    }
    for (const auto& cause : causes)
        text += "\r\n- " + cause.second + ": " + cause.first;
    return text;
}
