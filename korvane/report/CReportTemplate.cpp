#include "korvane/report/CReportTemplate.h"

#include "common/text/AnsiText.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "common/text/DebugTrace.h"
#include "common/text/ProfileText.h"

// Brackets every public entry. The outermost one starts a fresh expansion: a full
// work allowance and a type file read anew (once, then shared by every block and
// gauge of that expansion, so one page sees one consistent file).
class CReportTemplate::CExpansionScope {
public:
    explicit CExpansionScope(CReportTemplate& engine) : m_engine(engine), m_bOuter(engine.m_nActive == 0)
    {
        if (m_bOuter) {
            m_engine._ForgetTypeFile();
            m_engine.m_nWorkLeft = MAX_EXPANSION_WORK;
            m_engine.m_bWorkExhausted = false;
            m_engine.m_nGaugeDepth = 0;
        }
        ++m_engine.m_nActive;
    }
    ~CExpansionScope()
    {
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

std::string ReplaceStars(const std::string& text, const std::string& param)
{
    std::string out;
    out.reserve(text.size() + param.size());
    for (char ch : text) {
        if (ch == '*')
            out += param;
        else
            out += ch;
    }
    return out;
}

}  // namespace

CReportTemplate::CReportTemplate()
    : m_pTable(nullptr),
      m_nDepth(0),
      m_nActive(0),
      m_nGaugeDepth(0),
      m_nWorkLeft(MAX_EXPANSION_WORK),
      m_bWorkExhausted(false)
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
    if (pszParam) {
        const std::string param(pszParam);
        return _ExpandText(strText, &param);
    }
    // A top-level expansion starts counting object blocks from 0. Should one run
    // inside another (an override of EvaluateToken may start one), the outer
    // expansion's count is restored afterwards.
    const int nOuterDepth = m_nDepth;
    m_nDepth = 0;
    std::string result = _ExpandText(strText, nullptr);
    if (!scope.IsOuter())
        m_nDepth = nOuterDepth;
    return result;
}

std::string CReportTemplate::Expand(const std::string& strText, const std::string& strParam)
{
    return Expand(strText, strParam.c_str());
}

std::string CReportTemplate::_ExpandText(const std::string& strText, const std::string* pParam)
{
    if (pParam) {
        if (m_nDepth >= MAX_OBJECT_DEPTH)
            return std::string();
        ++m_nDepth;
    }
    std::string result;
    if (_Spend(strText.size())) {
        result.reserve(strText.size());
        std::size_t pos = 0;
        for (;;) {
            const std::size_t open = strText.find("{{", pos);
            const std::size_t close = open == std::string::npos ? open : strText.find("}}", open + 2);
            if (close == std::string::npos) {
                result.append(strText, pos, std::string::npos);
                break;
            }
            result.append(strText, pos, open - pos);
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
            if (pParam && token.find('*') != std::string::npos)
                token = ReplaceStars(token, *pParam);
            if (!_Spend(TOKEN_WORK))
                continue;
            const std::string value = EvaluateToken(token, chModifier);
            if (_Spend(value.size()))
                result += value;
        }
    }
    if (pParam)
        --m_nDepth;
    return result;
}

std::string CReportTemplate::EvaluateToken(const std::string& strToken, char chModifier)
{
    CExpansionScope scope(*this);
    switch (chModifier) {
    case NO_MODIFIER: {
        const std::string* pValue = m_pTable ? m_pTable->Find(strToken) : nullptr;
        return pValue ? *pValue : std::string();
    }
    case '@':
        return _EvaluateObjectBlock(strToken);
    case '<':
        return _EvaluateFunction(strToken);
    default:
        return std::string();
    }
}

std::string CReportTemplate::_EvaluateObjectBlock(const std::string& strSection)
{
    // Every instance would meet the depth limit and yield nothing.
    if (!m_pTable || m_nDepth >= MAX_OBJECT_DEPTH)
        return std::string();
    const std::vector<std::string>* pLines = _TypeFile().FindSection(strSection);
    if (!pLines || pLines->empty())
        return std::string();

    std::vector<std::string> fields;
    CUtilityLib::SplitStringByToken((*pLines)[0], "=", fields, 0, 0);
    if (fields.size() < 2)
        return std::string();
    const std::string objectName = ansi::EqualsNoCase(ansi::TrimRightBlanks(fields[0]), "Object") ? fields[1] : "";

    std::string body;
    for (std::size_t i = 1; i < pLines->size(); ++i) {
        if (i > 1)
            body += "\r\n";
        body += (*pLines)[i];
    }

    std::string result;
    std::string key = objectName + "\\";
    const std::size_t prefixLength = key.size();
    for (unsigned long n = 0;; ++n) {
        key.resize(prefixLength);
        key += std::to_string(n);
        const std::string* pValue = m_pTable->Find(key);
        if (!pValue || !_Spend(key.size()))
            break;
        if (!pValue->empty())
            result += _ExpandText(body, pValue);
    }
    return result;
}

const CProfileText& CReportTemplate::_TypeFile()
{
    if (!m_pTypeFile)
        m_pTypeFile.reset(new CProfileText(CUtilityLib::LoadFileData(m_strTypeFile)));
    return *m_pTypeFile;
}

bool CReportTemplate::_Spend(std::size_t nBytes)
{
    if (m_bWorkExhausted)
        return false;
    if (nBytes <= m_nWorkLeft) {
        m_nWorkLeft -= nBytes;
        return true;
    }
    m_bWorkExhausted = true;
    m_nWorkLeft = 0;
    DebugTrace("CReportTemplate: expansion of %s stopped at %u MB; the rest of the page is left out",
               m_strTypeFile.c_str(), static_cast<unsigned>(MAX_EXPANSION_WORK >> 20));
    return false;
}
