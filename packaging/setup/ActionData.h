// The text a deferred custom action receives (its CustomActionData): a list of
// fields, each written as its length in decimal, a colon and the field itself, so
// a field may hold any character, separators included.
#pragma once

#include <string>
#include <vector>

class CActionData {
public:
    static std::wstring Join(const std::vector<std::wstring>& fields);
    // False, with no fields, when the text is not a list of whole fields.
    static bool Split(const std::wstring& data, std::vector<std::wstring>& fields);
};
