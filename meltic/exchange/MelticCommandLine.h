// Meltic's command line: "<program>" *<block name>,<block size>
// Korvane formats it, Meltic parses it; both sides live here so they agree.
#pragma once

#include <string>

namespace exchange {

struct MelticArguments {
    std::string strBlockName;
    long long nBlockSize = 0;
};

enum class MelticArgumentsStatus {
    Ok,
    NeedParameter,  // no "," behind the "*"
    InvalidSize,    // the size is not a whole number of 256-byte records
};

// Parses the text behind the first "*" (the whole line when there is none):
// the block name up to the first ",", the size behind it read as a decimal
// number the way atoi reads it (leading blanks, optional sign, digits).
// A size whose remainder by 256, taken with its sign, is positive is refused;
// 0 and negative sizes pass here and are judged when the block is opened.
MelticArgumentsStatus ParseMelticCommandLine(const std::string& commandLine, MelticArguments& args);

// "WMI_" and the tick count in upper-case hexadecimal.
std::string FormatExchangeBlockName(unsigned long tickCount);

// "\"<program>\" *<block name>,<size>"
std::string FormatMelticCommandLine(const std::string& melticPath, const std::string& blockName,
                                    unsigned long blockSize);

}  // namespace exchange
