#include <gtest/gtest.h>

#include "korvane/report/tests/TypeFileFixture.h"

namespace {

struct FunctionCase {
    std::string token;  // written as in a template
    std::string value;  // of the key V
    std::string expected;
};

std::string Pow2(int n)
{
    return std::to_string(1ULL << n);
}

class FunctionTest : public TypeFileFixture {};

// A gauge made of visible pieces: "[", "." per empty cell, "o" per filled cell, "]".
class GaugeTest : public TypeFileFixture {
protected:
    void WriteGauge(const std::string& filled = "o", const std::string& bottom = "]")
    {
        WriteTypeFile("[GAUDGE]\nTOP=[\nUNFILLED=.\nFILLED=" + filled + "\nBottom=" + bottom + "\n");
    }
    static std::string Cells(int nEmpty, int nFilled)
    {
        return "[" + std::string(static_cast<std::size_t>(nEmpty), '.') +
               std::string(static_cast<std::size_t>(nFilled), 'o') + "]";
    }
};

}  // namespace

TEST_F(FunctionTest, ValueFormats)
{
    const FunctionCase cases[] = {
        {"{{<KSIZE>V}}", Pow2(20), "1,024 KB"},
        {"{{<KSIZE>V}}", "1023", "0 KB"},
        {"{{<MSIZE>V}}", Pow2(33), "8,192 MB"},
        {"{{<GSIZE>V}}", Pow2(29), "0 GB"},
        {"{{<GSIZE>V}}", Pow2(40), "1,024 GB"},
        // The quotient keeps only its low 32 bits.
        {"{{<KSIZE>V}}", Pow2(42), "0 KB"},
        {"{{<KSIZE>V}}", std::to_string((1ULL << 42) + 5 * 1024), "5 KB"},
        {"{{<KSIZE.KB>V}}", "1000", "1,000 KB"},
        {"{{<MSIZE.KB>V}}", "1048576", "1,024 MB"},
        {"{{<GSIZE.KB>V}}", Pow2(31), "2,048 GB"},
        {"{{<COMMA>V}}", "1234567", "1,234,567"},
        {"{{<COMMA>V}}", "999", "999"},
        {"{{<COMMA.KB>V}}", "1000", "1,024,000"},
        {"{{<SIZE>V}}", "1536", "1.50 KB"},
        {"{{<SIZE>V}}", "512", "512 bytes"},
        {"{{<SIZE.KB>V}}", "2048", "2.00 MB"},
        // Function names ignore case.
        {"{{<ksize>V}}", Pow2(20), "1,024 KB"},
        {"{{<Comma.Kb>V}}", "1", "1,024"},
        // Values that are not numbers read as far as their digits go.
        {"{{<COMMA>V}}", "  42 units", "42"},
        {"{{<COMMA>V}}", "n/a", "0"},
        {"{{<COMMA>V}}", "-5", "0"},
        {"{{<TEMPERATURE>V}}", "3032", "29.9"},
        {"{{<TEMPERATURE>V}}", "0", "-273.1"},
        {"{{<TEMPERATURE>V}}", "9", "-273.1"},
        {"{{<TEMPERATURE>V}}", "10", "-272.1"},
        {"{{<TEMPERATURE>V}}", " 2741x", "0.9"},
        // Unknown function, no ">", absent key.
        {"{{<KILO>V}}", "1", ""},
        {"{{<KSIZE V}}", "1", ""},
        {"{{<KSIZE>NOKEY}}", "1", ""},
        {"{{<>V}}", "1", ""},
    };
    for (const FunctionCase& c : cases) {
        m_table.SetInfo("V", c.value);
        EXPECT_EQ(m_engine.Expand(c.token), c.expected) << c.token << " of " << c.value;
    }
}

TEST_F(FunctionTest, ArgumentIsEverythingBehindTheFirstGreaterThan)
{
    Set({{"a>b", "2048"}});
    EXPECT_EQ(m_engine.Expand("{{<KSIZE>a>b}}"), "2 KB");
}

