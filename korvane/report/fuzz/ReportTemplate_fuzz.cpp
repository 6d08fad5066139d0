// Expands arbitrary templates against an arbitrary type file and table.
// Input: <type file> \x01 <template> \x01 <table lines "key=value">; missing parts
// are empty. The engine must end in bounded time, without faults, with its depth
// counter back at zero and its output within the work limit. Escaping for HTML
// touches collected texts only: with no "&<>\"" in the table, the HTML expansion
// equals the plain one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

std::string_view NextPart(std::string_view& rest)
{
    const std::size_t cut = rest.find('\x01');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return part;
}

void FillTable(CInfoTable& table, std::string_view lines)
{
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            table.SetInfo(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        else
            table.SetInfo(std::string(line), std::string(line));
    }
}

// Whether a key or value holds a byte that the HTML expansion escapes. Keys count
// too: an object list's instance (a value) is the parameter of its block.
bool TableHoldsHtmlSpecials(const CInfoTable& table)
{
    for (const std::string& key : table.m_arrKeys)
        if (key.find_first_of("&<>\"") != std::string::npos ||
            table.GetInfo(key).find_first_of("&<>\"") != std::string::npos)
            return true;
    return false;
}

// The type file of the current input; removed when the fuzzer ends.
struct CTypeFile {
    CTypeFile() : path("/tmp/korvane_template_fuzz_" + std::to_string(::getpid()) + ".cfg") {}
    ~CTypeFile() { std::remove(path.c_str()); }
    const std::string path;
};

const std::string& TypeFilePath()
{
    static const CTypeFile typeFile;
    return typeFile.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string typeFile(NextPart(rest));
    const std::string text(NextPart(rest));

    CInfoTable table;
    FillTable(table, rest);
    CUtilityLib::SaveFileData(typeFile, TypeFilePath(), 0);

    CReportTemplate engine;
    engine.SetTable(&table);
    engine.SetTypeFile(TypeFilePath());
    const std::string page = engine.Expand(text);
    if (engine.m_nDepth != 0 || page.size() > text.size() + CReportTemplate::MAX_EXPANSION_WORK)
        std::abort();
    const std::string html = engine.ExpandHtml(text);
    if (engine.m_nDepth != 0 || html.size() > text.size() + CReportTemplate::MAX_EXPANSION_WORK)
        std::abort();
    if (!TableHoldsHtmlSpecials(table) && html != page)
        std::abort();
    // Expansions with a parameter and direct token calls share the same limits.
    engine.Expand(text, "0");
    engine.EvaluateToken(text, '@');
    engine.EvaluateToken(text, '<');
    if (engine.m_nDepth != 0)
        std::abort();
    return 0;
}
