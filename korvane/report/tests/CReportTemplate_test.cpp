/*
 * Tests how CReportTemplate expands {{...}} tokens against the table and the type file that
 * TypeFileFixture supplies (m_engine, m_table, Set, WriteTypeFile). A token's first character
 * picks its modifier: '@' expands a type-file section once per instance of an object list, '<'
 * applies a named form such as GAUDGE, and a letter reads a key. Inside an object block, '*' in a
 * token becomes the current instance, and m_nDepth counts the nesting levels. The type file is
 * read again on every Expand call. ExpandHtml escapes only the values it takes from the table,
 * while Expand leaves all text as it is. One expansion is bounded both in nesting depth and in
 * total work.
 */
#include <gtest/gtest.h>

#include "korvane/report/tests/TypeFileFixture.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

// One table row: name labels the failure message, text is the input given to Expand, and expected
// is the exact result.
struct ExpandCase {
    const char* name;
    std::string text;
    std::string expected;
};

// The table and type file every syntax and object-block case below reads.
class TemplateTest : public TypeFileFixture {
protected:
    void SetUp() override
    {
        TypeFileFixture::SetUp();
        // "1A" and "_A" hold values so that an empty result proves '1' and '_' act as modifiers
        // rather than as key characters, and "X\\1" is empty to show that a blank list entry is
        // skipped.
        Set({{"A", "1"},
             {"1A", "not read"},
             {"_A", "not read"},
             {"A*", "starred key"},
             {"DRIVE\\0", "0"},
             {"DRIVE\\0\\Name", "C:"},
             {"DRIVE\\1", "1"},
             {"DRIVE\\1\\Name", "D:"},
             {"DRIVE\\3", "3"},  // behind the gap at 2: not part of the list
             {"DRIVE\\3\\Name", "F:"},
             {"X\\0", "a"},
             {"X\\1", ""},
             {"X\\2", "c"},
             {"V\\a", "va"},
             {"V\\c", "vc"},
             {"X \\0", "trailing"},
             {"N\\0", "n"}});
        // Each section's first line must be an Object=KEY line naming the list, and the remaining
        // lines form the body. NEST refers to itself, so only the depth limit stops it.
        WriteTypeFile("[DRIVES]\r\n"
                      "Object=DRIVE\r\n"
                      "<{{DRIVE\\*\\Name}}>*\r\n"
                      "\r\n"
                      "[XS]\r\n"
                      "Object=X\r\n"
                      "{{V\\*}};\r\n"
                      "[MULTI]\r\n"
                      "Object=X\r\n"
                      "L2 *\r\n"
                      "  L3 {{V\\*}}  \r\n"
                      "[LOWER]\r\n"
                      "object =X\r\n"
                      "{{V\\*}}\r\n"
                      "[TRAIL]\r\n"
                      "Object=X \r\n"
                      "({{X \\0}})\r\n"
                      "[OTHERKEY]\r\n"
                      "Thing=X\r\n"
                      "{{V\\*}}\r\n"
                      "[NOEQUALS]\r\n"
                      "Object\r\n"
                      "{{V\\*}}\r\n"
                      "[ONELINE]\r\n"
                      "Object=X\r\n"
                      "[EMPTY]\r\n"
                      "[NEST]\r\n"
                      "Object=N\r\n"
                      "<{{@NEST}}>\r\n");
    }
};

}  // namespace

TEST_F(TemplateTest, TopLevelSyntax)
{
    // Trace of "tokens do not nest": the body runs from the first {{ to the first }}, so it is
    // "A{{B", which names no key and gives empty text, and the trailing "}}" stays as text.
    const ExpandCase cases[] = {
        {"text without tokens", "plain\r\ntext * and } and {", "plain\r\ntext * and } and {"},
        {"present and absent keys", "x{{A}}y{{B}}z", "x1yz"},
        {"unclosed opening", "{{A", "{{A"},
        {"unclosed opening after a token", "{{A}} {{A", "1 {{A"},
        {"closing without opening", "a}}b", "a}}b"},
        {"third closing brace is text", "{{A}}}", "1}"},
        {"digit modifier", "{{1A}}", ""},
        {"underscore modifier", "{{_A}}", ""},
        {"unknown modifier", "{{#A}}{{ A}}", ""},
        {"empty body", "[{{}}]", "[]"},
        {"tokens do not nest", "{{A{{B}}}}", "}}"},
        {"star outside an object block is literal", "{{A*}}", "starred key"},
        {"double-byte text around tokens", "\xB0\xA1{{A}}\xB3\xAA",
         "\xB0\xA1"
         "1"
         "\xB3\xAA"},
    };
    for (const ExpandCase& c : cases)
        EXPECT_EQ(m_engine.Expand(c.text), c.expected) << c.name;
}

