// The function tokens {{<FUNCTION>ARGUMENT}}: gauges, the number formats, the
// display forms and the object block that leaves instances out.
#include <algorithm>
#include <cstdio>

#include "common/text/AnsiText.h"
#include "common/text/ProfileText.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/report/TokenFormats.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

enum class Format { Comma, Size, KSize, MSize, GSize, Temperature };

struct FunctionInfo {
    const char* name;
    Format format;
    bool bKilobytes;  // the value counts kilobytes, not bytes
};

const FunctionInfo kFunctions[] = {
    {"COMMA", Format::Comma, false},
    {"SIZE", Format::Size, false},
    {"KSIZE", Format::KSize, false},
    {"MSIZE", Format::MSize, false},
    {"GSIZE", Format::GSize, false},
    {"COMMA.KB", Format::Comma, true},
    {"SIZE.KB", Format::Size, true},
    {"KSIZE.KB", Format::KSize, true},
    {"MSIZE.KB", Format::MSize, true},
    {"GSIZE.KB", Format::GSize, true},
    {"TEMPERATURE", Format::Temperature, false},
};

// Display forms: they show what a reader needs and "-" where the value cannot be
// had (an absent key included), never a bare unit.
enum class Display { MB, GB, MBFromKB, GBFromKB, Duration, WmiDate, Celsius, Number, Text, List };

struct DisplayInfo {
    const char* name;
    Display display;
};

const DisplayInfo kDisplayFunctions[] = {
    {"MB", Display::MB},
    {"GB", Display::GB},
    {"MB.KB", Display::MBFromKB},
    {"GB.KB", Display::GBFromKB},
    {"DURATION", Display::Duration},
    {"WMIDATE", Display::WmiDate},
    {"CELSIUS", Display::Celsius},
    {"NUMBER", Display::Number},
    {"TEXT", Display::Text},
    {"LIST", Display::List},
};

const int GAUGE_CELLS = 20;

std::string FormatDisplay(Display display, const std::string& value)
{
    using namespace tokenformats;
    uint64_t number = 0;
    switch (display) {
    case Display::Number:
        return Number(value);
    case Display::Text:
        return Text(value);
    case Display::List:
        return List(value);
    case Display::WmiDate:
        return WmiDateTime(value, SystemLocalOffset);
    case Display::Celsius:
        return Celsius(value);
    default:
        break;
    }
    if (!ParseUnsigned(value, number))
        return kMissing;
    switch (display) {
    case Display::MB:
        return SizeInUnit(number, 0, 20, "MB");
    case Display::GB:
        return SizeInUnit(number, 0, 30, "GB");
    case Display::MBFromKB:
        return SizeInUnit(number, 10, 20, "MB");
    case Display::GBFromKB:
        return SizeInUnit(number, 10, 30, "GB");
    case Display::Duration:
        return Duration(number);
    default:
        return kMissing;
    }
}

// Degrees Celsius from tenths of kelvin; the tenths are dropped first.
std::string FormatTemperature(const std::string& value)
{
    const int kelvin = ansi::ToInt(value) / 10;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.1f", kelvin - 273.15);
    return buffer;
}

}  // namespace

const CReportTemplate::SGaugePieces& CReportTemplate::_GaugePieces()
{
    if (!m_pGaugePieces) {
        // Missing pieces are empty.
        std::unique_ptr<SGaugePieces> pPieces(new SGaugePieces);
        const CProfileText& typeFile = _TypeFile();
        typeFile.FindValue("GAUDGE", "TOP", pPieces->top);
        typeFile.FindValue("GAUDGE", "UNFILLED", pPieces->unfilled);
        typeFile.FindValue("GAUDGE", "FILLED", pPieces->filled);
        typeFile.FindValue("GAUDGE", "Bottom", pPieces->bottom);
        m_pGaugePieces = std::move(pPieces);
    }
    return *m_pGaugePieces;
}

