// Base-32 text (RFC 4648 alphabet, no padding): upper-case letters and digits
// 2-7 only, so it is safe as a value in an INI file.
#pragma once

#include <string>

namespace base32 {

std::string Encode(const std::string& bytes);
// Accepts either letter case; false for any other character or a length that
// no encoding produces.
bool Decode(const std::string& text, std::string& bytes);

}  // namespace base32
