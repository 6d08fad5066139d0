/*
 * Expands template text by scanning for {{...}} tokens. A bare name is looked up in the
 * information table, "@" repeats a type-file section once per member of an object list, "<" goes
 * to _EvaluateFunction, and any other modifier yields nothing. The outermost CExpansionScope
 * resets a byte allowance; every copied, inserted or evaluated byte is charged against it, so
 * output stops at MAX_EXPANSION_WORK. Block bodies take each member's value as the "*" parameter,
 * nested at most MAX_OBJECT_DEPTH deep. In HTML mode, table values and inserted parameters are
 * escaped.
 */
#include "korvane/report/CReportTemplate.h"

#include <algorithm>

#include "common/text/AnsiText.h"
#include "common/text/DebugTrace.h"
#include "common/text/ProfileText.h"
#include "korvane/shell/outside/CUtilityLib.h"

// Brackets every public entry. The outermost one starts a fresh expansion: a full
// work allowance, its output mode, and a type file read anew (once, then shared by
// every block and gauge of that expansion, so one page sees one consistent file).
class CReportTemplate::CExpansionScope {
public:
    explicit CExpansionScope(CReportTemplate& engine, bool bHtmlOutput = false)
        : m_engine(engine), m_bOuter(engine.m_nActive == 0)
    {
        if (m_bOuter) {
            m_engine._ForgetTypeFile();
            m_engine.m_nWorkLeft = MAX_EXPANSION_WORK;
            m_engine.m_bWorkExhausted = false;
            m_engine.m_nGaugeDepth = 0;
            m_engine.m_bHtmlOutput = bHtmlOutput;
            m_engine.m_pScanned = nullptr;
        }
        ++m_engine.m_nActive;
    }
    ~CExpansionScope()
    {
        // The type file is dropped when the last scope closes, so the next outer expansion reads
        // it from disk anew.
        if (--m_engine.m_nActive == 0)
            m_engine._ForgetTypeFile();
    }
    CExpansionScope(const CExpansionScope&) = delete;
    CExpansionScope& operator=(const CExpansionScope&) = delete;

    bool IsOuter() const { return m_bOuter; }

private:
    CReportTemplate& m_engine;
    bool m_bOuter;
};

namespace {

bool IsAsciiLetter(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool IsHtmlSpecial(char ch)
{
    return ch == '&' || ch == '<' || ch == '>' || ch == '"';
}

std::size_t EscapedHtmlSize(const std::string& text)
{
    // Example: "a<b&c" is 5 bytes, plus 3 for "<" and 4 for "&", 12 in all, the size of
    // "a&lt;b&amp;c".
    std::size_t size = text.size();
    for (char ch : text) {
        switch (ch) {
        case '&':
            size += 4;
            break;  // &amp;
        case '<':
        case '>':
            size += 3;
            break;  // &lt; &gt;
        case '"':
            size += 5;
            break;  // &quot;
        default:
            break;
        }
    }
    return size;
}

// Code page 949 never uses these bytes inside a double-byte character, so the
// text is escaped byte by byte.
std::string EscapeHtml(const std::string& text)
{
    // A text without special bytes is returned unchanged, with no second pass.
    if (std::none_of(text.begin(), text.end(), IsHtmlSpecial))
        return text;
    std::string out;
    out.reserve(EscapedHtmlSize(text));
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
            break;
        }
    }
    return out;
}

std::size_t AddSaturating(std::size_t a, std::size_t b)
{
    // Clamps at the largest size_t instead of wrapping, so a huge total is still refused by
    // _Spend. Example: max - 1 plus 5 gives max.
    return a > static_cast<std::size_t>(-1) - b ? static_cast<std::size_t>(-1) : a + b;
}

// A marker "#<i>#" at pos, i written in decimal as the engine numbers items (no
// leading zero) and below nItems; end is the position behind it.
bool ParseMarker(const std::string& text, std::size_t pos, std::size_t nItems, std::size_t& index, std::size_t& end)
{
    std::size_t digit = pos + 1;
    std::size_t value = 0;
    std::size_t nDigits = 0;
    while (digit < text.size() && text[digit] >= '0' && text[digit] <= '9') {
        // Nine digits keep the value below 10^9 without overflow, and a digit after a leading 0 is
        // refused, so "#01#" is no marker. Example: "#12#" with 13 items gives index 12 and end
        // pos + 4.
        if (++nDigits > 9 || (nDigits == 2 && value == 0))
            return false;
        value = value * 10 + static_cast<std::size_t>(text[digit] - '0');
        ++digit;
    }
    // A "#" with no digits, a "#" at the end of the text, or an index not below nItems stays plain
    // text.
    if (nDigits == 0 || digit >= text.size() || text[digit] != '#' || value >= nItems)
        return false;
    index = value;
    end = digit + 1;
    return true;
}

