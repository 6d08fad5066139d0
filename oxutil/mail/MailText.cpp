/*
 * Implements the byte-level text helpers used for mail: base64, charset names, RFC 2047 encoded
 * words, display-name quoting, the Date format, address checks and SMTP dot-stuffing. Encoded
 * words rely on CharacterLength so that a multibyte character is never split between words.
 */
#include "oxutil/mail/MailText.h"

#include <cstdio>

namespace mailtext {
namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Length in bytes of the character that starts at pos, so encoded words never
// cut a double-byte character in two.
size_t CharacterLength(const std::string& text, size_t pos, unsigned codePage)
{
    // Lead-byte ranges decide the length; any byte outside them, including a UTF-8 continuation
    // byte, counts as one.
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    switch (codePage) {
    case 932:
        length = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        break;
    case 936:
    case 949:
    case 950:
    case 1361:
        length = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        break;
    case 65001:
        length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        break;
    default:
        break;
    }
    // Clipped to the bytes that remain, so a truncated lead byte at the end cannot step past the
    // string.
    return pos + length <= text.size() ? length : text.size() - pos;
}

// Bytes of one encoded word: 39 bytes make 52 base64 characters, so a word with
// its charset stays well inside the 75 characters allowed and fits a header line.
const size_t kBytesPerEncodedWord = 39;

bool IsAtomText(const std::string& text)
{
    for (unsigned char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string("!#$%&'*+-/=?^_`{|}~ ").find(static_cast<char>(c)) == std::string::npos)
            return false;
    }
    return true;
}

}  // namespace

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Whole 3-byte groups become 4 symbols; any 1 or 2 bytes left over are handled below with
    // padding.
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // For example, "Ma" (0x4D 0x61) gives the bits 010011 010110 000100, which makes "TWE" and one
    // '='.
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64EncodeLines(const std::string& bytes, size_t lineLength)
{
    const std::string flat = Base64Encode(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / lineLength * 2 + 2);
    // Every line, including the last, ends in CRLF; empty input gives an empty result.
    for (size_t pos = 0; pos < flat.size(); pos += lineLength) {
        out.append(flat, pos, lineLength);
        out += "\r\n";
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (unsigned char c : text) {
        // Line breaks and blanks inside the text are skipped, so wrapped base64 decodes directly.
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int value = Base64Value(c);
        // A data symbol after any '=' fails, so padding may only end the text.
        if (value < 0 || padding > 0)
            return false;
        ++symbols;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        // Each complete byte is taken as soon as 8 bits are buffered. Bits left over after the
        // last symbol are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The count includes the padding, so "TWE=" gives 4 symbols and is accepted, while "TWE" is
    // not.
    return symbols % 4 == 0 && padding <= 2;
}

std::string MimeCharsetForCodePage(unsigned codePage)
{
    switch (codePage) {
    case 949:
        return "euc-kr";
    case 932:
        return "shift_jis";
    case 936:
        return "gbk";
    case 950:
        return "big5";
    case 65001:
        return "utf-8";
    case 20127:
        return "us-ascii";
    case 28591:
        return "iso-8859-1";
    case 1361:
        return "johab";
    case 874:
        return "windows-874";
    default:
        break;
    }
    if (codePage >= 1250 && codePage <= 1258)
        return "windows-" + std::to_string(codePage);
    // ISO 8859 parts map by offset: 28592 becomes iso-8859-2.
    if (codePage >= 28592 && codePage <= 28605)
        return "iso-8859-" + std::to_string(codePage - 28590);
    // Any other code page falls back to the windows-N form.
    return "windows-" + std::to_string(codePage);
}

bool IsPlainHeaderText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    // Text containing "=?" is treated as not plain, so a reader cannot mistake literal text for an
    // encoded word.
    return text.find("=?") == std::string::npos;
}

std::string EncodeHeaderWords(const std::string& text, unsigned codePage)
{
    const std::string prefix = "=?" + MimeCharsetForCodePage(codePage) + "?B?";
    std::string out;
    size_t pos = 0;
    // Each pass makes one encoded word, and words after the first follow a fold of CRLF and a
    // blank.
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size()) {
            const size_t length = CharacterLength(text, end, codePage);
            // Characters are added while the chunk stays within 39 bytes, with at least one per
            // word. For 50 bytes of double-byte text, the first word takes 38 bytes, since the
            // next character would make 40, and the second takes 12.
            if (end + length - pos > kBytesPerEncodedWord && end > pos)
                break;
            end += length;
        }
        if (!out.empty())
            out += "\r\n ";
        out += prefix + Base64Encode(text.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

std::string EncodeDisplayName(const std::string& name, unsigned codePage)
{
    if (!IsPlainHeaderText(name))
        return EncodeHeaderWords(name, codePage);
    // Atom text needs no quoting. Otherwise quotes are added, with quote marks and backslashes
    // escaped inside them.
    if (IsAtomText(name))
        return name;
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatMailDate(int year, int month, int day, int dayOfWeek, int hour, int minute, int second,
                           int utcOffsetMinutes)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char sign = utcOffsetMinutes < 0 ? '-' : '+';
    const int offset = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char text[64];
    // The modulo steps keep both indexes inside the tables for any input. An offset of -300
    // minutes prints as -0500.
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[((dayOfWeek % 7) + 7) % 7], day,
                  kMonths[((month - 1) % 12 + 12) % 12], year, hour, minute, second, sign, offset / 60, offset % 60);
    return text;
}

bool IsUsableMailAddress(const std::string& address)
{
    const size_t at = address.rfind('@');
    // The last '@' must have text on both sides, and the whole address may be at most 254 bytes.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.size() > 254)
        return false;
    for (unsigned char c : address) {
        // Blanks, control bytes, non-ASCII bytes and the listed specials are refused, so the
        // address cannot break an SMTP command or a header.
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (std::string("<>,;\"()[]\\").find(static_cast<char>(c)) != std::string::npos)
            return false;
    }
    return true;
}

std::string DomainOfAddress(const std::string& address)
{
    const size_t at = address.rfind('@');
    if (at == std::string::npos)
        return std::string();
    // Only ASCII letters are lowercased; other bytes stay as they are.
    std::string domain = address.substr(at + 1);
    for (char& c : domain)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return domain;
}

std::string DotStuffForData(const std::string& message)
{
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool lineStart = true;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // CR, LF and CRLF all become one CRLF. For example, "a\n.b" becomes
            // "a\r\n..b\r\n.\r\n".
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // A dot at the start of a line is doubled so that the server does not read it as the end
        // of the data.
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    // The final line always ends in CRLF before the lone dot that ends the DATA phase.
    out += ".\r\n";
    return out;
}

}  // namespace mailtext
