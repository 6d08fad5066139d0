// Byte-level text encodings of Internet mail: base64, encoded words for
// non-ASCII header text, the Date header, address checks and the dot-stuffing
// of the SMTP data phase. Texts are byte strings in a Windows code page.
#pragma once

#include <string>

namespace mailtext {

std::string Base64Encode(const std::string& bytes);
// Base64 broken into lines of at most lineLength characters, each ended by CRLF.
std::string Base64EncodeLines(const std::string& bytes, size_t lineLength = 76);
// Ignores line breaks and blanks; false on any other character or a bad length.
bool Base64Decode(const std::string& text, std::string& bytes);

// The MIME charset name for the bytes of a Windows code page ("euc-kr" for 949).
std::string MimeCharsetForCodePage(unsigned codePage);

// True when the text needs no encoding in a header: printable ASCII only and no
// sequence that a reader would take for an encoded word.
bool IsPlainHeaderText(const std::string& text);

// The text as a run of RFC 2047 encoded words ("=?charset?B?...?="), separated
// by CRLF and a blank so each fits on its own header line. Multi-byte characters
// of the code page are never split between two words.
std::string EncodeHeaderWords(const std::string& text, unsigned codePage);

// A display name as it may appear before "<address>": as is, quoted or encoded.
std::string EncodeDisplayName(const std::string& name, unsigned codePage);

// "Thu, 12 Dec 2024 09:05:07 +0900". dayOfWeek 0 is Sunday; offset in minutes east of UTC.
std::string FormatMailDate(int year, int month, int day, int dayOfWeek, int hour, int minute, int second,
                           int utcOffsetMinutes);

// A mailbox we can put into an SMTP command and a header unchanged: local part,
// "@", domain, printable ASCII without blanks, angle brackets, commas or quotes.
bool IsUsableMailAddress(const std::string& address);
// The part after the last "@" in lower case; empty when there is none.
std::string DomainOfAddress(const std::string& address);

// The message as sent after DATA: every line ends with CRLF (bare CR or LF become
// CRLF), a line that begins with "." gets a second one, and ".\r\n" ends it.
std::string DotStuffForData(const std::string& message);

}  // namespace mailtext