std::string CReportTemplate::_EvaluateFunction(const std::string& strToken, const SScannedToken* pScanned)
{
    // The function name, the argument and the gauge's items are found in the token
    // as the template wrote it; what the expansion inserts fills them afterwards.
    static const SInsertions kNothingInserted;
    const std::string& raw = pScanned ? *pScanned->pRaw : strToken;
    const SInsertions& insertions = pScanned ? *pScanned->pInsertions : kNothingInserted;

    const std::size_t gt = raw.find('>');
    if (gt == std::string::npos)
        return std::string();
    std::string name;
    if (!_Fill(raw.substr(0, gt), insertions, EInsertAs::Key, name))
        return std::string();
    const std::string rawArgument = raw.substr(gt + 1);
    if (ansi::EqualsNoCase(name, "GAUDGE"))
        return _BuildGauge(rawArgument, insertions);
    if (ansi::EqualsNoCase(name, "EACH"))
        return _EvaluateEach(rawArgument, insertions);

    std::string key;
    if (!_Fill(rawArgument, insertions, EInsertAs::Key, key))
        return std::string();
    const std::string* pValue = m_pTable ? m_pTable->Find(key) : nullptr;
    for (const DisplayInfo& function : kDisplayFunctions) {
        if (!ansi::EqualsNoCase(name, function.name))
            continue;
        if (!pValue)
            return tokenformats::kMissing;
        // Texts and lists are collected data; the other forms are written by us.
        const std::string shown = FormatDisplay(function.display, *pValue);
        const bool bCollected = function.display == Display::Text || function.display == Display::List;
        return bCollected ? _Output(shown) : shown;
    }
    if (!pValue)
        return std::string();
    for (const FunctionInfo& function : kFunctions) {
        if (!ansi::EqualsNoCase(name, function.name))
            continue;
        if (function.format == Format::Temperature)
            return FormatTemperature(*pValue);
        uint64_t number = CUtilityLib::ToDWORD64(*pValue);
        if (function.bKilobytes)
            number *= 1024u;  // unsigned: keeps the low 64 bits
        const int64_t signedNumber = static_cast<int64_t>(number);
        switch (function.format) {
        case Format::Comma:
            return CUtilityLib::ConvertCommaValue64(signedNumber);
        case Format::Size:
            return CUtilityLib::ConvertFileSize64ToString(signedNumber, 1);
        case Format::KSize:
            return FormatUnitSize(signedNumber, UNIT_KB, true);
        case Format::MSize:
            return FormatUnitSize(signedNumber, UNIT_MB, true);
        case Format::GSize:
            return FormatUnitSize(signedNumber, UNIT_GB, true);
        case Format::Temperature:
            break;
        }
    }
    return std::string();
}

// "SECTION,NAME,NAME...": the object block of SECTION without the instances of
// the given names (for example a counter object's "_Total"). Like a gauge's items,
// the names are split before anything is inserted.
std::string CReportTemplate::_EvaluateEach(const std::string& strRawArgument, const SInsertions& insertions)
{
    std::vector<std::string> rawItems;
    CUtilityLib::SplitStringByToken(strRawArgument, ",", rawItems, 0, 0);
    if (rawItems.empty())
        return std::string();
    std::vector<std::string> items(rawItems.size());
    for (std::size_t i = 0; i < rawItems.size(); ++i)
        if (!_Fill(rawItems[i], insertions, EInsertAs::Key, items[i]))
            return std::string();
    const std::vector<std::string> leftOut(items.begin() + 1, items.end());
    return _EvaluateObjectBlock(items[0], &leftOut);
}

