// The program's texts are byte strings in the system's ANSI code page; its own
// Korean literals are written as wide strings so every compiler encodes them
// the same way, and converted here where a byte string is needed.
#pragma once
#include <string>

std::string AnsiFromWide(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);
