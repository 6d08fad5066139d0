/*
 * Parses and formats the command line that hands a shared block's name and size to the child
 * program. Parsing takes the text behind the first '*', splits it at the first ',' into the block
 * name and a size read by ParseDecimal, and refuses sizes that leave a positive remainder by 256.
 * The two formatting functions produce the block name and the quoted line in the shape the parser
 * expects, so a formatted line parses back to its name and size.
 */
#include "meltic/exchange/MelticCommandLine.h"

#include <climits>
#include <cstdio>

namespace exchange {
namespace {

// The six bytes isspace counts as blank in the C locale, so leading whitespace is skipped as atoi
// skips it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi's reading of a number, without its undefined behaviour on overflow:
// values beyond the range of int are held at its ends.
long long ParseDecimal(const std::string& text)
{
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // After each digit the value is held at INT_MAX + 1 (2147483648), so the multiplication by 10
    // can never overflow a long long. INT_MAX + 1 is kept rather than INT_MAX so that
    // "-2147483648" comes out as INT_MIN.
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return -value;
    return value > INT_MAX ? INT_MAX : value;
}

}  // namespace

MelticArgumentsStatus ParseMelticCommandLine(const std::string& commandLine, MelticArguments& args)
{
    // Only the first '*' counts: in "x *a*b,256" the tail is "a*b,256" and the name becomes "a*b".
    const std::size_t star = commandLine.find('*');
    const std::string tail = star == std::string::npos ? commandLine : commandLine.substr(star + 1);
    const std::size_t comma = tail.find(',');
    if (comma == std::string::npos)
        return MelticArgumentsStatus::NeedParameter;
    args.strBlockName = tail.substr(0, comma);
    args.nBlockSize = ParseDecimal(tail.substr(comma + 1));
    // The remainder keeps the size's sign: -255 % 256 is -255 and passes, 257 % 256 is 1 and is
    // refused, and 0 passes.
    if (args.nBlockSize % 256 > 0)
        return MelticArgumentsStatus::InvalidSize;
    return MelticArgumentsStatus::Ok;
}

std::string FormatExchangeBlockName(unsigned long tickCount)
{
    // 32 bytes hold "WMI_", up to 16 hex digits of a 64-bit unsigned long and the terminating
    // zero.
    char name[32];
    std::snprintf(name, sizeof(name), "WMI_%lX", tickCount);
    return name;
}

std::string FormatMelticCommandLine(const std::string& melticPath, const std::string& blockName,
                                    unsigned long blockSize)
{
    return "\"" + melticPath + "\" *" + blockName + "," + std::to_string(blockSize);
}

}  // namespace exchange
