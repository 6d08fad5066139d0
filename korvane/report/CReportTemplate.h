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
//                           forms, TEMPERATURE; the display forms MB, GB, MB.KB,
//                           GB.KB, DURATION, WMIDATE, CELSIUS, NUMBER, TEXT,
//                           LIST, which show "-" for a value that cannot be had;
//                           EACH, an object block that leaves named instances out
//                           (see CReportTemplate_Functions.cpp, TokenFormats.h)
//   {{?...}}                any other first character: the empty text
// A token ends at the first "}}" behind its "{{"; tokens do not nest, and an
// unclosed "{{" is copied as text. All searches are byte searches: the syntax
// characters never occur as the second byte of a code page 949 character.
//
// Only the template is template text. What the engine puts into it (an object
// block's instance for "*", a gauge's item values for its markers, the values of
// tokens) is data: the token's structure (its modifier, function name and the
// gauge's items) comes from the template alone, and an inserted text is never
// searched for tokens, separators or markers again. An instance name such as
// "a,{{@PROCESSES}}.exe" is therefore shown as it is.
//
// One engine is used by one thread at a time; it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // A top-level expansion whose result is HTML: every collected text that enters
    // it (token values, gauge values, instance names in gauge items) has "&", "<",
    // ">" and '"' written as entities; the template's own text stays as written.
    // The mode belongs to the outermost expansion and holds for all of it.
    std::string ExpandHtml(const std::string& strText);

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

    // What an expansion inserts into its template: an object block's instance for
    // every "*" of a token text, or a gauge's item values for its markers #0#, #1#,
    // ... (as token text, and as output in the text outside tokens).
    struct SInsertions {
        const std::string* pParam = nullptr;
        const std::vector<std::string>* pMarkerKeys = nullptr;
        const std::vector<std::string>* pMarkerTexts = nullptr;
    };
    // How an inserted text is written: as part of a token text (a key), or as
    // output (escaped in an HTML expansion).
    enum class EInsertAs { Key, Output };
    // A token as the scan hands it to EvaluateToken: its text as the template wrote
    // it, what was inserted into it, and the filled text.
    struct SScannedToken {
        const std::string* pRaw;
        const SInsertions* pInsertions;
        const std::string* pFilled;
    };

    // Starts counting object blocks from 0 (and restores the count of an enclosing
    // expansion when this one is not the outermost).
    std::string _ExpandTopLevel(const std::string& strText, bool bOuter);
    // Expands with the insertions; only an object block's instance counts and limits
    // m_nDepth. A gauge's nested expansion has its markers and no instance.
    std::string _ExpandText(const std::string& strText, const SInsertions& insertions);
    // The section's object block; instances named in pLeftOut are skipped.
    std::string _EvaluateObjectBlock(const std::string& strSection, const std::vector<std::string>* pLeftOut = nullptr);
    std::string _EvaluateEach(const std::string& strRawArgument, const SInsertions& insertions);
    std::string _EvaluateFunction(const std::string& strToken, const SScannedToken* pScanned);
    std::string _BuildGauge(const std::string& strRawArgument, const SInsertions& insertions);
    // The raw text with the insertions written in; false (and nothing built) once
    // the work allowance cannot pay for the result.
    bool _Fill(const std::string& strRaw, const SInsertions& insertions, EInsertAs as, std::string& strOut);
    // A collected text as it enters the output.
    std::string _Output(const std::string& strValue) const;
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
    bool m_bHtmlOutput;
    // Set by the scan for the one EvaluateToken call it makes.
    const SScannedToken* m_pScanned;
};
