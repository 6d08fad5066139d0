/*
 * Turns status-text HTML into paragraphs of styled runs, then places those runs on wrapped,
 * aligned lines. Parse scans the bytes once. ReadTag and ReadEntity consume the markup, and plain
 * text collects in a pending buffer that is flushed into a Builder before every tag or entity, so
 * blank collapsing carries across them. The Builder keeps bold as a nesting count and colours as a
 * stack, and it opens a new run whenever the style of the next character differs from the last
 * run's. Arrange takes Parse's output paragraph by paragraph: it cuts the runs into words at
 * blanks, measures them through the caller's function, wraps them, and then shifts each line for
 * its alignment.
 */
#include "oxutil/ui/SimpleHtml.h"

#include "common/text/AnsiText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace simple_html {
namespace {

// The same five blanks are used by the tag reader, colour trimming and text collapsing, so all
// three agree on what white space is.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Lowers byte by byte through unsigned char, so bytes above 0x7F are passed to tolower without a
// negative value.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct ColorName {
    const char* name;
    uint32_t rgb;
};

// The sixteen HTML 3.2 colours plus the few others people write by hand.
constexpr ColorName kColorNames[] = {
    {"black", 0x000000},     {"silver", 0xC0C0C0},   {"gray", 0x808080},     {"grey", 0x808080},
    {"white", 0xFFFFFF},     {"maroon", 0x800000},   {"red", 0xFF0000},      {"purple", 0x800080},
    {"fuchsia", 0xFF00FF},   {"magenta", 0xFF00FF},  {"green", 0x008000},    {"lime", 0x00FF00},
    {"olive", 0x808000},     {"yellow", 0xFFFF00},   {"navy", 0x000080},     {"blue", 0x0000FF},
    {"teal", 0x008080},      {"aqua", 0x00FFFF},     {"cyan", 0x00FFFF},     {"orange", 0xFFA500},
    {"brown", 0xA52A2A},     {"darkgray", 0xA9A9A9}, {"darkgrey", 0xA9A9A9}, {"lightgray", 0xD3D3D3},
    {"lightgrey", 0xD3D3D3}, {"darkblue", 0x00008B}, {"darkred", 0x8B0000},  {"darkgreen", 0x006400},
};

