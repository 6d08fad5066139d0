// How status texts in simple HTML become styled, aligned and wrapped lines.
#include <gtest/gtest.h>

#include "oxutil/ui/SimpleHtml.h"

using simple_html::Align;
using simple_html::Paragraph;
using simple_html::Run;

namespace {

// One run as "text|b|#rrggbb" (b or -, colour or -) for compact expectations.
std::string Describe(const Run& run)
{
    // The "-" marks a run without a colour. %06x pads to six digits, so 0x0000FF prints as
    // "#0000ff", and the 16 bytes leave room for that.
    char color[16] = "-";
    if (run.bHasColor)
        snprintf(color, sizeof(color), "#%06x", static_cast<unsigned>(run.nColor));
    return run.text + "|" + (run.bBold ? "b" : "-") + "|" + color;
}

// One string per run, in order. A test can then compare the styling of a whole paragraph at once,
// including how many runs it was split into.
std::vector<std::string> Describe(const Paragraph& paragraph)
{
    std::vector<std::string> runs;
    for (const Run& run : paragraph.runs)
        runs.push_back(Describe(run));
    return runs;
}

}  // namespace

TEST(SimpleHtml, WaitDialogTextsBecomeCentredBoldBlueLines)
{
    // The two forms the program sends, with upper- and lower-case bold tags, and
    // Korean text in code page 949 ("정보").
    for (const std::string html : {"<p align=center><B><font color=blue>\xC1\xA4\xBA\xB8 abc",
                                   "<p align=center><font color=blue><b>\xC1\xA4\xBA\xB8 abc"}) {
        const auto paragraphs = simple_html::Parse(html);
        ASSERT_EQ(paragraphs.size(), 1u) << html;
        EXPECT_EQ(paragraphs[0].align, Align::Center);
        // Both tag orders must give a single run that is bold and blue. This shows that opening
        // tags placed before any text do not split the run.
        EXPECT_EQ(Describe(paragraphs[0]), std::vector<std::string>{"\xC1\xA4\xBA\xB8 abc|b|#0000ff"});
    }
}

TEST(SimpleHtml, StylesNestAndEnd)
{
    struct Case {
        const char* html;
        std::vector<std::string> runs;
    } cases[] = {
        {"plain", {"plain|-|-"}},
        {"a<b>b</b>c", {"a|-|-", "b|b|-", "c|-|-"}},
        {"<b>x<strong>y</strong>z</b>w", {"xyz|b|-", "w|-|-"}},
        {"</b>stray close", {"stray close|-|-"}},
        {"<font color=red>r<font color=#00ff00>g</font>r</font>n",
         {"r|-|#ff0000", "g|-|#00ff00", "r|-|#ff0000", "n|-|-"}},
        {"<font color=\"Gray\">q</font>", {"q|-|#808080"}},
        {"<font color='#abc'>s</font>", {"s|-|#aabbcc"}},
        {"<font color=nonsense>keeps outer</font>", {"keeps outer|-|-"}},
        {"<font face=Arial>no colour</font>", {"no colour|-|-"}},
        {"<i>other</i> <u>tags</u> <span class=x>gone</span>", {"other tags gone|-|-"}},
    };
    // No case holds a p or br tag, so each must stay one paragraph. The run lists show that
    // closing an inner strong or font tag brings back the outer style, that a stray close tag is
    // ignored, and that an unknown colour keeps the outer one. They also show that '#abc' doubles
    // each digit and that neighbouring text in the same style merges into one run.
    for (const Case& c : cases) {
        const auto paragraphs = simple_html::Parse(c.html);
        ASSERT_EQ(paragraphs.size(), 1u) << c.html;
        EXPECT_EQ(Describe(paragraphs[0]), c.runs) << c.html;
    }
}

TEST(SimpleHtml, WhiteSpaceEntitiesAndBrokenMarkup)
{
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"  a \r\n\t b  ", "a b"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#65;&#x42;", "<tag> & \"q\" AB"},
        {"&unknown; & alone", "&unknown; & alone"},
        {"&#12345; stays", "&#12345; stays"},
        {"a < b", "a < b"},                        // no closing '>' at all: a literal
        {"1 <2> 3", "1 3"},                        // an unknown tag is dropped
        {"\xA2\xD1 (\",\")", "\xA2\xD1 (\",\")"},  // "☞" and quotes in code page 949
    };
    for (const Case& c : cases) {
        const auto paragraphs = simple_html::Parse(c.html);
        ASSERT_EQ(paragraphs.size(), 1u) << c.html;
        // Entities, collapsed blanks and dropped tags never split the text, so each case ends up
        // as exactly one run.
        ASSERT_EQ(paragraphs[0].runs.size(), 1u) << c.html;
        EXPECT_EQ(paragraphs[0].runs[0].text, c.text) << c.html;
    }
}

