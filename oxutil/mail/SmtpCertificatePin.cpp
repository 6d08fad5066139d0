/*
 * Converts a certificate's SHA-256 fingerprint between the 32 raw bytes compared in the TLS check
 * and colon-separated upper-case hex text.
 */
#include "oxutil/mail/SmtpCertificatePin.h"

#include "common/text/AnsiText.h"

namespace certpin {

bool ParseSha256Fingerprint(const std::string& text, std::string& bytes)
{
    bytes.clear();
    // "sha256 Fingerprint=AB:CD:..." as openssl prints it: the value follows the '='.
    const size_t equals = text.rfind('=');
    // Only the text after the last '=' counts; without an '=', the whole string is the value.
    const std::string value = equals == std::string::npos ? text : text.substr(equals + 1);
    std::string digits;
    for (char c : value) {
        if (c == ':' || c == ' ' || c == '\t' || c == '-')
            continue;
        if (ansi::HexDigitValue(c) < 0)
            return false;
        digits += c;
    }
    // Exactly 64 hex digits must remain after the separators are dropped, giving 32 bytes; bytes
    // stays empty on every failure.
    if (digits.size() != 64)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(ansi::HexDigitValue(digits[i]) * 16 + ansi::HexDigitValue(digits[i + 1]));
    return true;
}

std::string FormatSha256Fingerprint(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty())
            text += ':';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace certpin
