#include "common/text/Utf8Text.h"

#ifdef _WIN32
#include "common/text/CodePageText_win.h"

namespace utf8 {

std::string ToAnsi(std::string_view text)
{
    return codepage::Convert(text, codepage::kUtf8, codepage::kAnsi);
}

std::wstring ToWide(std::string_view text)
{
    return codepage::ToWide(text, codepage::kUtf8);
}

}  // namespace utf8
#else
#include <iconv.h>

#include <cerrno>

namespace utf8 {

// The native build stands in for the target systems, whose code page is 949.
// A character that code page lacks becomes "?", as on Windows.
std::string ToAnsi(std::string_view text)
{
    const iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text);
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof(buffer) - outLeft);
        if (done != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        out += '?';  // EILSEQ or EINVAL: skip the rest of this character
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    iconv_close(cd);
    return out;
}

}  // namespace utf8
#endif