TEST(SimpleHtml, ParagraphsAndLineBreaks)
{
    // "</p>" ends the right-aligned paragraph, and "two" falls back to Left. Each <br> starts a
    // new paragraph with the same alignment. "CENTER" matches without regard to case. "<br><br>"
    // leaves an empty paragraph between "four" and "five".
    const auto paragraphs = simple_html::Parse("<p align=right>one</p>two<br>three<p align=CENTER>four<br><br>five");
    ASSERT_EQ(paragraphs.size(), 6u);
    const std::pair<Align, const char*> expected[] = {{Align::Right, "one"},    {Align::Left, "two"},
                                                      {Align::Left, "three"},   {Align::Center, "four"},
                                                      {Align::Center, nullptr}, {Align::Center, "five"}};
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        EXPECT_EQ(paragraphs[i].align, expected[i].first) << i;
        if (expected[i].second)
            EXPECT_EQ(paragraphs[i].runs.at(0).text, expected[i].second) << i;
        else
            EXPECT_TRUE(paragraphs[i].runs.empty()) << i;
    }
    // An empty input, or a paragraph holding only tags, gives no paragraphs at all. Yet the empty
    // paragraph between two <br> tags above is kept.
    EXPECT_TRUE(simple_html::Parse("").empty());
    EXPECT_TRUE(simple_html::Parse("<p align=center><b></b>").empty());
}

TEST(SimpleHtml, ColorValues)
{
    // Colour names ignore case, "grey" gives the same value as "gray", and the '#' is optional for
    // six digits. Surrounding blanks are trimmed. A three-digit form doubles each digit, so "#f80"
    // becomes 0xFF8800.
    const std::pair<const char*, uint32_t> good[] = {{"blue", 0x0000FF},    {"BLUE", 0x0000FF}, {"grey", 0x808080},
                                                     {"#FF8000", 0xFF8000}, {"#f80", 0xFF8800}, {"00ff00", 0x00FF00},
                                                     {" red ", 0xFF0000}};
    for (const auto& g : good) {
        // Starts at 1, which no good case expects, so a call that reports success without writing
        // rgb fails the check.
        uint32_t rgb = 1;
        EXPECT_TRUE(simple_html::ParseColor(g.first, rgb)) << g.first;
        EXPECT_EQ(rgb, g.second) << g.first;
    }
    // Five hex digits are rejected with or without '#', as are non-hex digits and a word that only
    // begins with a colour name.
    for (const char* bad : {"", "#", "#12345", "#gg0000", "bluish", "12345"}) {
        uint32_t rgb = 0;
        EXPECT_FALSE(simple_html::ParseColor(bad, rgb)) << bad;
    }
}

namespace {

// Every byte is 10 units wide, bold ones 12.
int Measure(const Run& run, const std::string& text)
{
    // Fixed widths make the positions easy to predict. "abc" is 30 wide, so in 100 it centres at
    // (100 - 30) / 2 = 35 and right-aligns at 70.
    return static_cast<int>(text.size()) * (run.bBold ? 12 : 10);
}

// Writes each placed piece as line@x:text; so that a whole layout compares as one string.
std::string Lines(const simple_html::Layout& layout, const std::vector<Paragraph>& paragraphs)
{
    std::string out;
    for (const auto& piece : layout.pieces)
        out += std::to_string(piece.nLine) + "@" + std::to_string(piece.x) + ":" + piece.text + ";";
    return out;
}

}  // namespace

TEST(SimpleHtml, ArrangeAlignsAndWraps)
{
    struct Case {
        const char* html;
        int width;
        const char* expected;
        int lines;
    } cases[] = {
        {"abc", 100, "0@0:abc;", 1},
        {"<p align=center>abc", 100, "0@35:abc;", 1},
        {"<p align=right>abc", 100, "0@70:abc;", 1},
        // Wraps at the blank, which does not start the next line.
        {"aaaa bbbb cc", 90, "0@0:aaaa;0@40: bbbb;1@0:cc;", 2},
        {"<p align=center>aaaa bbbb cc", 90, "0@0:aaaa;0@40: bbbb;1@35:cc;", 2},
        // A word in two styles does not break between them.
        {"aaaaaa bb<b>cc</b>", 100, "0@0:aaaaaa;1@0:bb;1@20:cc;", 2},
        // A word wider than the line stands alone and starts at the left edge.
        {"<p align=center>xxxxxxxxxxxxxxx", 100, "0@0:xxxxxxxxxxxxxxx;", 1},
        {"one<br><br>two", 100, "0@0:one;2@0:two;", 3},
    };
    for (const Case& c : cases) {
        const auto paragraphs = simple_html::Parse(c.html);
        // Arrange measures text only through the callback, so the test's fixed widths decide where
        // lines break.
        const auto layout = simple_html::Arrange(paragraphs, c.width, Measure);
        EXPECT_EQ(Lines(layout, paragraphs), c.expected) << c.html;
        // nLines counts empty lines too: "one<br><br>two" uses three lines but has only two
        // pieces.
        EXPECT_EQ(layout.nLines, c.lines) << c.html;
    }
}
