// The SHA-256 fingerprint by which a mail server's certificate can be trusted
// explicitly, in the spellings people copy it in.
#pragma once

#include <string>

namespace certpin {

// The 32 bytes of a fingerprint: 64 hexadecimal digits in any case, with or
// without colons (or blanks or hyphens) between them. The whole line that
// "openssl x509 -fingerprint -sha256" prints ("sha256 Fingerprint=AB:...") is
// taken too. False for anything else.
bool ParseSha256Fingerprint(const std::string& text, std::string& bytes);

// "AB:CD:..." in upper case, as certificate tools show it.
std::string FormatSha256Fingerprint(const std::string& bytes);

}  // namespace certpin
