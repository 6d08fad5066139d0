// Texts made to fit the fixed fields of the exchange block.
//
// Texts are bytes in the ANSI code page, where a double-byte character (code
// page 949 on the target systems) must never be cut in half: a cut text ends
// at a character boundary. Instance names are keys for Korvane, so cutting
// must not make two of them equal: a cut name that collides gets a short
// suffix "~2", "~3", ... inside the field instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// Whether the byte starts a double-byte character in the text's code page.
using LeadBytePredicate = bool (*)(unsigned char);

// The longest start of the text that fits maxBytes without splitting a
// double-byte character; the text itself when it fits.
std::string_view FitText(std::string_view text, std::size_t maxBytes, LeadBytePredicate isLeadByte);

// One name for each given name, in the same order, each at most maxBytes long.
// Names that fit are kept as they are; a longer one is cut to the field, and
// when its cut equals a name already given out (or a name that fits whole),
// it is cut shorter and ends in "~" and the lowest number from 2 up that makes
// it new. Distinct names therefore stay distinct.
std::vector<std::string> FitUniqueNames(const std::vector<std::string>& names, std::size_t maxBytes,
                                        LeadBytePredicate isLeadByte);

}  // namespace exchange