TEST_F(TemplateTest, ObjectBlocks)
{
    const ExpandCase cases[] = {
        {"star replaced in tokens only; list ends at the first gap", "{{@DRIVES}}", "<C:>*<D:>*"},
        {"empty entry skipped, later entries still used", "{{@XS}}", "va;vc;"},
        {"body lines joined with CR LF, kept whole", "{{@MULTI}}", "L2 *\r\n  L3 va  L2 *\r\n  L3 vc  "},
        {"section names ignore case", "{{@drives}}", "<C:>*<D:>*"},
        {"key Object in any case with trailing blanks", "{{@LOWER}}", "vavc"},
        {"object name keeps its trailing blank", "{{@TRAIL}}", "(trailing)"},
        {"first line is not the Object key", "{{@OTHERKEY}}", ""},
        {"first line without =", "{{@NOEQUALS}}", ""},
        {"one-line section has an empty body", "[{{@ONELINE}}]", "[]"},
        {"section without lines", "[{{@EMPTY}}]", "[]"},
        {"missing section", "[{{@NOSUCH}}]", "[]"},
        {"six nested levels and no deeper", "{{@NEST}}", "<<<<<<>>>>>>"},
    };
    for (const ExpandCase& c : cases)
        EXPECT_EQ(m_engine.Expand(c.text), c.expected) << c.name;
    // Every Expand, including the nested ones, leaves m_nDepth where it started.
    EXPECT_EQ(m_engine.m_nDepth, 0);
}

TEST_F(TemplateTest, ExpansionWithParameterReplacesStarsInTokensAndCountsDepth)
{
    // The parameter "0" turns DRIVE\*\Name into DRIVE\0\Name, which reads "C:", while the '*'
    // outside the token stays literal.
    EXPECT_EQ(m_engine.Expand("{{DRIVE\\*\\Name}} *", "0"), "C: *");
    EXPECT_EQ(m_engine.Expand("{{DRIVE\\*\\Name}} *", std::string("1")), "D: *");

    // Setting the depth by hand simulates being six levels down: one more level is refused and
    // gives empty text.
    m_engine.m_nDepth = 6;
    EXPECT_EQ(m_engine.Expand("{{A}}", "0"), "") << "a seventh level yields nothing";
    EXPECT_EQ(m_engine.m_nDepth, 6);
    m_engine.m_nDepth = 5;
    EXPECT_EQ(m_engine.Expand("{{A}}", "0"), "1");
    EXPECT_EQ(m_engine.m_nDepth, 5);
    // Calling Expand without a parameter resets the depth to 0 instead of continuing from 5.
    EXPECT_EQ(m_engine.Expand("{{A}}"), "1");
    EXPECT_EQ(m_engine.m_nDepth, 0) << "a top-level expansion starts from 0";
}

TEST_F(TemplateTest, TypeFileIsReadAgainByEveryExpansion)
{
    EXPECT_EQ(m_engine.Expand("{{@DRIVES}}"), "<C:>*<D:>*");
    // The new file, with LF-only line endings, takes effect on the very next call, so nothing is
    // cached between expansions.
    WriteTypeFile("[DRIVES]\nObject=DRIVE\n{{DRIVE\\*\\Name}},\n");
    EXPECT_EQ(m_engine.Expand("{{@DRIVES}}"), "C:,D:,");
    std::filesystem::remove(m_typeFile);
    // With the file gone, object blocks give nothing, but table keys still resolve.
    EXPECT_EQ(m_engine.Expand("[{{@DRIVES}}]{{A}}"), "[]1");
}

TEST_F(TemplateTest, WithoutTableOrTypeFileTokensAreEmpty)
{
    // A default-constructed template has no table or type file, so every kind of token yields
    // empty text and only the literals remain.
    CReportTemplate bare;
    EXPECT_EQ(bare.Expand("a{{A}}b{{@DRIVES}}c{{<KSIZE>A}}d{{<GAUDGE>A}}"), "abcd");
}

// A page is HTML: the texts the collectors found are escaped where they enter it,
// the template's own text is not, and the plain expansion (the mail title) leaves
// every text as it is.
TEST_F(TypeFileFixture, HtmlExpansionEscapesCollectedTextsOnly)
{
    Set({{"NAME", "<b>\"R&D\"</b>"},
         {"CPU", "50"},
         {"NUM", "1234567"},
         {"P\\0", "a<b>"},
         {"P\\a<b>\\V", "x&y"},
         {"P\\a<b>\\CPU", "10"}});
    // UNFILLED, FILLED and Bottom are empty, so the gauge shows only TOP, with #1# and #2# filled
    // from the items after the value key. NAME is a key and gets its escaped value, while <br> is
    // no key and is written as it stands.
    WriteTypeFile("[GAUDGE]\nTOP=<i>#1#|#2#</i>\nUNFILLED=\nFILLED=\nBottom=\n"
                  "[PS]\nObject=P\n<td>{{P\\*\\V}}</td>*{{<GAUDGE>P\\*\\CPU,*,<br>}}\n");
    const std::string shownName = "&lt;b&gt;&quot;R&amp;D&quot;&lt;/b&gt;";
    const ExpandCase cases[] = {
        {"value token, in text and attribute", "<p title=\"{{NAME}}\">{{NAME}}</p>",
         "<p title=\"" + shownName + "\">" + shownName + "</p>"},
        {"gauge: key items escaped, literal items as written", "{{<GAUDGE>CPU,NAME,<br>}}",
         "<i>" + shownName + "|<br></i>"},
        {"object block: the instance finds its keys and shows escaped", "{{@PS}}",
         "<td>x&amp;y</td>*<i>a&lt;b&gt;|<br></i>"},
        {"formatted numbers", "{{<COMMA>NUM}}", "1,234,567"},
    };
    for (const ExpandCase& c : cases) {
        EXPECT_EQ(m_engine.ExpandHtml(c.text), c.expected) << c.name;
        // The plain expansion never escapes, so "&lt;" can never appear in it.
        EXPECT_EQ(m_engine.Expand(c.text).find("&lt;"), std::string::npos) << c.name << ": plain text";
    }

    // The title is stored as plain text and escaped once, where the page shows it.
    m_table.SetInfo("TITLE", m_engine.Expand("{{NAME}} report"));
    EXPECT_EQ(m_table.GetInfo("TITLE"), "<b>\"R&D\"</b> report");
    EXPECT_EQ(m_engine.ExpandHtml("<title>{{TITLE}}</title>"), "<title>" + shownName + " report</title>");
}

