/*
 * Returns every text unchanged, so translation leaves dialog texts as they are.
 */
#include "korvane/shell/outside/CLanguage.h"

std::string CLanguage::TXT(const std::string& text)
{
    return text;
}
