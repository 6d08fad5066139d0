// SMTP server replies: reassembly of (multi-line) replies from received bytes and
// the extensions an EHLO reply announces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SSmtpReply {
    int nCode = 0;
    std::vector<std::string> lines;  // each line's text after the code and its separator

    // "550 5.1.1 text" with the lines of a multi-line reply joined by blanks.
    std::string Text() const;
};

class CSmtpReplyReader {
public:
    enum class EResult { NeedMore, Reply, Malformed };

    void Feed(const char* data, size_t size);
    // Takes the next complete reply out of what was fed. Malformed: a line that
    // is not "ddd", "ddd text" or "ddd-text", codes that change inside a reply, or
    // a line or reply beyond any sane length; the connection is then unusable.
    EResult Next(SSmtpReply& reply);
    // Bytes fed but not yet part of a reply (a TLS handshake must not skip them).
    size_t Pending() const { return m_strBuffer.size() - m_nConsumed; }

    static const size_t kMaxLineLength = 4096;
    static const size_t kMaxReplyLines = 512;

private:
    std::string m_strBuffer;
    size_t m_nConsumed = 0;
};

struct SSmtpCapabilities {
    bool bStartTls = false;
    bool bAuthPlain = false;
    bool bAuthLogin = false;
};

// What the lines after the greeting line of a 250 reply to EHLO announce.
SSmtpCapabilities ParseEhloCapabilities(const SSmtpReply& reply);
