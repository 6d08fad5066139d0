// Fingerprints as people copy them from certificate tools and error messages.
#include <gtest/gtest.h>

#include "oxutil/mail/SmtpCertificatePin.h"

namespace {
// 64 hex digits forming 32 bytes, the second half lower-case. The first byte is 0x01 and the last
// is 0x10.
const char kHex[] = "0123456789ABCDEFFEDCBA98765432100123456789abcdeffedcba9876543210";
}

TEST(CertificatePin, ReadsTheUsualSpellingsAndNothingElse)
{
    std::string expected;
    ASSERT_TRUE(certpin::ParseSha256Fingerprint(kHex, expected));
    // A SHA-256 digest is 32 bytes.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(expected[0]), 0x01u);
    EXPECT_EQ(static_cast<unsigned char>(expected[31]), 0x10u);
    const std::string colons = certpin::FormatSha256Fingerprint(expected);
    EXPECT_EQ(colons.substr(0, 12), "01:23:45:67:");
    // 32 pairs plus 31 colons make 95 characters.
    EXPECT_EQ(colons.size(), 95u);

    // The accepted spellings are colons, openssl's prefix, surrounding whitespace, spaces, dashes
    // and mixed case. The rejected ones have the wrong length or a non-hex character.
    const struct {
        std::string text;
        bool bValid;
    } cases[] = {
        {colons, true},
        {"sha256 Fingerprint=" + colons, true},  // openssl's whole line
        {"  " + std::string(kHex) + "\t", true},
        {"01 23 45 67 89 ab cd ef fe dc ba 98 76 54 32 10 01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10", true},
        {"01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10-01-23-45-67-89-AB-CD-EF-FE-DC-BA-98-76-54-32-10", true},
        {"", false},
        {std::string(kHex).substr(0, 62), false},  // 31 bytes
        {std::string(kHex) + "00", false},         // 33 bytes
        {std::string(kHex).substr(0, 63) + "G", false},
        {std::string(kHex).substr(0, 40), false},  // a SHA-1 fingerprint
        {std::string(kHex).substr(0, 63) + "0x", false},
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(certpin::ParseSha256Fingerprint(c.text, bytes), c.bValid) << c.text;
        if (c.bValid)
            EXPECT_EQ(bytes, expected) << c.text;
        else
            EXPECT_TRUE(bytes.empty()) << c.text;
    }
}
