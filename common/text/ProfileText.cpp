/*
 * Parses profile text into sections and answers lookups by section and key. Parse skips a UTF-8
 * byte order mark, splits the bytes into lines and files each line under the latest header.
 * m_index maps each upper-cased name to its slot in m_sections, which FindSection and FindValue
 * read. The static helpers define headers, keys and values, and they need no instance.
 */
#include "common/text/ProfileText.h"

#include "common/text/AnsiText.h"

namespace {

// Splits the bytes into lines without their terminators (LF, CR LF or a lone CR).
template <typename Fn>
void ForEachLine(std::string_view bytes, Fn&& onLine)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Example: "a\r\nb\rc\n" gives "a", "b" and "c". A terminator at the very end adds no
        // empty line, because the loop stops once start reaches the size.
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            onLine(bytes.substr(start));
            return;
        }
        onLine(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
            ++start;
    }
}

std::string_view SkipUtf8Bom(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.remove_prefix(3);
    return bytes;
}

void DropTrailingEmptyLines(std::vector<std::string>& lines)
{
    while (!lines.empty() && ansi::TrimBlanks(lines.back()).empty())
        lines.pop_back();
}

}  // namespace

void CProfileText::Parse(std::string_view bytes)
{
    m_sections.clear();
    m_index.clear();
    // Lines before the first header belong to no section and are dropped.
    std::vector<std::string>* pCurrent = nullptr;
    // A repeated header sends its lines here. Clearing this vector at each repeat discards them,
    // so the first section of that name stays intact.
    std::vector<std::string> ignored;  // lines of a repeated section
    ForEachLine(SkipUtf8Bom(bytes), [&](std::string_view line) {
        std::string_view name;
        if (SectionOfLine(line, name)) {
            if (pCurrent)
                DropTrailingEmptyLines(*pCurrent);
            const auto inserted = m_index.emplace(ansi::ToUpper(name), m_sections.size());
            if (inserted.second) {
                m_sections.emplace_back();
                // Only the newest section is written through pCurrent, and pCurrent is reset right
                // after each emplace_back, so a reallocation of m_sections never leaves it
                // pointing at freed storage.
                pCurrent = &m_sections.back();
            } else {
                ignored.clear();
                pCurrent = &ignored;
            }
            return;
        }
        if (pCurrent)
            pCurrent->emplace_back(line);
    });
    // The last section has no following header to trigger its trimming, so it is trimmed here.
    if (pCurrent)
        DropTrailingEmptyLines(*pCurrent);
}

const std::vector<std::string>* CProfileText::FindSection(std::string_view section) const
{
    // Stored names are already trimmed and upper-cased, so the query is normalised the same way
    // before the lookup.
    const auto it = m_index.find(ansi::ToUpper(ansi::TrimBlanks(section)));
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

bool CProfileText::FindValue(std::string_view section, std::string_view key, std::string& value) const
{
    const std::vector<std::string>* pLines = FindSection(section);
    if (!pLines)
        return false;
    const std::string_view wanted = ansi::TrimBlanks(key);
    for (const std::string& line : *pLines) {
        std::string_view lineKey;
        if (KeyOfLine(line, lineKey) && ansi::EqualsNoCase(lineKey, wanted)) {
            value = ValueOfLine(line);
            return true;
        }
    }
    return false;
}

void CProfileText::SplitAtEquals(const std::string& line, std::string& key, std::string& value)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        key = line;
        value.clear();
    } else {
        key = line.substr(0, eq);
        value = line.substr(eq + 1);
    }
}

bool CProfileText::KeyOfLine(std::string_view line, std::string_view& key)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = ansi::TrimBlanks(line.substr(0, eq));
    return true;
}

std::string CProfileText::ValueOfLine(std::string_view line)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::string();
    std::string_view value = ansi::TrimBlanks(line.substr(eq + 1));
    // Example: a value of  "a b"  becomes a b. A lone quote is kept, and so is a mismatched pair
    // such as "x'.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool CProfileText::SectionOfLine(std::string_view line, std::string_view& name)
{
    const std::string_view trimmed = ansi::TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[')
        return false;
    const std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos)
        return false;
    // Text after the first ] is ignored. A line with [ but no ] is not a header, so it stays an
    // ordinary line of the current section.
    name = ansi::TrimBlanks(trimmed.substr(1, close - 1));
    return true;
}