// A twenty-cell gauge: the "TOP" piece, the empty cells, the filled cells and the
// "Bottom" piece of the GAUDGE section, expanded with the item values in place of
// the markers #<i>#. The pieces are template text; the values are data.
std::string CReportTemplate::_BuildGauge(const std::string& strRawArgument, const SInsertions& insertions)
{
    if (!m_pTable)
        return std::string();
    // Split before anything is inserted: an inserted comma adds no item.
    std::vector<std::string> rawItems;
    CUtilityLib::SplitStringByToken(strRawArgument, ",", rawItems, 0, 0);
    if (rawItems.empty())
        return std::string();

    // Each item's value as a marker inside a token text (the table's value, or the
    // item's own text) and as output.
    std::vector<std::string> keys(rawItems.size()), texts(rawItems.size());
    for (std::size_t i = 0; i < rawItems.size(); ++i) {
        std::string key;
        if (!_Fill(rawItems[i], insertions, EInsertAs::Key, key))
            return std::string();
        const std::string* pValue = m_pTable->Find(key);
        if (i == 0) {
            if (!pValue)
                return std::string();
            // Pieces that hold gauges of their own would otherwise nest without end.
            if (m_nGaugeDepth >= MAX_GAUGE_DEPTH)
                return std::string();
        }
        if (pValue) {
            if (!_Spend(pValue->size()))
                return std::string();
            keys[i] = *pValue;
            texts[i] = _Output(*pValue);
        } else {
            if (!_Fill(rawItems[i], insertions, EInsertAs::Output, texts[i]))
                return std::string();
            keys[i] = std::move(key);
        }
    }

    const SGaugePieces& pieces = _GaugePieces();
    const std::string& top = pieces.top;
    const std::string& unfilled = pieces.unfilled;
    const std::string& filled = pieces.filled;
    const std::string& bottom = pieces.bottom;

    // Filled cells are the percentage divided by five, at most twenty; the empty
    // cells make up the rest, so a slightly negative percentage draws one or two
    // extra empty cells (-7 gives 21), as stored reports show. Percentages below
    // -100 count as -100: a garbage value must not ask for millions of cells.
    const int nPercent = std::max(ansi::ToInt(keys[0]), -100);
    const int nQuotient = std::min(nPercent / 5, GAUGE_CELLS);
    const int nEmpty = GAUGE_CELLS - nQuotient;
    const int nFilled = std::max(nQuotient, 0);

    const std::size_t gaugeSize = top.size() + bottom.size() + unfilled.size() * static_cast<std::size_t>(nEmpty) +
                                  filled.size() * static_cast<std::size_t>(nFilled);
    if (!_Spend(gaugeSize))
        return std::string();
    std::string gauge;
    gauge.reserve(gaugeSize);
    gauge += top;
    for (int i = 0; i < nEmpty; ++i)
        gauge += unfilled;
    for (int i = 0; i < nFilled; ++i)
        gauge += filled;
    gauge += bottom;

    SInsertions markers;
    markers.pMarkerKeys = &keys;
    markers.pMarkerTexts = &texts;
    ++m_nGaugeDepth;
    std::string result = _ExpandText(gauge, markers);
    --m_nGaugeDepth;
    return result;
}

std::string CReportTemplate::FormatUnitSize(int64_t nNumber, int nUnit, bool bSpaced)
{
    double divisor = 1024.0;
    const char* unitName = "KB";
    if (nUnit == UNIT_MB) {
        divisor = 1048576.0;
        unitName = "MB";
    } else if (nUnit == UNIT_GB) {
        divisor = 1073741824.0;
        unitName = "GB";
    }
    // |nNumber| / 1024 always fits into 64 bits, so the conversion is defined; the
    // display keeps only the quotient's low 32 bits.
    // The number is rounded to double precision first, as on every compiler with
    // 64-bit doubles; volatile keeps x87 builds from dividing the exact 64-bit value.
    volatile double value = static_cast<double>(nNumber);
    const int64_t quotient = static_cast<int64_t>(value / divisor);
    const uint32_t shown = static_cast<uint32_t>(static_cast<uint64_t>(quotient));

    const std::string digits = std::to_string(shown);
    std::string text;
    text.reserve(digits.size() + 8);
    const std::size_t lead = (digits.size() - 1) % 3 + 1;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    if (bSpaced)
        text += ' ';
    text += unitName;
    return text;
}
