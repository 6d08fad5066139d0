// Our own profile (INI) reader and writer. Reading follows CProfileText; writing
// changes only the line it concerns, keeps every other line and their order, and
// replaces the file as a whole so that a failed write never leaves half a file.
#include "korvane/shell/outside/CUtilityLib.h"

#include "common/text/AnsiText.h"
#include "common/text/ProfileText.h"
#include "oxutil/FileAccess.h"

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

CProfileText LoadProfile(const std::string& file)
{
    std::string bytes;
    fileio::ReadWholeFile(file, bytes);
    return CProfileText(bytes);
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// The lines of a profile file as stored, for editing.
class CProfileLines {
public:
    explicit CProfileLines(const std::string& file) : m_file(file)
    {
        std::string bytes;
        m_bExists = fileio::ReadWholeFile(file, bytes);
        if (bytes.compare(0, 3, kUtf8Bom) == 0) {
            m_bom = kUtf8Bom;
            bytes.erase(0, 3);
        }
        const std::size_t firstBreak = bytes.find('\n');
        if (firstBreak != std::string::npos && (firstBreak == 0 || bytes[firstBreak - 1] != '\r'))
            m_newline = "\n";
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find_first_of("\r\n", start);
            if (end == std::string::npos)
                end = bytes.size();
            m_lines.push_back(bytes.substr(start, end - start));
            start = end + 1;
            if (end < bytes.size() && bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
                ++start;
        }
    }

    bool Exists() const { return m_bExists; }

    // The range [first, last) of the section's lines below its header; false when
    // the section is missing. The first section of that name counts, as for reading.
    bool FindSection(const std::string& section, std::size_t& header, std::size_t& last) const
    {
        const std::string_view wanted = ansi::TrimBlanks(section);
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            std::string_view name;
            if (!CProfileText::SectionOfLine(m_lines[i], name) || !ansi::EqualsNoCase(name, wanted))
                continue;
            header = i;
            last = i + 1;
            while (last < m_lines.size() && !CProfileText::SectionOfLine(m_lines[last], name))
                ++last;
            return true;
        }
        return false;
    }

    bool IsKeyLine(std::size_t i, const std::string& key) const
    {
        std::string_view lineKey;
        return CProfileText::KeyOfLine(m_lines[i], lineKey) && ansi::EqualsNoCase(lineKey, ansi::TrimBlanks(key));
    }

    void SetValue(const std::string& section, const std::string& key, const std::string& value)
    {
        const std::string line = std::string(ansi::TrimBlanks(key)) + "=" + value;
        std::size_t header = 0, last = 0;
        if (!FindSection(section, header, last)) {
            m_lines.push_back("[" + std::string(ansi::TrimBlanks(section)) + "]");
            m_lines.push_back(line);
            return;
        }
        for (std::size_t i = header + 1; i < last; ++i) {
            if (IsKeyLine(i, key)) {
                m_lines[i] = line;
                return;
            }
        }
        // A new key goes behind the section's last non-empty line, before the blank
        // lines that separate it from the next section.
        std::size_t insertAt = last;
        while (insertAt > header + 1 && ansi::TrimBlanks(m_lines[insertAt - 1]).empty())
            --insertAt;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }

    // Removes every line of the key in the section; false when there was none.
    bool RemoveKey(const std::string& section, const std::string& key)
    {
        std::size_t header = 0, last = 0;
        if (!FindSection(section, header, last))
            return false;
        bool bRemoved = false;
        for (std::size_t i = last; i-- > header + 1;) {
            if (IsKeyLine(i, key)) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
                bRemoved = true;
            }
        }
        return bRemoved;
    }

    bool Save() const
    {
        std::string bytes = m_bom;
        for (const std::string& line : m_lines) {
            bytes += line;
            bytes += m_newline;
        }
        return fileio::ReplaceFileContent(m_file, bytes);
    }

private:
    std::string m_file;
    bool m_bExists = false;
    std::string m_bom;
    std::string m_newline = "\r\n";
    std::vector<std::string> m_lines;
};

// A name or value that would break the file's line structure is refused.
bool IsWritable(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string_view trimmedKey = ansi::TrimBlanks(key);
    return !ansi::TrimBlanks(section).empty() && !HasLineBreak(section) && section.find(']') == std::string::npos &&
           !trimmedKey.empty() && !HasLineBreak(key) && key.find('=') == std::string::npos &&
           trimmedKey.front() != '[' && !HasLineBreak(value);
}

}  // namespace

std::string CUtilityLib::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                  const std::string& file)
{
    std::string value;
    LoadProfile(file).FindValue(section, key, value);
    return value;
}

int CUtilityLib::GetPrivateProfileIntA(const std::string& section, const std::string& key, int nDefault,
                                       const std::string& file)
{
    std::string value;
    // "Port=" with nothing after it reads as the default, not as 0.
    if (!LoadProfile(file).FindValue(section, key, value) || value.find_first_not_of(" \t") == std::string::npos)
        return nDefault;
    return ansi::ToInt(value);
}

int CUtilityLib::GetPrivateProfileSectionA(const std::string& section, std::vector<std::string>& lines,
                                           const std::string& file)
{
    lines.clear();
    const CProfileText profile = LoadProfile(file);
    const std::vector<std::string>* pLines = profile.FindSection(section);
    if (!pLines)
        return 0;
    lines = *pLines;
    return 1;
}

int CUtilityLib::GetPrivateProfileSectionA(const std::string& section, std::vector<std::string>& keys,
                                           std::vector<std::string>& values, const std::string& file)
{
    keys.clear();
    values.clear();
    std::vector<std::string> lines;
    if (!GetPrivateProfileSectionA(section, lines, file))
        return 0;
    keys.resize(lines.size());
    values.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        CProfileText::SplitAtEquals(lines[i], keys[i], values[i]);
    return 1;
}

int CUtilityLib::WritePrivateProfileStringA(const std::string& section, const std::string& key,
                                            const std::string& value, const std::string& file)
{
    if (file.empty() || !IsWritable(section, key, value))
        return 0;
    CProfileLines lines(file);
    lines.SetValue(section, key, value);
    return lines.Save() ? 1 : 0;
}

int CUtilityLib::WritePrivateProfileInt(const std::string& section, const std::string& key, int value,
                                        const std::string& file)
{
    return WritePrivateProfileStringA(section, key, std::to_string(value), file);
}

int CUtilityLib::DeletePrivateProfile(const std::string& section, const std::string& key, const std::string& file)
{
    CProfileLines lines(file);
    if (!lines.Exists() || !lines.RemoveKey(section, key))
        return 1;  // nothing to remove: the key is absent as asked
    return lines.Save() ? 1 : 0;
}
