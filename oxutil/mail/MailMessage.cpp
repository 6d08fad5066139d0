/*
 * Builds the header block and base64 body of one mail. Mailboxes and the subject go through the
 * MailText encoders in the message's code page, and the To and Cc lists are folded to fit the line
 * length.
 */
#include "oxutil/mail/MailMessage.h"

#include "oxutil/mail/MailText.h"

namespace {

std::string FormatMailbox(const SMailAddress& mailbox, unsigned codePage)
{
    // Without a display name the bare address is written, with no angle brackets.
    if (mailbox.strName.empty())
        return mailbox.strAddress;
    return mailtext::EncodeDisplayName(mailbox.strName, codePage) + " <" + mailbox.strAddress + ">";
}

// "To: a, b, c" with a fold before a mailbox that would run past 76 columns.
std::string FormatAddressHeader(const char* name, const std::vector<SMailAddress>& mailboxes, unsigned codePage)
{
    std::string header = std::string(name) + ": ";
    // Counts the columns used on the current physical line. It starts after "To: ", which is 4.
    size_t lineLength = header.size();
    for (size_t i = 0; i < mailboxes.size(); ++i) {
        const std::string text = FormatMailbox(mailboxes[i], codePage);
        if (i > 0) {
            header += ",";
            ++lineLength;
            // Folds before the comma-separated mailbox when the space and its text would pass 76
            // columns. After a fold the line holds only the leading blank.
            if (lineLength + 1 + text.size() > 76) {
                header += "\r\n";
                lineLength = 0;
            }
            header += " ";
            ++lineLength;
        }
        header += text;
        const size_t lastBreak = text.rfind('\n');
        // An encoded display name may itself contain folds, and then only the part after its last
        // line break counts towards the current line.
        lineLength = lastBreak == std::string::npos ? lineLength + text.size() : text.size() - lastBreak - 1;
    }
    return header + "\r\n";
}

std::string FormatSubject(const std::string& subject, unsigned codePage)
{
    // Line breaks inside a subject would start new headers; a blank keeps the words apart.
    std::string single = subject;
    for (char& c : single)
        if (c == '\r' || c == '\n')
            c = ' ';
    // Plain printable text under 900 bytes goes out as it is; anything else becomes encoded words.
    if (mailtext::IsPlainHeaderText(single) && single.size() < 900)
        return single;
    return mailtext::EncodeHeaderWords(single, codePage);
}

}  // namespace

std::string ComposeMailMessage(const SMailMessage& message)
{
    const std::string charset = mailtext::MimeCharsetForCodePage(message.nCodePage);
    std::string text;
    // Reserves room for the base64 growth of 4/3 plus headers, so the usual message needs no
    // reallocation.
    text.reserve(message.strBody.size() * 4 / 3 + 1024);
    text += "From: " + FormatMailbox(message.from, message.nCodePage) + "\r\n";
    // Empty lists produce no header at all. Blind copies never appear here because SMailMessage
    // holds only To and Cc.
    if (!message.to.empty())
        text += FormatAddressHeader("To", message.to, message.nCodePage);
    if (!message.cc.empty())
        text += FormatAddressHeader("Cc", message.cc, message.nCodePage);
    text += "Subject: " + FormatSubject(message.strSubject, message.nCodePage) + "\r\n";
    if (!message.strDate.empty())
        text += "Date: " + message.strDate + "\r\n";
    if (!message.strMessageId.empty())
        text += "Message-ID: " + message.strMessageId + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text +=
        std::string("Content-Type: ") + (message.bHtml ? "text/html" : "text/plain") + "; charset=" + charset + "\r\n";
    // The body is always base64, so any bytes of any code page travel unchanged and no body line
    // can start the end-of-data mark.
    text += "Content-Transfer-Encoding: base64\r\n";
    text += "\r\n";
    text += mailtext::Base64EncodeLines(message.strBody);
    return text;
}
