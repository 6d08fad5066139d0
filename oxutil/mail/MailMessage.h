// Composition of one outgoing mail as RFC 5322 / MIME text.
#pragma once

#include <string>
#include <vector>

struct SMailAddress {
    std::string strAddress;
    std::string strName;  // display name, may be empty
};

struct SMailMessage {
    SMailAddress from;
    std::vector<SMailAddress> to;
    std::vector<SMailAddress> cc;  // blind copies appear in the envelope only
    std::string strSubject;
    std::string strBody;
    bool bHtml = true;
    unsigned nCodePage = 949;  // code page of every text above
    std::string strDate;       // a ready Date header value (mailtext::FormatMailDate)
    std::string strMessageId;  // "<unique@domain>"
};

// Headers (From, To, Cc, Subject, Date, Message-ID, MIME-Version, Content-Type,
// Content-Transfer-Encoding), a blank line and the base64 body; CRLF line ends.
std::string ComposeMailMessage(const SMailMessage& message);
