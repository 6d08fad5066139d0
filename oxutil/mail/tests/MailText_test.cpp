// Encodings of outgoing mail: what a mail reader decodes must be what we meant.
#include <gtest/gtest.h>

#include "oxutil/Base32Text.h"
#include "oxutil/mail/MailMessage.h"
#include "oxutil/mail/MailText.h"

using namespace mailtext;

namespace {

// "한글 보고서" (Korean report) in code page 949.
const std::string kKoreanReport = "\xC7\xD1\xB1\xDB \xBA\xB8\xB0\xED\xBC\xAD";

// The bytes inside every encoded word of a header value, concatenated.
std::string DecodeWords(const std::string& value)
{
    // This assumes every encoded word uses B encoding. It decodes each "=?...?B?...?=" span in
    // order and ignores any text between words.
    std::string bytes;
    size_t pos = 0;
    while ((pos = value.find("=?", pos)) != std::string::npos) {
        const size_t text = value.find("?B?", pos) + 3;
        const size_t end = value.find("?=", text);
        std::string part;
        EXPECT_TRUE(Base64Decode(value.substr(text, end - text), part));
        bytes += part;
        pos = end + 2;
    }
    return bytes;
}

}  // namespace

TEST(MailText, Base64RoundTripsEveryLengthAndByte)
{
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Lengths 0, 37, 74, …, 222 cover every remainder modulo 3, and the line-wrapped output of
    // Base64EncodeLines must still decode.
    for (size_t length = 0; length <= all.size(); length += 37) {
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64EncodeLines(all.substr(0, length)), back));
        EXPECT_EQ(back, all.substr(0, length));
    }
    std::string ignored;
    // Rejected here: a character outside the alphabet, a length that is not a multiple of four,
    // and data after padding.
    EXPECT_FALSE(Base64Decode("Zm9v!", ignored));
    EXPECT_FALSE(Base64Decode("Zm9", ignored));
    EXPECT_FALSE(Base64Decode("Zg==Zg==", ignored));
}

TEST(MailText, Base64LinesStayWithin76Columns)
{
    // 1000 bytes encode to 1336 characters, enough to force several line breaks.
    const std::string lines = Base64EncodeLines(std::string(1000, 'x'));
    size_t start = 0;
    for (size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
    // start ending at the size means the output ends with CRLF and has nothing after it.
    EXPECT_EQ(start, lines.size());
}

TEST(MailText, Base32IsIniSafeAndStrict)
{
    // Bytes in descending order put high byte values at the front of each prefix.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(255 - i);
    // Lengths 0 to 40 cover every remainder modulo 5, the Base32 block size in bytes.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string text = base32::Encode(all.substr(0, length));
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
        std::string back;
        ASSERT_TRUE(base32::Decode(text, back)) << length;
        EXPECT_EQ(back, all.substr(0, length));
    }
    std::string back;
    EXPECT_TRUE(base32::Decode("mzxw6", back));  // either case
    EXPECT_EQ(back, "foo");
    // Rejected here: padding, a space, lengths of one and three characters that no input encodes
    // to, the digit 1 that is outside the alphabet, and a final character whose unused low bit is
    // set (7 instead of 6).
    for (const char* bad : {"MZXW6=", "MZ XW6", "A", "MZX", "MZXW61", "MZXW7"})
        EXPECT_FALSE(base32::Decode(bad, back)) << bad;
}

TEST(MailText, CharsetOfTheCodePage)
{
    EXPECT_EQ(MimeCharsetForCodePage(949), "euc-kr");
    EXPECT_EQ(MimeCharsetForCodePage(65001), "utf-8");
    EXPECT_EQ(MimeCharsetForCodePage(1252), "windows-1252");
    EXPECT_EQ(MimeCharsetForCodePage(932), "shift_jis");
}

TEST(MailText, HeaderWordsNeverSplitACharacter)
{
    std::string subject;
    for (int i = 0; i < 30; ++i)
        subject += "A" + kKoreanReport;  // odd byte offsets for the double-byte characters
    const std::string value = EncodeHeaderWords(subject, 949);
    EXPECT_EQ(DecodeWords(value), subject);
    size_t pos = 0;
    while ((pos = value.find("=?", pos)) != std::string::npos) {
        const size_t end = value.find("?=", pos) + 2;
        // 75 is the most characters one encoded word may take under RFC 2047.
        EXPECT_LE(end - pos, 75u);
        // 11 is the length of the "=?euc-kr?B?" prefix.
        EXPECT_EQ(value.compare(pos, 11, "=?euc-kr?B?"), 0);
        std::string part;
        Base64Decode(value.substr(pos + 11, end - 2 - pos - 11), part);
        // Each word holds whole characters: it decodes on its own.
        size_t i = 0;
        // In code page 949, bytes from 0x81 up lead a two-byte character. If the count runs past
        // the end, a character was split between two words.
        while (i < part.size())
            i += static_cast<unsigned char>(part[i]) >= 0x81 ? 2 : 1;
        EXPECT_EQ(i, part.size());
        pos = end;
    }
    // A blank line inside the folded value would end the header block.
    EXPECT_EQ(value.find("\r\n\r\n"), std::string::npos);
}

