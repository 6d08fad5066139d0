// User-visible texts of the program. There is one language, so a text is its own
// translation; callers still pass every shown text through TXT.
#pragma once

#include <string>

class CLanguage {
public:
    static std::string TXT(const std::string& text);
};