// The next "*" (with a parameter) or "#" (with markers) at or after pos.
std::size_t FindInsertionPoint(const std::string& raw, std::size_t pos, bool bParam, bool bMarkers)
{
    // With one kind of insertion a single find is enough; with both, the scan stops at whichever
    // comes first.
    if (!bMarkers)
        return raw.find('*', pos);
    if (!bParam)
        return raw.find('#', pos);
    for (; pos < raw.size(); ++pos)
        if (raw[pos] == '*' || raw[pos] == '#')
            return pos;
    return std::string::npos;
}

// Walks the raw text left to right: onText (position, length) for its own bytes,
// onParam for every "*" (when there is a parameter), onMarker (i) for every marker
// of an item. The closing "#" of a marker starts no other.
template <class OnText, class OnParam, class OnMarker>
void WalkInsertions(const std::string& raw, bool bParam, std::size_t nMarkers, OnText onText, OnParam onParam,
                    OnMarker onMarker)
{
    std::size_t textStart = 0;
    std::size_t pos = FindInsertionPoint(raw, 0, bParam, nMarkers != 0);
    while (pos != std::string::npos) {
        std::size_t index = 0, end = 0;
        if (bParam && raw[pos] == '*') {
            onText(textStart, pos - textStart);
            onParam();
            textStart = pos + 1;
        } else if (raw[pos] == '#' && ParseMarker(raw, pos, nMarkers, index, end)) {
            onText(textStart, pos - textStart);
            onMarker(index);
            textStart = end;
            // pos lands on the marker's closing "#", so the next search starts after it. Example:
            // "#0#1#" gives item 0, then the text "1#".
            pos = end - 1;
        }
        pos = FindInsertionPoint(raw, pos + 1, bParam, nMarkers != 0);
    }
    // The tail after the last insertion is always reported, possibly with length 0.
    onText(textStart, raw.size() - textStart);
}

}  // namespace

CReportTemplate::CReportTemplate()
    : m_pTable(nullptr), m_nDepth(0), m_nActive(0), m_nGaugeDepth(0), m_nWorkLeft(MAX_EXPANSION_WORK),
      m_bWorkExhausted(false), m_bHtmlOutput(false), m_pScanned(nullptr)
{
}

CReportTemplate::~CReportTemplate() = default;

void CReportTemplate::_ForgetTypeFile()
{
    m_pTypeFile.reset();
    m_pGaugePieces.reset();
}

void CReportTemplate::SetTable(CInfoTable* pTable)
{
    m_pTable = pTable;
}

void CReportTemplate::SetTypeFile(const std::string& strTypeFile)
{
    m_strTypeFile = strTypeFile;
}

std::string CReportTemplate::Expand(const std::string& strText, const char* pszParam)
{
    CExpansionScope scope(*this);
    // With a parameter, the text expands like a block body: "*" in tokens takes pszParam, and the
    // call counts one depth level.
    if (pszParam) {
        const std::string param(pszParam);
        SInsertions insertions;
        insertions.pParam = &param;
        return _ExpandText(strText, insertions);
    }
    return _ExpandTopLevel(strText, scope.IsOuter());
}

std::string CReportTemplate::Expand(const std::string& strText, const std::string& strParam)
{
    return Expand(strText, strParam.c_str());
}

std::string CReportTemplate::ExpandHtml(const std::string& strText)
{
    CExpansionScope scope(*this, true);
    return _ExpandTopLevel(strText, scope.IsOuter());
}

std::string CReportTemplate::_ExpandTopLevel(const std::string& strText, bool bOuter)
{
    // A top-level expansion starts counting object blocks from 0. Should one run
    // inside another (an override of EvaluateToken may start one), the outer
    // expansion's count is restored afterwards.
    const int nOuterDepth = m_nDepth;
    m_nDepth = 0;
    std::string result = _ExpandText(strText, SInsertions());
    if (!bOuter)
        m_nDepth = nOuterDepth;
    return result;
}

std::string CReportTemplate::_Output(const std::string& strValue) const
{
    return m_bHtmlOutput ? EscapeHtml(strValue) : strValue;
}

