// The program's own texts (the Korean ones among them) are written in UTF-8 in
// the source and converted once, where they leave the code: to a byte string in
// the system's ANSI code page, as every text inside the system is one (code page
// 949 on the target systems), or to UTF-16 for the wide calls of Windows. The
// native build converts to code page 949, as the target systems have it.
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

std::string ToAnsi(std::string_view text);
#ifdef _WIN32
std::wstring ToWide(std::string_view text);
#endif

}  // namespace utf8
