// The information table: every value one report build collects, each under a
// text key. Keys are paths with one backslash between components; an object list
// is the run of keys <object>\0, <object>\1, ... that ends at the first missing
// number. Keys and values are byte texts in the ANSI code page, matched exactly.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class CInfoTable {
public:
    CInfoTable();

    // Lists the key in m_arrKeys, then stores the value, replacing an earlier one.
    void SetInfo(const std::string& strKey, const std::string& strValue);
    // Empties m_arrKeys and removes every value.
    void ClearInfo();

    // True when the key exists; its value is copied to strValue.
    bool Lookup(const std::string& strKey, std::string& strValue) const;
    // The stored value, or null when the key is absent; valid until the key changes.
    const std::string* Find(const std::string& strKey) const;
    // The value, or the empty text for an absent key (leaves nothing behind).
    std::string GetInfo(const std::string& strKey) const;

    std::size_t GetCount() const { return m_mapValues.size(); }
    bool IsEmpty() const { return m_mapValues.empty(); }

    // Every key passed to SetInfo, in call order; a key set twice is listed twice.
    std::vector<std::string> m_arrKeys;

private:
    std::unordered_map<std::string, std::string> m_mapValues;
};