TEST(MailText, PlainHeaderText)
{
    // Non-ASCII bytes, text that looks like an encoded word, and a line break each make the text
    // need encoding.
    EXPECT_TRUE(IsPlainHeaderText("Daily report: OK"));
    EXPECT_FALSE(IsPlainHeaderText(kKoreanReport));
    EXPECT_FALSE(IsPlainHeaderText("=?utf-8?B?abc?="));
    EXPECT_FALSE(IsPlainHeaderText("two\r\nlines"));
    EXPECT_EQ(EncodeDisplayName("Korvane", 949), "Korvane");
    // A comma or a quote forces a quoted string, with the inner quotes escaped by backslashes.
    EXPECT_EQ(EncodeDisplayName("Ops, \"Night\"", 949), "\"Ops, \\\"Night\\\"\"");
    EXPECT_EQ(DecodeWords(EncodeDisplayName(kKoreanReport, 949)), kKoreanReport);
}

TEST(MailText, DateHeader)
{
    // The offset is in minutes: 540 becomes +0900 and -210 becomes -0330. The fourth argument, 4
    // or 5, goes with Thu or Fri.
    EXPECT_EQ(FormatMailDate(2024, 12, 5, 4, 9, 5, 7, 540), "Thu, 5 Dec 2024 09:05:07 +0900");
    EXPECT_EQ(FormatMailDate(2025, 1, 31, 5, 23, 59, 0, -210), "Fri, 31 Jan 2025 23:59:00 -0330");
}

TEST(MailText, UsableAddresses)
{
    struct Case {
        const char* address;
        bool bUsable;
    };
    const Case cases[] = {
        {"ops@example.com", true},
        {"a.b+tag@sub.example.co.kr", true},
        {"", false},
        {"no-at-sign", false},
        {"@example.com", false},
        {"ops@", false},
        {"ops @example.com", false},
        {"ops@example.com\r\nRCPT TO:<x@y>", false},
        {"<ops@example.com>", false},
        {"a@b,c@d", false},
        {"\xC7\xD1@example.com", false},
    };
    // The cases cover missing parts, spaces, a CRLF carrying a command, angle brackets, address
    // lists and non-ASCII bytes.
    for (const Case& c : cases)
        EXPECT_EQ(IsUsableMailAddress(c.address), c.bUsable) << c.address;
    // The domain comes back lower-cased without the local part.
    EXPECT_EQ(DomainOfAddress("Ops@Mail.Example.COM"), "mail.example.com");
}

TEST(MailText, DotStuffingEndsEveryLineWithCrLf)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ".\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"a\nb", "a\r\nb\r\n.\r\n"},
        {".start\r\n.\r\nmid.dle\r\n", "..start\r\n..\r\nmid.dle\r\n.\r\n"},
        {"a\rb", "a\r\nb\r\n.\r\n"},
    };
    // Bare LF and bare CR both become CRLF, a missing final break is added, leading dots are
    // doubled, and even an empty message ends with the "." line.
    for (const Case& c : cases)
        EXPECT_EQ(DotStuffForData(c.in), c.out) << c.in;
}

TEST(MailMessage, ComposesHeadersAndBase64Body)
{
    SMailMessage message;
    message.from = {"help@korvane.com", "Korvane"};
    message.to = {{"a@example.com", ""}, {"b@example.org", ""}};
    // The subject carries a CRLF followed by a header line, which must stay inside the Subject
    // value.
    message.strSubject = kKoreanReport + "\r\nBcc: victim@example.com";
    message.strBody = "<html><body>" + kKoreanReport + "\r\n.\r\n</body></html>";
    message.strDate = "Thu, 5 Dec 2024 09:05:07 +0900";
    message.strMessageId = "<1.2@korvane.com>";
    const std::string text = ComposeMailMessage(message);

    const size_t split = text.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string headers = text.substr(0, split + 2);
    EXPECT_NE(headers.find("From: Korvane <help@korvane.com>\r\n"), std::string::npos);
    EXPECT_NE(headers.find("To: a@example.com, b@example.org\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Date: Thu, 5 Dec 2024 09:05:07 +0900\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Message-ID: <1.2@korvane.com>\r\n"), std::string::npos);
    EXPECT_NE(headers.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Type: text/html; charset=euc-kr\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
    // The line break in the subject cannot start a header of its own.
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos);
    const size_t subject = headers.find("Subject: ");
    const std::string subjectValue = headers.substr(subject + 9, headers.find("\r\nDate:") - subject - 9);
    // Inside the decoded subject, the CRLF comes back as two spaces.
    EXPECT_EQ(DecodeWords(subjectValue), kKoreanReport + "  Bcc: victim@example.com");

    std::string body;
    // Everything after the blank line is the base64 body. It decodes to the original body,
    // including its lone "." line.
    ASSERT_TRUE(Base64Decode(text.substr(split + 4), body));
    EXPECT_EQ(body, message.strBody);
}

TEST(MailMessage, FoldsLongRecipientLists)
{
    SMailMessage message;
    message.from = {"r@example.com", ""};
    for (int i = 0; i < 12; ++i)
        message.to.push_back({"recipient" + std::to_string(i) + "@example.com", ""});
    message.bHtml = false;
    // Twelve addresses of about 24 characters cannot fit on one 78-column line, so the To header
    // has to be folded.
    const std::string text = ComposeMailMessage(message);
    const std::string headers = text.substr(0, text.find("\r\n\r\n") + 2);
    size_t start = 0;
    for (size_t end; (end = headers.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 78u) << headers.substr(start, end - start);
    EXPECT_NE(headers.find("Content-Type: text/plain; charset=euc-kr"), std::string::npos);
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(headers.find("recipient" + std::to_string(i) + "@example.com"), std::string::npos);
}
