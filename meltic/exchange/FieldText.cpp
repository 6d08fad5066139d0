#include "meltic/exchange/FieldText.h"

#include <unordered_map>
#include <unordered_set>

namespace exchange {

std::string_view FitText(std::string_view text, std::size_t maxBytes, LeadBytePredicate isLeadByte)
{
    if (text.size() <= maxBytes)
        return text;
    // Characters can only be told apart from the start of the text.
    std::size_t length = 0;
    while (length < maxBytes) {
        const std::size_t step = isLeadByte(static_cast<unsigned char>(text[length])) ? 2 : 1;
        if (length + step > maxBytes)
            break;
        length += step;
    }
    return text.substr(0, length);
}

std::vector<std::string> FitUniqueNames(const std::vector<std::string>& names, std::size_t maxBytes,
                                        LeadBytePredicate isLeadByte)
{
    // Names that fit keep their text whatever their place in the list, so a
    // cut name never takes the name of an instance that needed no cut.
    std::unordered_set<std::string> taken;
    for (const std::string& name : names)
        if (name.size() <= maxBytes)
            taken.insert(name);

    // Per cut text, the next number to try, so many colliding names stay cheap.
    std::unordered_map<std::string, unsigned> nextNumber;
    std::vector<std::string> fitted;
    fitted.reserve(names.size());
    for (const std::string& name : names) {
        if (name.size() <= maxBytes) {
            fitted.push_back(name);
            continue;
        }
        std::string cut(FitText(name, maxBytes, isLeadByte));
        if (taken.insert(cut).second) {
            fitted.push_back(std::move(cut));
            continue;
        }
        unsigned& number = nextNumber.try_emplace(cut, 2u).first->second;
        for (;; ++number) {
            const std::string suffix = "~" + std::to_string(number);
            if (suffix.size() >= maxBytes) {  // a field too small to tell the names apart
                fitted.push_back(cut);
                break;
            }
            std::string candidate = std::string(FitText(name, maxBytes - suffix.size(), isLeadByte)) + suffix;
            if (taken.insert(candidate).second) {
                fitted.push_back(std::move(candidate));
                ++number;
                break;
            }
        }
    }
    return fitted;
}

}  // namespace exchange