bool CReportTemplate::_Fill(const std::string& strRaw, const SInsertions& insertions, EInsertAs as, std::string& strOut)
{
    // Tokens take marker keys, which become table names; the text around them takes marker texts.
    const std::vector<std::string>* pMarkers = as == EInsertAs::Key ? insertions.pMarkerKeys : insertions.pMarkerTexts;
    const std::size_t nMarkers = pMarkers ? pMarkers->size() : 0;
    const bool bParam = insertions.pParam != nullptr;
    if (!bParam && nMarkers == 0) {
        strOut = strRaw;
        return true;
    }
    std::string escapedParam;
    const std::string* pParam = insertions.pParam;
    // Only an output-side parameter is escaped; inside a token it forms a table key and must stay
    // raw to match.
    if (bParam && as == EInsertAs::Output && m_bHtmlOutput) {
        escapedParam = EscapeHtml(*pParam);
        pParam = &escapedParam;
    }

    // The size first: nothing is built that the allowance cannot pay for.
    std::size_t size = 0;
    bool bInserted = false;
    WalkInsertions(
        strRaw, bParam, nMarkers, [&](std::size_t, std::size_t length) { size = AddSaturating(size, length); },
        [&] {
            size = AddSaturating(size, pParam->size());
            bInserted = true;
        },
        [&](std::size_t i) {
            size = AddSaturating(size, (*pMarkers)[i].size());
            bInserted = true;
        });
    // No "*" and no valid marker means nothing was inserted, so the raw text is returned without
    // any charge.
    if (!bInserted) {
        strOut = strRaw;
        return true;
    }
    // On refusal the caller drops this piece or token.
    if (!_Spend(size))
        return false;
    strOut.clear();
    strOut.reserve(size);
    WalkInsertions(
        strRaw, bParam, nMarkers, [&](std::size_t pos, std::size_t length) { strOut.append(strRaw, pos, length); },
        [&] { strOut += *pParam; }, [&](std::size_t i) { strOut += (*pMarkers)[i]; });
    return true;
}

std::string CReportTemplate::_ExpandText(const std::string& strText, const SInsertions& insertions)
{
    const bool bCountsDepth = insertions.pParam != nullptr;
    // Only expansions with a parameter count towards MAX_OBJECT_DEPTH; past the limit an instance
    // yields the empty text.
    if (bCountsDepth) {
        if (m_nDepth >= MAX_OBJECT_DEPTH)
            return std::string();
        ++m_nDepth;
    }
    // "*" is replaced in token texts only; a gauge's markers outside tokens too.
    SInsertions textInsertions;
    textInsertions.pMarkerKeys = insertions.pMarkerKeys;
    textInsertions.pMarkerTexts = insertions.pMarkerTexts;
    const bool bFillsText = insertions.pMarkerTexts && !insertions.pMarkerTexts->empty();
    const bool bFillsTokens = insertions.pParam || (insertions.pMarkerKeys && !insertions.pMarkerKeys->empty());

    std::string result;
    // The raw length is charged up front; if the allowance cannot cover it, the text yields
    // nothing, but the depth is still restored.
    if (_Spend(strText.size())) {
        result.reserve(strText.size());
        std::string piece;
        auto appendText = [&](std::size_t from, std::size_t count) {
            if (!bFillsText) {
                result.append(strText, from, count);
            } else if (_Fill(strText.substr(from, count), textInsertions, EInsertAs::Output, piece)) {
                result += piece;
            }
        };
        std::size_t pos = 0;
        for (;;) {
            const std::size_t open = strText.find("{{", pos);
            const std::size_t close = open == std::string::npos ? open : strText.find("}}", open + 2);
            // A "{{" without a closing "}}" is copied as plain text with the rest.
            if (close == std::string::npos) {
                appendText(pos, strText.size() - pos);
                break;
            }
            appendText(pos, open - pos);
            // pos moves past "}}" first, so each continue below drops only this token.
            pos = close + 2;

            const std::size_t bodyStart = open + 2;
            const std::size_t bodyLength = close - bodyStart;
            char chModifier = NO_MODIFIER;
            std::string token;
            if (bodyLength == 0) {
                chModifier = '}';  // "{{}}": the "}" of the closing pair stands where the modifier would
            } else if (IsAsciiLetter(strText[bodyStart])) {
                token.assign(strText, bodyStart, bodyLength);
            } else {
                chModifier = strText[bodyStart];
                token.assign(strText, bodyStart + 1, bodyLength - 1);
                // A NUL modifier would read as "no modifier"; like any other
                // unknown modifier it yields nothing.
                if (chModifier == NO_MODIFIER)
                    continue;
            }
            std::string filled;
            // Example: inside a block whose parameter is "C", the token "DRIVE\*" becomes the key
            // "DRIVE\C".
            if (bFillsTokens && !_Fill(token, insertions, EInsertAs::Key, filled))
                continue;
            if (!_Spend(TOKEN_WORK))
                continue;
            const std::string& tokenText = bFillsTokens ? filled : token;
            const SScannedToken scanned = {&token, &insertions, &tokenText};
            // m_pScanned lets EvaluateToken recover the unfilled token and its insertions;
            // clearing it right after the call keeps it from pointing at this frame.
            m_pScanned = &scanned;
            const std::string value = EvaluateToken(tokenText, chModifier);
            m_pScanned = nullptr;
            // A value too large for the allowance is dropped, and the allowance is then exhausted
            // for everything after it.
            if (_Spend(value.size()))
                result += value;
        }
    }
    if (bCountsDepth)
        --m_nDepth;
    return result;
}

