// Expands a realistic report page: about 30 KB of template with value tokens,
// function tokens, a gauge per process and nested object blocks, over a table of
// about 2,000 keys with a 300-instance process list. The baseline, measured in the
// same run, is reading the type file and copying the page bytes: the least any
// expansion has to do.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/shell/outside/CUtilityLib.h"

#ifndef _WIN32
#include <benchmark/benchmark.h>
#endif

namespace {

// The number of entries FillTable writes into each object list that the type file's blocks name.
const int PROCESSES = 300;
const int DRIVES = 6;
// CORE_LIST is invoked inside each CPU_LIST row, so with these counts the page holds 8 CPU rows
// around 8 × 4 core rows.
const int CPUS = 8;
const int CORES = 4;

// The type file in the section form the engine reads: a [MAILTITLE], the gauge pieces under
// [GAUDGE], and one block per object list. In each block, the Object= line names the list and the
// remaining lines form the row. The process row passes the instance after a comma to the gauge,
// next to the value.
std::string TypeFileText()
{
    return "[MAILTITLE]\n[{{COMPUTER_NAME}}] report {{SHORTDATE}} {{SHORTTIME}}\n\n"
           "[GAUDGE]\n"
           "TOP=<table class=\"gauge\" title=\"#1#\"><tr>\n"
           "UNFILLED=<td class=\"off\"></td>\n"
           "FILLED=<td class=\"on\"></td>\n"
           "Bottom=</tr></table> #0#%\n\n"
           "[PROCESS_LIST]\n"
           "Object=Process\n"
           "<tr><td>{{Process(*)\\ID Process}}</td><td>*</td>\n"
           "<td>{{<GAUDGE>Process(*)\\% Processor Time,*}}</td>\n"
           "<td class=\"num\">{{<KSIZE>Process(*)\\Working Set}}</td>\n"
           "<td class=\"num\">{{<COMMA>Process(*)\\Handle Count}}</td><td>{{Process(*)\\Thread Count}}</td></tr>\n\n"
           "[DRIVE_LIST]\n"
           "Object=DRIVE\n"
           "<tr><td>{{DRIVE\\*\\Name}}</td><td>{{DRIVE\\*\\Type}}</td><td>{{<SIZE>DRIVE\\*\\TotalSize}}</td>\n"
           "<td>{{<GSIZE>DRIVE\\*\\FreeSize}}</td><td>{{<GAUDGE>DRIVE\\*\\UsedPercent,used}}</td></tr>\n\n"
           "[CPU_LIST]\n"
           "Object=CPU\n"
           "<tr><th>{{CPU\\*\\Name}}</th><td><table>{{@CORE_LIST}}</table></td></tr>\n\n"
           "[CORE_LIST]\n"
           "Object=CORE\n"
           "<tr><td>{{CORE\\*\\Name}}</td><td>{{<TEMPERATURE>CORE\\*\\Temperature}}</td></tr>\n";
}

// Writes the keys that the page and the type file read: fixed system values, then each object list
// as one entry per index with its properties. Process\i holds the instance name, and that
// process's properties sit under Process(name)\. DRIVE\i, CPU\c and CORE\k hold their own index,
// with properties under that index.
void FillTable(CInfoTable& table)
{
    const char* const fixed[][2] = {
        {"TITLE", "[BENCH-PC] report"}, {"DATE", "2008/03/05"},
        {"TIME", "09:07:02"},           {"SHORTDATE", " 3/05"},
        {"SHORTTIME", "09:07"},         {"COMPUTER_NAME", "BENCH-PC"},
        {"LOCAL_IP", "10.0.0.5"},       {"CPU_SPEED", "2400 MHz"},
        {"CPU_VENDER", "GenuineIntel"}, {"CPU_NUMBER", "8"},
        {"MEM_TOTAL", "17179869184"},   {"MEM_FREE", "6442450944"},
        {"MEM_PERCENT", "62"},          {"MEM_VTOTAL", "4294967296"},
        {"MEM_VFREE", "2147483648"},    {"MEM_VPERCENT", "50"},
        {"VGA_INFO", "Standard VGA"},   {"OS_NAME", "Windows 10 Pro"},
        {"OS_VERSION", "10.0.19045"},   {"TOTAL_PAGE_SIZE", "4294967296"},
    };
    for (const auto& pair : fixed)
        table.SetInfo(pair[0], pair[1]);
    for (int i = 0; i < PROCESSES; ++i) {
        const std::string name = "process" + std::to_string(i) + ".exe";
        const std::string prefix = "Process(" + name + ")\\";
        table.SetInfo("Process\\" + std::to_string(i), name);
        table.SetInfo(prefix + "ID Process", std::to_string(1000 + i * 4));
        // (i*37) % 101 always lies in 0..100, so the gauge gets a percentage: i=3 gives 111 % 101
        // = 10.
        table.SetInfo(prefix + "% Processor Time", std::to_string((i * 37) % 101));
        // Grows with i, from 1,234,567 bytes up to 300 × 1,234,567 = 370,370,100 bytes.
        table.SetInfo(prefix + "Working Set", std::to_string((i + 1) * 1234567ULL));
        table.SetInfo(prefix + "Handle Count", std::to_string(100 + i * 13));
        table.SetInfo(prefix + "Thread Count", std::to_string(1 + i % 40));
    }
    for (int i = 0; i < DRIVES; ++i) {
        const std::string prefix = "DRIVE\\" + std::to_string(i);
        table.SetInfo(prefix, std::to_string(i));
        table.SetInfo(prefix + "\\Name", std::string(1, static_cast<char>('C' + i)) + ":");
        table.SetInfo(prefix + "\\Type", "Fixed");
        // Sizes step by 100 × 2^30 bytes per drive, with a fifth of each free; UsedPercent runs
        // from 80 down to 30 for the six drives.
        table.SetInfo(prefix + "\\TotalSize", std::to_string((i + 1) * 107374182400ULL));
        table.SetInfo(prefix + "\\FreeSize", std::to_string((i + 1) * 21474836480ULL));
        table.SetInfo(prefix + "\\UsedPercent", std::to_string(80 - i * 10));
    }
    for (int c = 0; c < CPUS; ++c) {
        table.SetInfo("CPU\\" + std::to_string(c), std::to_string(c));
        table.SetInfo("CPU\\" + std::to_string(c) + "\\Name", "CPU " + std::to_string(c));
    }
    for (int k = 0; k < CORES; ++k) {
        table.SetInfo("CORE\\" + std::to_string(k), std::to_string(k));
        table.SetInfo("CORE\\" + std::to_string(k) + "\\Name", "Core " + std::to_string(k));
        // Tenths of kelvin: 3032 is 303.2 K, which is 30.05 °C.
        table.SetInfo("CORE\\" + std::to_string(k) + "\\Temperature", std::to_string(3032 + k * 7));
    }
    // Counters of further performance objects fill the table to the usual size.
    for (int i = 0; table.GetCount() < 2000; ++i)
        table.SetInfo("TCPv4\\Counter " + std::to_string(i), std::to_string(i * 17));
}

// The page template is a token-free stylesheet, then 20 copies of a system table with plain and
// function tokens, then the three list blocks. The block index in each TCPv4 counter key makes
// every copy read a different key.
std::string PageText()
{
    std::string page = "<html><head><meta charset=\"euc-kr\"><title>{{TITLE}}</title><style>\n";
    // A stylesheet of the size real report pages carry.
    for (int i = 0; i < 240; ++i)
        page += ".c" + std::to_string(i) + " { border: 1px solid #ccc; padding: 2px 4px; color: #333; }\n";
    page += "</style></head><body>\n<h1>{{COMPUTER_NAME}} ({{LOCAL_IP}})</h1><p>{{DATE}} {{TIME}}</p>\n";
    const char* const rows[] = {"CPU_SPEED", "CPU_VENDER", "CPU_NUMBER", "VGA_INFO", "OS_NAME", "OS_VERSION"};
    for (int block = 0; block < 20; ++block) {
        page += "<table class=\"system\">\n";
        for (const char* key : rows)
            page += std::string("<tr><th>") + key + "</th><td>{{" + key + "}}</td></tr>\n";
        // MEM_TOTAL and MEM_FREE hold byte counts, as the fixed table above sets them, so the size
        // tokens have whole numbers to format.
        page += "<tr><th>Memory</th><td>{{<MSIZE>MEM_TOTAL}} / {{<SIZE>MEM_FREE}}</td>"
                "<td>{{<GAUDGE>MEM_PERCENT,memory}}</td></tr>\n"
                "<tr><th>Virtual</th><td>{{<COMMA>MEM_VTOTAL}}</td><td>{{<GAUDGE>MEM_VPERCENT,virtual}}</td></tr>\n"
                "<tr><th>Counter</th><td>{{TCPv4\\Counter " +
                std::to_string(block) +
                "}}</td></tr>\n"
                "</table>\n<p>Notes for the administrator about this section of the report.</p>\n";
    }
    page += "<table class=\"drives\">{{@DRIVE_LIST}}</table>\n";
    page += "<table class=\"cpus\">{{@CPU_LIST}}</table>\n";
    page += "<table class=\"processes\">{{@PROCESS_LIST}}</table>\n</body></html>\n";
    return page;
}

// The type file is written before SetTypeFile and the table is filled before expansion. engine
// holds the table's address, and since members are destroyed in reverse order, engine goes before
// table.
struct Setup {
    Setup()
    {
        folder = std::filesystem::temp_directory_path() / "korvane_template_bench";
        std::filesystem::create_directories(folder);
        typeFile = (folder / "form_type.cfg").string();
        CUtilityLib::SaveFileData(TypeFileText(), typeFile, 0);
        FillTable(table);
        page = PageText();
        engine.SetTable(&table);
        engine.SetTypeFile(typeFile);
    }
    // Removes the scratch folder with the type file in it when the static Setup is destroyed at
    // program exit.
    ~Setup() { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string typeFile;
    CInfoTable table;
    std::string page;
    CReportTemplate engine;
};

// A function-local static, built on first use, which is PrintSizes before any timing, so building
// the setup is never part of a measured call.
Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

std::size_t ExpandPage()
{
    // As the build expands its page: every collected text is escaped for HTML.
    return TheSetup().engine.ExpandHtml(TheSetup().page).size();
}

// The baseline: reading the type file and copying the page, with no token handling at all.
std::size_t ReadTypeFileAndCopyPage()
{
    const std::string typeFile = CUtilityLib::LoadFileData(TheSetup().typeFile);
    // A real copy is made, so the baseline pays for page-sized bytes just as an expansion
    // producing a new string does.
    std::string copy = TheSetup().page;
    return typeFile.size() + copy.size();
}

// Calls ExpandPage once, so the first expansion, with whatever it sets up, happens before any
// timing.
void PrintSizes()
{
    std::printf("page template %zu bytes, expanded %zu bytes, table %zu keys, type file %zu bytes\n",
                TheSetup().page.size(), ExpandPage(), TheSetup().table.GetCount(),
                static_cast<std::size_t>(CUtilityLib::GetFileSizeEx(TheSetup().typeFile)));
}

}  // namespace

#ifndef _WIN32

namespace {

void BM_ExpandPage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ExpandPage());
}
BENCHMARK(BM_ExpandPage)->Unit(benchmark::kMillisecond);

