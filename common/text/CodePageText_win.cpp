/*
 * Converts between byte code pages and UTF-16 with two calls each time: the first, without a
 * buffer, asks for the length, and the second fills a string of exactly that size. Convert chains
 * both directions through UTF-16.
 */
#include "common/text/CodePageText_win.h"

#include <windows.h>

namespace codepage {

// The header keeps its own copies of these numbers so it need not include windows.h; this check
// ties the copies to the system values.
static_assert(kAnsi == CP_ACP && kUtf8 == CP_UTF8, "code page numbers");

std::wstring ToWide(std::string_view text, unsigned codePage)
{
    if (text.empty())
        return std::wstring();
    // The explicit length means embedded zero bytes are converted too, and no terminating null is
    // counted in the result.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed size query yields an empty string, not an error.
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string FromWide(std::wstring_view text, unsigned codePage)
{
    if (text.empty())
        return std::string();
    const int length =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

std::string Convert(std::string_view text, unsigned fromCodePage, unsigned toCodePage)
{
    return FromWide(ToWide(text, fromCodePage), toCodePage);
}

}  // namespace codepage
