/*
 * Converts between wide strings and byte strings in the system's ANSI code page, both directions.
 */
#include "korvane/shell/WideText_win.h"
#include "common/text/CodePageText_win.h"

std::string AnsiFromWide(const std::wstring& text)
{
    return codepage::FromWide(text, codepage::kAnsi);
}

std::wstring WideFromAnsi(const std::string& text)
{
    return codepage::ToWide(text, codepage::kAnsi);
}
