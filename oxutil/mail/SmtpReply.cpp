/*
 * Turns raw bytes from an SMTP server into whole replies, and reads the extensions out of an EHLO
 * reply. Feed appends bytes to one buffer and drops only the part that earlier Next calls
 * consumed. Next scans from m_nConsumed and moves it forward only when a final line ends a reply,
 * so a multi-line reply that is still partial is scanned again from its start once more bytes
 * arrive. ParseEhloCapabilities works on a finished reply and uses UpperWord to split each
 * extension line into keywords.
 */
#include "oxutil/mail/SmtpReply.h"

#include <cctype>

namespace {

// Skips blanks, tabs and '=' before a word and stops at the next one, so "AUTH=LOGIN PLAIN" yields
// AUTH, then LOGIN, then PLAIN. pos is left just after the word, and an empty result means the
// line is used up.
std::string UpperWord(const std::string& text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '='))
        ++pos;
    std::string word;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '=') {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
        ++pos;
    }
    return word;
}

}  // namespace

std::string SSmtpReply::Text() const
{
    std::string text = std::to_string(nCode);
    for (const std::string& line : lines) {
        if (!line.empty())
            text += " " + line;
    }
    return text;
}

void CSmtpReplyReader::Feed(const char* data, size_t size)
{
    // The consumed prefix is erased only when new bytes come in, so between Next calls Pending
    // stays the buffer size minus m_nConsumed.
    if (m_nConsumed > 0) {
        m_strBuffer.erase(0, m_nConsumed);
        m_nConsumed = 0;
    }
    m_strBuffer.append(data, size);
}

CSmtpReplyReader::EResult CSmtpReplyReader::Next(SSmtpReply& reply)
{
    SSmtpReply building;
    size_t pos = m_nConsumed;
    for (;;) {
        const size_t lf = m_strBuffer.find('\n', pos);
        if (lf == std::string::npos)
            return m_strBuffer.size() - pos > kMaxLineLength ? EResult::Malformed : EResult::NeedMore;
        size_t end = lf;
        if (end > pos && m_strBuffer[end - 1] == '\r')
            --end;
        if (end - pos > kMaxLineLength || end - pos < 3)
            return EResult::Malformed;
        int code = 0;
        for (size_t i = 0; i < 3; ++i) {
            const char c = m_strBuffer[pos + i];
            if (c < '0' || c > '9')
                return EResult::Malformed;
            code = code * 10 + (c - '0');
        }
        if (code < 100 || (building.nCode != 0 && code != building.nCode))
            return EResult::Malformed;
        // A bare "ddd" line counts as a final line, so "250" ends a reply just as "250 OK" does.
        const char separator = end - pos > 3 ? m_strBuffer[pos + 3] : ' ';
        if (separator != ' ' && separator != '-')
            return EResult::Malformed;
        building.nCode = code;
        building.lines.push_back(end - pos > 4 ? m_strBuffer.substr(pos + 4, end - pos - 4) : std::string());
        pos = lf + 1;
        if (separator == ' ') {
            m_nConsumed = pos;
            reply = std::move(building);
            return EResult::Reply;
        }
        // The check runs after a continuation line is stored, so a reply may hold up to
        // kMaxReplyLines lines before it is rejected.
        if (building.lines.size() >= kMaxReplyLines)
            return EResult::Malformed;
    }
}

SSmtpCapabilities ParseEhloCapabilities(const SSmtpReply& reply)
{
    SSmtpCapabilities caps;
    // The first line greets; each further line names one extension.
    for (size_t i = 1; i < reply.lines.size(); ++i) {
        size_t pos = 0;
        const std::string keyword = UpperWord(reply.lines[i], pos);
        if (keyword == "STARTTLS") {
            caps.bStartTls = true;
        } else if (keyword == "AUTH") {
            for (std::string mechanism = UpperWord(reply.lines[i], pos); !mechanism.empty();
                 mechanism = UpperWord(reply.lines[i], pos)) {
                caps.bAuthPlain = caps.bAuthPlain || mechanism == "PLAIN";
                caps.bAuthLogin = caps.bAuthLogin || mechanism == "LOGIN";
            }
        }
    }
    return caps;
}