namespace {

// Shows which tokens the engine hands to EvaluateToken, and how.
class CTracingTemplate : public CReportTemplate {
public:
    std::string EvaluateToken(const std::string& strToken, char chModifier) override
    {
        // NO_MODIFIER arrives for tokens whose first character is a letter. Any other first
        // character is passed on as the modifier and cut from the token.
        std::string shown = chModifier == NO_MODIFIER ? std::string("none") : std::string(1, chModifier);
        return "(" + shown + ":" + strToken + ")";
    }
};

}  // namespace

TEST(TemplateOverride, EveryTokenGoesThroughTheVirtualEvaluateToken)
{
    CTracingTemplate engine;
    // In "{{}}" the first character scanned is the '}' of the closing braces, so the modifier is
    // '}' and the token is empty. In "{{<F>a*}}" the '*' stays because there is no instance.
    EXPECT_EQ(engine.Expand("{{KEY}}{{@SEC}}{{<F>a*}}{{}}{{9}}"), "(none:KEY)(@:SEC)(<:F>a*)(}:)(9:)");
    // The parameter is substituted into the token before EvaluateToken sees it, and the '*' after
    // the token is left untouched.
    EXPECT_EQ(engine.Expand("{{K\\*\\N}}*", "7"), "(none:K\\7\\N)*");
}

namespace {

// The most memory the process has held so far, in bytes.
std::size_t PeakMemory()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters = {};
    // cb must hold the struct size before the call fills it.
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
#else
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, hence the multiplication by 1024.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
#endif
}

}  // namespace

TEST_F(TypeFileFixture, GaugeMarkersAreChargedBeforeTheyAreFilled)
{
    // Every cell repeats the colour marker a thousand times and the colour is 8 KB:
    // the gauge would be 160 MB, far beyond the limit. It is cut before it is made.
    std::string filled;
    for (int i = 0; i < 1000; ++i)
        filled += "#1#";
    WriteTypeFile("[GAUDGE]\nTOP=\nUNFILLED=\nFILLED=" + filled + "\nBottom=\n");
    Set({{"CPU", "100"}, {"COLOUR", std::string(8 * 1024, 'c')}});

    const std::size_t before = PeakMemory();
    // A gauge over the limit yields nothing, so only the brackets are left.
    EXPECT_EQ(m_engine.Expand("[{{<GAUDGE>CPU,COLOUR}}]"), "[]");
    const std::size_t grown = PeakMemory() - before;
    // Peak growth below half the limit shows the gauge was rejected from its computed cost, not
    // after it was built.
    EXPECT_LT(grown, CReportTemplate::MAX_EXPANSION_WORK / 2) << grown / (1 << 20) << " MB more memory at the peak";
}

TEST_F(TypeFileFixture, RunawayTemplatesAreCutAtTheWorkLimit)
{
    // Four blocks per body, fifty instances, six levels: far beyond any real page.
    for (int i = 0; i < 50; ++i)
        m_table.SetInfo("B\\" + std::to_string(i), "instance " + std::to_string(i));
    // Each instance body opens BOMB four times, so each level multiplies the output by 50 times 4,
    // that is 200, up to the depth limit.
    WriteTypeFile("[BOMB]\nObject=B\n{{B\\*}} {{@BOMB}}{{@BOMB}}{{@BOMB}}{{@BOMB}}\n");

    const std::string page = m_engine.Expand("head {{@BOMB}} tail");
    // Only the block is cut: the text before and after it survives, and the depth unwinds to 0.
    EXPECT_LE(page.size(), CReportTemplate::MAX_EXPANSION_WORK);
    EXPECT_EQ(page.compare(0, 5, "head "), 0);
    EXPECT_EQ(page.compare(page.size() - 5, 5, " tail"), 0);
    EXPECT_EQ(m_engine.m_nDepth, 0);

    // The limit belongs to one expansion: the next page is complete again.
    m_table.SetInfo("A", "1");
    EXPECT_EQ(m_engine.Expand("x{{A}}y"), "x1y");
}
