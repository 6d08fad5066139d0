/*
 * Packs a list of strings into one string and unpacks it again. Each field is written as its
 * length in decimal, a colon and then the field. Split reads that same form back and accepts only
 * text made of whole fields.
 */
#include "packaging/setup/ActionData.h"

std::wstring CActionData::Join(const std::vector<std::wstring>& fields)
{
    std::wstring data;
    for (const std::wstring& field : fields) {
        data += std::to_wstring(field.size());
        data += L':';
        data += field;
    }
    return data;
}

bool CActionData::Split(const std::wstring& data, std::vector<std::wstring>& fields)
{
    fields.clear();
    size_t pos = 0;
    while (pos < data.size()) {
        size_t length = 0;
        size_t digits = 0;
        // Reads at most nine digits, so the length cannot overflow. A tenth digit then sits where
        // the colon must be, and the text is rejected. For example, "3:abc0:" splits into "abc"
        // and "".
        for (; pos < data.size() && data[pos] >= L'0' && data[pos] <= L'9' && digits < 9; ++pos, ++digits)
            length = length * 10 + size_t(data[pos] - L'0');
        // Compares against the characters left after the colon, so pos + length is never computed
        // and cannot wrap around.
        if (digits == 0 || pos >= data.size() || data[pos] != L':' || data.size() - pos - 1 < length) {
            fields.clear();
            return false;
        }
        ++pos;
        fields.push_back(data.substr(pos, length));
        pos += length;
    }
    return true;
}