std::string CReportTemplate::EvaluateToken(const std::string& strToken, char chModifier)
{
    // A direct call outside Expand still gets its own scope, with a fresh allowance and type file.
    CExpansionScope scope(*this);
    // The token the scan found, unless an override hands on one of its own: that
    // one is taken as written.
    const SScannedToken* pScanned = m_pScanned;
    m_pScanned = nullptr;
    // A token that differs from the filled one came from an override, so the scan's insertions are
    // not used for it.
    if (pScanned && *pScanned->pFilled != strToken)
        pScanned = nullptr;
    switch (chModifier) {
    case NO_MODIFIER: {
        const std::string* pValue = m_pTable ? m_pTable->Find(strToken) : nullptr;
        // A missing table or key gives the empty text.
        return pValue ? _Output(*pValue) : std::string();
    }
    case '@':
        return _EvaluateObjectBlock(strToken);
    case '<':
        return _EvaluateFunction(strToken, pScanned);
    default:
        return std::string();
    }
}

std::string CReportTemplate::_EvaluateObjectBlock(const std::string& strSection,
                                                  const std::vector<std::string>* pLeftOut)
{
    // Every instance would meet the depth limit and yield nothing.
    if (!m_pTable || m_nDepth >= MAX_OBJECT_DEPTH)
        return std::string();
    const std::vector<std::string>* pLines = _TypeFile().FindSection(strSection);
    if (!pLines || pLines->empty())
        return std::string();

    std::vector<std::string> fields;
    // The first line must read "Object=<name>", with the left side matched without case and
    // trailing blanks ignored; any other left side leaves the name empty.
    CUtilityLib::SplitStringByToken((*pLines)[0], "=", fields, 0, 0);
    if (fields.size() < 2)
        return std::string();
    const std::string objectName = ansi::EqualsNoCase(ansi::TrimRightBlanks(fields[0]), "Object") ? fields[1] : "";

    std::string body;
    // The remaining lines form the body, joined by CRLF, with no trailing one.
    for (std::size_t i = 1; i < pLines->size(); ++i) {
        if (i > 1)
            body += "\r\n";
        body += (*pLines)[i];
    }

    std::string result;
    std::string key = objectName + "\\";
    const std::size_t prefixLength = key.size();
    // Members are read as name\0, name\1 and so on, up to the first missing number, and each key
    // read is charged. An empty value or one in pLeftOut is skipped without ending the list.
    for (unsigned long n = 0;; ++n) {
        key.resize(prefixLength);
        key += std::to_string(n);
        const std::string* pValue = m_pTable->Find(key);
        if (!pValue || !_Spend(key.size()))
            break;
        if (pValue->empty())
            continue;
        if (pLeftOut && std::find(pLeftOut->begin(), pLeftOut->end(), *pValue) != pLeftOut->end())
            continue;
        SInsertions instance;
        instance.pParam = pValue;
        result += _ExpandText(body, instance);
    }
    return result;
}

const CProfileText& CReportTemplate::_TypeFile()
{
    // The file is loaded on first use within an expansion and shared until _ForgetTypeFile drops
    // it.
    if (!m_pTypeFile)
        m_pTypeFile.reset(new CProfileText(CUtilityLib::LoadFileData(m_strTypeFile)));
    return *m_pTypeFile;
}

bool CReportTemplate::_Spend(std::size_t nBytes)
{
    // Once the allowance is exhausted, every later charge fails, even one of zero bytes, until an
    // outer scope resets it.
    if (m_bWorkExhausted)
        return false;
    if (nBytes <= m_nWorkLeft) {
        m_nWorkLeft -= nBytes;
        return true;
    }
    // Setting the flag makes this overdraft trace appear only once per expansion.
    m_bWorkExhausted = true;
    m_nWorkLeft = 0;
    DebugTrace("CReportTemplate: expansion of %s stopped at %u MB; the rest of the page is left out",
               m_strTypeFile.c_str(), static_cast<unsigned>(MAX_EXPANSION_WORK >> 20));
    return false;
}
