// Text between the code pages a Windows program meets: the system's ANSI code
// page (949 on the target systems), UTF-8 and UTF-16. Text that does not fit the
// target code page comes out with the system's default character.
#pragma once

#include <string>
#include <string_view>

namespace codepage {

constexpr unsigned kAnsi = 0;      // CP_ACP
constexpr unsigned kUtf8 = 65001;  // CP_UTF8

std::wstring ToWide(std::string_view text, unsigned codePage);
std::string FromWide(std::wstring_view text, unsigned codePage);
// From one byte code page to another, through UTF-16.
std::string Convert(std::string_view text, unsigned fromCodePage, unsigned toCodePage);

}  // namespace codepage