TEST(FormatUnitSize, DividesTruncatesAndGroups)
{
    struct Case {
        int64_t number;
        int unit;
        bool spaced;
        const char* expected;
    } const cases[] = {
        {0, CReportTemplate::UNIT_KB, true, "0 KB"},
        {1023, CReportTemplate::UNIT_KB, true, "0 KB"},
        {1024 * 999, CReportTemplate::UNIT_KB, true, "999 KB"},
        {1024 * 1000, CReportTemplate::UNIT_KB, false, "1,000KB"},
        {1024LL * 1234567, CReportTemplate::UNIT_KB, true, "1,234,567 KB"},
        {3LL << 20, CReportTemplate::UNIT_MB, true, "3 MB"},
        {(5LL << 30) + (1LL << 29), CReportTemplate::UNIT_GB, true, "5 GB"},
        {INT64_MAX, CReportTemplate::UNIT_KB, true, "0 KB"},
        // Negative numbers show the low 32 bits of the negative quotient.
        {-2048, CReportTemplate::UNIT_KB, true, "4,294,967,294 KB"},
    };
    CReportTemplate engine;
    for (const Case& c : cases)
        EXPECT_EQ(engine.FormatUnitSize(c.number, c.unit, c.spaced), c.expected) << c.number;
}

TEST_F(GaugeTest, CellsFollowThePercentage)
{
    WriteGauge();
    const struct {
        const char* percent;
        int nEmpty;
        int nFilled;
    } cases[] = {
        {"37", 13, 7},
        {"4", 20, 0},
        {"5", 19, 1},
        {"100", 0, 20},
        {"250", 0, 20},
        {"0", 20, 0},
        {"abc", 20, 0},
        {"99.9", 1, 19},
        // Negative percentages add empty cells; below -100 they count as -100.
        {"-7", 21, 0},
        {"-100", 40, 0},
        {"-2147483648", 40, 0},
    };
    for (const auto& c : cases) {
        m_table.SetInfo("CPU", c.percent);
        EXPECT_EQ(m_engine.Expand("{{<GAUDGE>CPU}}"), Cells(c.nEmpty, c.nFilled)) << c.percent;
    }
}

TEST_F(GaugeTest, MarkersTakeKeyValuesOrLiteralItems)
{
    WriteGauge("o", "]#0#|#1#|#2#|#3#");
    Set({{"CPU", "37"}, {"NAME", "svchost"}});
    EXPECT_EQ(m_engine.Expand("{{<GAUDGE>CPU,red,NAME}}"), Cells(13, 7) + "37|red|svchost|#3#");
    EXPECT_EQ(m_engine.Expand("{{<gaudge>CPU}}"), Cells(13, 7) + "37|#1#|#2#|#3#");
    // A value is data: a marker it brings in stays text.
    EXPECT_EQ(m_engine.Expand("{{<GAUDGE>CPU,#2#,x}}"), Cells(13, 7) + "37|#2#|x|#3#");
}

TEST_F(GaugeTest, WithoutAnExistingFirstItemThereIsNoGauge)
{
    WriteGauge();
    Set({{"CPU", "50"}, {"", "50"}});
    EXPECT_EQ(m_engine.Expand("<{{<GAUDGE>NOKEY,CPU}}>"), "<>");
    EXPECT_EQ(m_engine.Expand("<{{<GAUDGE>}}>"), "<>");
}

TEST_F(GaugeTest, PiecesAreExpandedAgainTheirValuesAreNot)
{
    WriteTypeFile("[GAUDGE]\nTOP=<#1#>\nUNFILLED=\nFILLED={{UNIT}}\nBottom=\n");
    Set({{"CPU", "15"}, {"UNIT", "#"}, {"NAME", "{{UNIT}}{{UNIT}}"}});
    EXPECT_EQ(m_engine.Expand("{{<GAUDGE>CPU,NAME}}"), "<{{UNIT}}{{UNIT}}>###");
}

