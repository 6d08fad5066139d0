// The template expansion engine: turns template text into report text by replacing
// every token "{{...}}" with a value of the information table, an object block
// (a section of the type file repeated once per instance of an object list) or the
// result of a formatting function.
//
// Syntax, in short:
//   {{KEY}}                 the value of KEY (empty when absent)
//   {{@SECTION}}            the section of the type file whose first line is
//                           Object=<name>, its further lines expanded once per
//                           non-empty entry <name>\0, <name>\1, ... with every "*"
//                           inside their tokens replaced by the entry's value
//   {{<FUNCTION>ARGUMENT}}  GAUDGE, COMMA, SIZE, KSIZE, MSIZE, GSIZE, their ".KB"
//                           forms, TEMPERATURE (see CReportTemplate_Functions.cpp)
//   {{?...}}                any other first character: the empty text
// A token ends at the first "}}" behind its "{{"; tokens do not nest, and an
// unclosed "{{" is copied as text. All searches are byte searches: the syntax
// characters never occur as the second byte of a code page 949 character.
//
// One engine is used by one thread at a time; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "korvane/report/CInfoTable.h"

class CProfileText;

class CReportTemplate {
public:
    // Object blocks nest at most this many levels below the top-level text.
    static constexpr int MAX_OBJECT_DEPTH = 6;
    // A gauge's pieces may hold a gauge, whose pieces hold none: each level
    // multiplies the work by the twenty cells.
    static constexpr int MAX_GAUGE_DEPTH = 2;
    // Upper bound of the bytes one top-level expansion may produce and scan, each
    // evaluated token counting as TOKEN_WORK bytes. A template whose blocks multiply
    // beyond it is cut there instead of exhausting memory and time; a real report
    // page stays far below it.
    static constexpr std::size_t MAX_EXPANSION_WORK = 64u * 1024u * 1024u;
    static constexpr std::size_t TOKEN_WORK = 64;

    // The value of EvaluateToken's modifier for a token without modifier.
    static constexpr char NO_MODIFIER = '\0';

    // Units of FormatUnitSize.
    enum { UNIT_KB = 1, UNIT_MB = 2, UNIT_GB = 3 };

    CReportTemplate();
    virtual ~CReportTemplate();

    CReportTemplate(const CReportTemplate&) = delete;
    CReportTemplate& operator=(const CReportTemplate&) = delete;

    // The table the tokens read (not owned) and the path of the type file.
    void SetTable(CInfoTable* pTable);
    void SetTypeFile(const std::string& strTypeFile);

    // A top-level expansion when pszParam is null; otherwise an expansion with that
    // parameter (an object block's instance), which yields the empty text when
    // object blocks are already nested MAX_OBJECT_DEPTH deep.
    std::string Expand(const std::string& strText, const char* pszParam = nullptr);
    std::string Expand(const std::string& strText, const std::string& strParam);

    // The value of one token; chModifier is NO_MODIFIER, '@', '<' or any other byte.
    virtual std::string EvaluateToken(const std::string& strToken, char chModifier);

    // The number divided by 1024 (UNIT_KB), 1024^2 (UNIT_MB) or 1024^3 (UNIT_GB),
    // truncated, its low 32 bits written with thousands commas and the unit name
    // ("1,024 KB" when bSpaced, "1,024KB" otherwise).
    std::string FormatUnitSize(int64_t nNumber, int nUnit, bool bSpaced);

    // Full path of the type file; object blocks and gauges read their sections from it.
    std::string m_strTypeFile;
    // The table tokens read; not owned; null until SetTable.
    CInfoTable* m_pTable;
    // Nesting counter of object-block expansions.
    int m_nDepth;

private:
    class CExpansionScope;
    friend class CExpansionScope;

    // Expands with the parameter (an object block's instance) or, with null, without
    // one; only a parameter counts and limits m_nDepth. A gauge's nested expansion is
    // the one without parameter.
    std::string _ExpandText(const std::string& strText, const std::string* pParam);
    std::string _EvaluateObjectBlock(const std::string& strSection);
    std::string _EvaluateFunction(const std::string& strToken);
    std::string _BuildGauge(const std::string& strArgument);
    // The parsed type file of the running top-level expansion (read once per
    // expansion), or a fresh read when no expansion runs.
    const CProfileText& _TypeFile();
    // Takes bytes from the expansion's work allowance; false once it is used up.
    bool _Spend(std::size_t nBytes);

    // The four pieces of the GAUDGE section, read with the type file.
    struct SGaugePieces {
        std::string top, unfilled, filled, bottom;
    };
    const SGaugePieces& _GaugePieces();
    void _ForgetTypeFile();

    std::unique_ptr<CProfileText> m_pTypeFile;
    std::unique_ptr<SGaugePieces> m_pGaugePieces;
    int m_nActive;
    int m_nGaugeDepth;
    std::size_t m_nWorkLeft;
    bool m_bWorkExhausted;
};
