// The parsed content of a profile (INI) file, as the reading operations of
// CUtilityLib and the template engine see it:
//   - a section starts at a line whose first non-blank character is "[", and its
//     name is the text up to the next "]", without surrounding blanks;
//   - the section's lines are every following line up to the next section header,
//     each whole (untrimmed, line terminator removed) and in file order; empty lines
//     at the end of a section separate sections and do not belong to it;
//   - names of sections and keys compare without regard to case; when a name
//     occurs twice, the first one counts;
//   - a key line is a line with "="; its key is the text before the first "=",
//     its value the text behind it, both without surrounding blanks, and a value
//     enclosed in a pair of matching quotes loses them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CProfileText {
public:
    CProfileText() = default;
    explicit CProfileText(std::string_view bytes) { Parse(bytes); }

    void Parse(std::string_view bytes);

    // The lines of the section, or null when it does not exist.
    const std::vector<std::string>* FindSection(std::string_view section) const;
    // True when the section holds the key; its value goes to value.
    bool FindValue(std::string_view section, std::string_view key, std::string& value) const;

    // Splits a line at its first "=": the text before and behind it, untrimmed;
    // a line without "=" is all key.
    static void SplitAtEquals(const std::string& line, std::string& key, std::string& value);
    // The key of a key line (trimmed), false for a line without "=".
    static bool KeyOfLine(std::string_view line, std::string_view& key);
    // The value part of a key line as the readers return it.
    static std::string ValueOfLine(std::string_view line);
    // The section name of a header line, false when the line is no header.
    static bool SectionOfLine(std::string_view line, std::string_view& name);

private:
    std::vector<std::vector<std::string>> m_sections;
    std::unordered_map<std::string, std::size_t> m_index;  // upper-cased name -> section
};
