// The small HTML subset of status texts: paragraphs with alignment
// (<p align=left|center|right>), line breaks (<br>), bold (<b>, <strong>) and
// colour (<font color=name|#rrggbb>). Other tags are dropped, the common entities
// are decoded, and runs of white space shrink to one blank, as a browser shows them.
//
// Texts are byte strings in the system's ANSI code page; the double-byte
// characters of code page 949 never contain the bytes '<', '&' or white space,
// so the text is scanned byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simple_html {

enum class Align { Left, Center, Right };

struct Run {
    std::string text;
    bool bBold = false;
    bool bHasColor = false;  // false: the control's own text colour
    uint32_t nColor = 0;     // 0xRRGGBB when bHasColor
};

// One line of layout at least; long paragraphs wrap at blanks.
struct Paragraph {
    Align align = Align::Left;
    std::vector<Run> runs;
};

std::vector<Paragraph> Parse(const std::string& html);

// A colour value as HTML writes it: a name ("blue", "gray", ...), "#rrggbb",
// "#rgb" or six hex digits without '#'. False for anything else.
bool ParseColor(const std::string& value, uint32_t& rgb);

// A piece of a run placed on a line, x in the same unit as the measure.
struct Piece {
    size_t nParagraph = 0;
    size_t nRun = 0;
    std::string text;
    int x = 0;
    int nLine = 0;
    int nWidth = 0;
};

struct Layout {
    std::vector<Piece> pieces;
    int nLines = 0;
};

// Width of the text drawn in the style of the run.
using MeasureFn = std::function<int(const Run& style, const std::string& text)>;

// Places the paragraphs into lines no wider than nWidth (a word wider than the line
// stands alone on its line), aligned as each paragraph asks; a line wider than nWidth
// starts at 0.
Layout Arrange(const std::vector<Paragraph>& paragraphs, int nWidth, const MeasureFn& measure);

}  // namespace simple_html