// Reads the digits as one hex number and fails on the first non-hex byte. Callers pass only 3 or 6
// digits, so the value fits in 24 bits. In the three-digit form each nibble is doubled by
// multiplying by 0x11. For example, "f80" reads as 0xF80, giving r=0xF→0xFF, g=0x8→0x88 and
// b=0→0x00, so the result is 0xFF8800.
bool ParseHexDigits(const std::string& digits, uint32_t& rgb)
{
    uint32_t value = 0;
    for (char c : digits) {
        const int v = ansi::HexDigitValue(c);
        if (v < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(v);
    }
    if (digits.size() == 3) {  // #rgb stands for #rrggbb
        const uint32_t r = (value >> 8) & 0xF, g = (value >> 4) & 0xF, b = value & 0xF;
        value = (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
    }
    rgb = value;
    return true;
}

// One parsed tag. A name ending at '/' lets "<br/>" read as "br".
struct Tag {
    std::string name;  // lower case, without '/'
    bool bClosing = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // names lower case

    // Returns the first attribute with that (already lower-case) name, or null. The pointer refers
    // into the tag's own vector, so it is valid only while the tag lives and is not changed.
    const std::string* Attribute(const char* attributeName) const
    {
        for (const auto& a : attributes)
            if (a.first == attributeName)
                return &a.second;
        return nullptr;
    }
};

// Reads the tag between '<' (at pos) and its '>'; false when there is no '>'.
bool ReadTag(const std::string& html, size_t pos, Tag& tag, size_t& end)
{
    // The tag ends at the first '>' after the '<'. If there is none, Parse keeps the '<' as text.
    const size_t close = html.find('>', pos + 1);
    if (close == std::string::npos)
        return false;
    end = close + 1;
    size_t i = pos + 1;
    while (i < close && IsSpace(html[i]))
        ++i;
    if (i < close && html[i] == '/') {
        tag.bClosing = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < close && !IsSpace(html[i]) && html[i] != '/')
        ++i;
    tag.name = Lower(html.substr(nameStart, i - nameStart));

    // Each pass skips blanks and stray slashes and then reads one attribute. The loop stops when
    // no name character is left, for example at a lone '='.
    while (i < close) {
        while (i < close && (IsSpace(html[i]) || html[i] == '/'))
            ++i;
        const size_t attrStart = i;
        while (i < close && !IsSpace(html[i]) && html[i] != '=' && html[i] != '/')
            ++i;
        if (i == attrStart)
            break;
        std::string name = Lower(html.substr(attrStart, i - attrStart));
        std::string value;
        while (i < close && IsSpace(html[i]))
            ++i;
        // An attribute without '=' is kept with an empty value. A quoted value runs to the
        // matching quote, and an unquoted value runs to the next blank. For example, "align =
        // 'center'" gives ("align", "center").
        if (i < close && html[i] == '=') {
            ++i;
            while (i < close && IsSpace(html[i]))
                ++i;
            if (i < close && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                const size_t valueStart = i;
                while (i < close && html[i] != quote)
                    ++i;
                value = html.substr(valueStart, i - valueStart);
                // Steps over the closing quote only if it lies before the '>'.
                if (i < close)
                    ++i;
            } else {
                const size_t valueStart = i;
                while (i < close && !IsSpace(html[i]))
                    ++i;
                value = html.substr(valueStart, i - valueStart);
            }
        }
        tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// Decodes the entity at '&' (pos); false leaves the '&' as a literal character.
bool ReadEntity(const std::string& html, size_t pos, std::string& out, size_t& end)
{
    // The name must end within ten bytes of the '&', so "&amp;" (';' four bytes on) is read, while
    // a stray '&' followed much later by some ';' stays literal text.
    const size_t semi = html.find(';', pos + 1);
    if (semi == std::string::npos || semi - pos > 10)
        return false;
    const std::string name = html.substr(pos + 1, semi - pos - 1);
    end = semi + 1;
    static const struct {
        const char* name;
        const char* text;
    } kNamed[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (const auto& e : kNamed) {
        if (name == e.name) {
            out = e.text;
            return true;
        }
    }
    // Numeric references: "&#65;" and "&#x41;" both give 'A'. "&#;" and "&#x;" have no digits and
    // fail.
    if (name.size() >= 2 && name[0] == '#') {
        unsigned long code = 0;
        const bool bHex = name[1] == 'x' || name[1] == 'X';
        const size_t first = bHex ? 2 : 1;
        if (first >= name.size())
            return false;
        for (size_t i = first; i < name.size(); ++i) {
            const int v = bHex ? ansi::HexDigitValue(name[i])
                               : (std::isdigit(static_cast<unsigned char>(name[i])) ? name[i] - '0' : -1);
            // The check runs before each new digit is added, so a long run of digits stops once
            // the value is past the Unicode range instead of growing further.
            if (v < 0 || code > 0x10FFFF)
                return false;
            code = code * (bHex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        // Only ASCII has the same byte in every ANSI code page; others would need a
        // conversion table the status texts never call for.
        if (code == 0 || code > 0x7F)
            return false;
        out = std::string(1, static_cast<char>(code));
        return true;
    }
    return false;
}

// The test is case-insensitive. "middle" counts as centre, and "justify" is laid out as left. A
// missing or unknown value gives the fallback.
Align ParseAlign(const std::string* value, Align fallback)
{
    if (!value)
        return fallback;
    const std::string v = Lower(*value);
    if (v == "center" || v == "middle")
        return Align::Center;
    if (v == "right")
        return Align::Right;
    if (v == "left" || v == "justify")
        return Align::Left;
    return fallback;
}

// Collects paragraphs as Parse feeds it. m_current is the paragraph being filled, and
// m_bPendingSpace holds one collapsed blank until a visible character follows it.
class Builder {
public:
    std::vector<Paragraph> Finish()
    {
        // Closes the last open paragraph so that text after the final tag is not lost.
        EndParagraph();
        return std::move(m_paragraphs);
    }

    void StartParagraph(Align align)
    {
        // An unclosed paragraph is ended before the new one takes its alignment, so "<p>a<p
        // align=right>b" gives two paragraphs.
        EndParagraph();
        m_current.align = align;
    }
    void EndParagraph()
    {
        // A paragraph with no runs is dropped unless a line break made it. The reset below is
        // needed because m_current has been moved from.
        if (!m_current.runs.empty())
            m_paragraphs.push_back(std::move(m_current));
        else if (m_bForcedBreak)
            m_paragraphs.push_back(m_current);  // <br><br> keeps an empty line
        m_current = Paragraph{};
        m_bForcedBreak = false;
        m_bPendingSpace = false;
    }
    // Ends the current line as a paragraph and keeps its alignment for the next one. A break on an
    // empty line marks that line as forced, so "a<br><br>b" gives three paragraphs with an empty
    // middle one.
    void LineBreak()
    {
        const Align align = m_current.align;
        const bool bEmpty = m_current.runs.empty();
        if (bEmpty)
            m_bForcedBreak = true;
        EndParagraph();
        m_current.align = align;
    }

    // Collapses each run of blanks into one pending blank. The blank is set only once the
    // paragraph has content, so leading blanks vanish. A trailing blank is never written, because
    // only a following visible character emits it. The pending blank survives flushes, so "a <b>b"
    // puts " b" in the bold run.
    void Text(const std::string& text)
    {
        for (char c : text) {
            if (IsSpace(c)) {
                m_bPendingSpace = !m_current.runs.empty();
                continue;
            }
            Run& run = CurrentRun();
            if (m_bPendingSpace) {
                run.text += ' ';
                m_bPendingSpace = false;
            }
            run.text += c;
        }
    }
    // Text decoded from an entity: a blank from &nbsp; is kept even at the start.
    void Literal(const std::string& text)
    {
        Run& run = CurrentRun();
        if (m_bPendingSpace) {
            run.text += ' ';
            m_bPendingSpace = false;
        }
        run.text += text;
    }

    // Bold is a nesting count, so "<b><b>x</b>y" keeps y bold. A closing tag without an opening
    // one is ignored.
    void Bold(bool bOn)
    {
        if (bOn)
            ++m_nBold;
        else if (m_nBold > 0)
            --m_nBold;
    }
    // Pushes one entry for every opening <font>. An unreadable or missing colour repeats the
    // enclosing one, so the matching </font> still pops the right entry.
    void PushColor(const std::string* value)
    {
        uint32_t rgb = 0;
        if (value && ParseColor(*value, rgb))
            m_colors.push_back({true, rgb});
        else
            m_colors.push_back(m_colors.empty() ? ColorState{} : m_colors.back());
    }
    void PopColor()
    {
        if (!m_colors.empty())
            m_colors.pop_back();
    }
    void ResetAlign() { m_current.align = Align::Left; }
    bool HasContent() const { return !m_current.runs.empty(); }

private:
    struct ColorState {
        bool bHas = false;
        uint32_t rgb = 0;
    };

    // Returns the last run if its bold and colour match the current style, and otherwise appends a
    // run with that style. Consecutive text of one style therefore shares a run.
    Run& CurrentRun()
    {
        const bool bBold = m_nBold > 0;
        const ColorState color = m_colors.empty() ? ColorState{} : m_colors.back();
        if (m_current.runs.empty() || m_current.runs.back().bBold != bBold ||
            m_current.runs.back().bHasColor != color.bHas || m_current.runs.back().nColor != color.rgb) {
            Run run;
            run.bBold = bBold;
            run.bHasColor = color.bHas;
            run.nColor = color.rgb;
            m_current.runs.push_back(run);
        }
        return m_current.runs.back();
    }

    std::vector<Paragraph> m_paragraphs;
    Paragraph m_current;
    int m_nBold = 0;
    std::vector<ColorState> m_colors;
    bool m_bPendingSpace = false;
    bool m_bForcedBreak = false;
};

}  // namespace

// Trims blanks, then tries three forms: '#' followed by exactly 3 or 6 hex digits, a known name in
// any case, and exactly six bare hex digits. For example, " Red " gives 0xFF0000, and "#12345"
// fails on its length.
bool ParseColor(const std::string& value, uint32_t& rgb)
{
    std::string v = value;
    while (!v.empty() && IsSpace(v.front()))
        v.erase(v.begin());
    while (!v.empty() && IsSpace(v.back()))
        v.pop_back();
    if (!v.empty() && v[0] == '#') {
        const std::string digits = v.substr(1);
        return (digits.size() == 6 || digits.size() == 3) && ParseHexDigits(digits, rgb);
    }
    const std::string name = Lower(v);
    for (const auto& c : kColorNames) {
        if (name == c.name) {
            rgb = c.rgb;
            return true;
        }
    }
    // Names are tried before bare hex, so a six-letter value that is also a colour name reads as
    // the name.
    return v.size() == 6 && ParseHexDigits(v, rgb);
}

// Walks the input byte by byte. Known tags drive the builder, and unknown tags are consumed and
// dropped. A '<' with no '>' or an '&' that is not an entity falls through to be kept as a literal
// byte.
std::vector<Paragraph> Parse(const std::string& html)
{
    Builder builder;
    size_t i = 0;
    std::string pending;  // plain text not yet handed to the builder
    // Hands buffered text over before any tag or entity, so style changes apply only to the text
    // that follows them.
    auto flush = [&] {
        builder.Text(pending);
        pending.clear();
    };
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            Tag tag;
            size_t end = 0;
            if (ReadTag(html, i, tag, end)) {
                flush();
                if (tag.name == "p" || tag.name == "div") {
                    if (tag.bClosing)
                        builder.EndParagraph();
                    else
                        builder.StartParagraph(ParseAlign(tag.Attribute("align"), Align::Left));
                } else if (tag.name == "br") {
                    builder.LineBreak();
                } else if (tag.name == "b" || tag.name == "strong") {
                    builder.Bold(!tag.bClosing);
                } else if (tag.name == "font") {
                    if (tag.bClosing)
                        builder.PopColor();
                    else
                        builder.PushColor(tag.Attribute("color"));
                }
                // Resumes after the '>' of every tag that was read, including tags that were
                // dropped.
                i = end;
                continue;
            }
        } else if (c == '&') {
            std::string decoded;
            size_t end = 0;
            if (ReadEntity(html, i, decoded, end)) {
                flush();
                builder.Literal(decoded);
                i = end;
                continue;
            }
        }
        pending += c;
        ++i;
    }
    flush();
    return builder.Finish();
}

// Lines are numbered across the whole layout: each paragraph starts on the line after the previous
// one ends, and a paragraph with no runs still uses one line.
Layout Arrange(const std::vector<Paragraph>& paragraphs, int nWidth, const MeasureFn& measure)
{
    Layout layout;
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        const Paragraph& paragraph = paragraphs[p];
        // A word is the text up to the next blank, possibly across several runs;
        // lines break only in front of a blank.
        struct Segment {
            size_t nRun;
            std::string text;
            int nWidth;
        };
        std::vector<std::vector<Segment>> words;
        std::vector<Segment>* word = nullptr;
        for (size_t r = 0; r < paragraph.runs.size(); ++r) {
            const std::string& text = paragraph.runs[r].text;
            size_t start = 0;
            // A segment ends at a blank that is not its own first byte, or at the end of the run.
            // A segment that starts with a blank opens a new word. A segment without one continues
            // the previous word, even from an earlier run. For example, runs "hello wor" and "ld
            // foo" give the words ["hello"], [" wor","ld"] and [" foo"].
            for (size_t k = 0; k <= text.size(); ++k) {
                const bool bEnd = k == text.size();
                if (!bEnd && !(text[k] == ' ' && k > start))
                    continue;
                if (k > start) {
                    if (!word || text[start] == ' ') {
                        words.emplace_back();
                        word = &words.back();
                    }
                    word->push_back({r, text.substr(start, k - start), 0});
                }
                start = k;
            }
        }

        const int firstLine = layout.nLines;
        int line = firstLine;
        int x = 0;
        std::vector<int> lineWidths(1, 0);
        size_t firstPiece = layout.pieces.size();
        // Widths come from the caller's measure in each segment's own run style, so a word that
        // mixes bold and plain text is measured in parts and summed.
        for (auto& w : words) {
            for (auto& s : w)
                s.nWidth = measure(paragraph.runs[s.nRun], s.text);
            int wordWidth = 0;
            for (const auto& s : w)
                wordWidth += s.nWidth;
            // Only a word that is not first on its line can move down, so a word wider than nWidth
            // still sits alone at x 0.
            if (x > 0 && x + wordWidth > nWidth) {
                ++line;
                x = 0;
                lineWidths.push_back(0);
                // The blank that separated the word from the previous line goes.
                if (!w.empty() && !w.front().text.empty() && w.front().text[0] == ' ') {
                    // The width is measured again without the blank. A word that was only a blank
                    // becomes empty and places no piece.
                    w.front().text.erase(0, 1);
                    w.front().nWidth = measure(paragraph.runs[w.front().nRun], w.front().text);
                }
            }
            for (const auto& s : w) {
                if (s.text.empty())
                    continue;
                Piece piece;
                piece.nParagraph = p;
                piece.nRun = s.nRun;
                piece.text = s.text;
                piece.x = x;
                piece.nLine = line;
                piece.nWidth = s.nWidth;
                layout.pieces.push_back(std::move(piece));
                x += s.nWidth;
            }
            // Holds the right edge of the current line. It is set after every word, so it ends at
            // the width of that line's last word.
            lineWidths.back() = x;
        }
        for (size_t k = firstPiece; k < layout.pieces.size(); ++k) {
            Piece& piece = layout.pieces[k];
            const int free = nWidth - lineWidths[static_cast<size_t>(piece.nLine - firstLine)];
            if (free <= 0)
                continue;
            if (paragraph.align == Align::Center)
                piece.x += free / 2;
            else if (paragraph.align == Align::Right)
                piece.x += free;
        }
        layout.nLines = line + 1;
    }
    return layout;
}

}  // namespace simple_html