void BM_ReadTypeFileAndCopyPage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadTypeFileAndCopyPage());
}
BENCHMARK(BM_ReadTypeFileAndCopyPage)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of each run, to print their ratio at the end.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Only iteration runs are kept; aggregate rows such as means over repetitions are skipped.
    // Every run whose name lacks ExpandPage goes to the baseline fields, and the last run of each
    // name wins.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            // Both runs report milliseconds.
            const bool bExpand = run.benchmark_name().find("ExpandPage") != std::string::npos;
            (bExpand ? m_expandMs : m_baselineMs) = run.GetAdjustedRealTime();
            (bExpand ? m_expandCpuMs : m_baselineCpuMs) = run.GetAdjustedCPUTime();
        }
        // The console output itself still comes from the base reporter.
        ConsoleReporter::ReportRuns(runs);
    }
    double m_expandMs = 0;
    double m_baselineMs = 0;
    double m_expandCpuMs = 0;
    double m_baselineCpuMs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PrintSizes();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios are printed only when a baseline run was reported, which avoids a division by
    // zero when that benchmark was filtered out.
    if (reporter.m_baselineMs > 0 && reporter.m_baselineCpuMs > 0) {
        std::printf("page expansion %.3f ms, baseline %.4f ms, ratio %.1f (wall clock)\n", reporter.m_expandMs,
                    reporter.m_baselineMs, reporter.m_expandMs / reporter.m_baselineMs);
        std::printf("page expansion %.3f ms, baseline %.4f ms, ratio %.1f (processor time)\n", reporter.m_expandCpuMs,
                    reporter.m_baselineCpuMs, reporter.m_expandCpuMs / reporter.m_baselineCpuMs);
    }
    benchmark::Shutdown();
    return 0;
}

#else

namespace {

// Milliseconds per call, over at least half a second of calls.
template <typename Fn>
double MillisecondsPerCall(Fn&& fn)
{
    using Clock = std::chrono::steady_clock;
    fn();  // warm up
    long calls = 0;
    std::size_t sink = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration elapsed{};
    // do-while runs at least once, so calls is never zero in the division below.
    do {
        sink += fn();
        ++calls;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(500));
    // Summing the results and testing the sum keeps the calls from being optimized away as unused.
    if (sink == 0)
        std::printf("(empty results)\n");
    return std::chrono::duration<double, std::milli>(elapsed).count() / static_cast<double>(calls);
}

}  // namespace

int main()
{
    PrintSizes();
    // Both are timed in the same process one after the other, after PrintSizes has already
    // expanded the page once.
    const double expandMs = MillisecondsPerCall(ExpandPage);
    const double baselineMs = MillisecondsPerCall(ReadTypeFileAndCopyPage);
    std::printf("page expansion %.3f ms, baseline %.4f ms, ratio %.1f\n", expandMs, baselineMs, expandMs / baselineMs);
    return 0;
}

#endif