// An instance name or a value is data wherever it is put: it never splits a
// gauge's argument, starts a token or fills a marker, whatever it holds.
TEST_F(GaugeTest, InsertedValuesAreNeverTemplateText)
{
    WriteTypeFile("[GAUDGE]\nTOP=[\nUNFILLED=.\nFILLED=o\nBottom=]#1#|#2#\n"
                  "[PROCS]\nObject=P\n{{<GAUDGE>P\\*\\CPU,*,V}};\n");
    const char* const names[] = {
        "99.exe,{{@PROCS}}x.exe",
        "a,b.exe",
        ",",
        "{{",
        "}}",
        "x}}y{{V}}z",
        "{{V}}",
        "#2#",
        "#1##2#",
        "*",
        "a*b",
        "@PROCS",
        "{{@PROCS}}",
        "%s%n%d",
        "<GAUDGE>V",
        "{{<GAUDGE>P\\99.exe\\CPU}}",
    };
    for (const char* name : names) {
        m_table.ClearInfo();
        // A neighbour whose name is a prefix of the hostile one, as "99.exe" is.
        Set({{"P\\0", "99.exe"},
             {"P\\99.exe\\CPU", "100"},
             {"P\\1", name},
             {std::string("P\\") + name + "\\CPU", "50"},
             {"V", "{{W}}#1#"},
             {"W", "expanded"}});
        const std::string expected = Cells(0, 20) + "99.exe|{{W}}#1#;" + Cells(10, 10) + name + "|{{W}}#1#;";
        EXPECT_EQ(m_engine.Expand("{{@PROCS}}"), expected) << name;
    }
}

// Markers inside the pieces' tokens are filled with their values as part of the
// token text: the value neither ends the token nor adds items to a gauge.
TEST_F(GaugeTest, MarkersInsideThePiecesTokensAreFilledAsData)
{
    WriteTypeFile("[GAUDGE]\nTOP=\nUNFILLED=\nFILLED=\nBottom=({{N\\#1#}}|{{<COMMA>N\\#1#}})\n"
                  "[PROCS]\nObject=P\n{{<GAUDGE>P\\*\\CPU,*}};\n");
    Set({{"P\\0", "a,b}}c"}, {"P\\a,b}}c\\CPU", "0"}, {"N\\a,b}}c", "1234"}});
    EXPECT_EQ(m_engine.Expand("{{@PROCS}}"), "(1234|1,234);");
}

TEST_F(GaugeTest, GaugeInsideAnObjectBlockUsesTheInstance)
{
    WriteTypeFile("[GAUDGE]\nTOP=[\nUNFILLED=.\nFILLED=o\nBottom=]#1#\n"
                  "[PROCS]\nObject=P\n{{<GAUDGE>P\\*\\CPU,*}};\n");
    Set({{"P\\0", "a.exe"}, {"P\\a.exe\\CPU", "10"}, {"P\\1", "b.exe"}, {"P\\b.exe\\CPU", "100"}});
    EXPECT_EQ(m_engine.Expand("{{@PROCS}}"), Cells(18, 2) + "a.exe;" + Cells(0, 20) + "b.exe;");
}

TEST_F(GaugeTest, GaugeWhosePiecesHoldGaugesEnds)
{
    WriteTypeFile("[GAUDGE]\nTOP=({{<GAUDGE>CPU}}\nUNFILLED=.\nFILLED={{<GAUDGE>CPU}}\nBottom=)\n");
    Set({{"CPU", "50"}});
    const std::string gauge = m_engine.Expand("{{<GAUDGE>CPU}}");
    EXPECT_FALSE(gauge.empty());
    EXPECT_LE(gauge.size(), CReportTemplate::MAX_EXPANSION_WORK);
    EXPECT_EQ(gauge.front(), '(');
}

TEST_F(GaugeTest, MissingPiecesAreEmpty)
{
    WriteTypeFile("[OTHER]\nTOP=x\n");
    Set({{"CPU", "50"}});
    EXPECT_EQ(m_engine.Expand("<{{<GAUDGE>CPU,a}}>"), "<>");
}
