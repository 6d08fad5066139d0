// The default report build, timed step by step: the performance-object list,
// system values, drives and paging files, every directive of the default
// form_type.cfg (counters, and WMI through Meltic.exe), the merge, and the
// expansion and writing of the page. The fixed 500 ms pause before the page is
// announced is left out of the figures. Prints the peak working set at the end.
//
// The first build also pays for starting the WMI service; the later ones show
// the steady state, and their ratio to the first is printed.
#include "common/text/CodePageText_win.h"
#include "common/win/ProgramFolder.h"
#include "korvane/report/CReportBuilder_win.h"
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kFixedPauseMs = 500.0;

double NowMs()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The progress lines mark where one step ends and the next begins.
class StepClock : public IReportBuildListener {
public:
    struct Mark {
        std::string text;
        double at;
    };
    std::vector<Mark> marks;
    double start = 0, written = 0;

    void OnBuildProgress(const std::string& text) override { marks.push_back({text, NowMs()}); }
    void OnPageWritten() override { written = NowMs(); }
};

std::string ToUtf8(const std::string& ansi)
{
    return codepage::Convert(ansi, codepage::kAnsi, codepage::kUtf8);
}

double RunOnce(CReportBuilder& builder, int round)
{
    StepClock clock;
    builder.SetListener(&clock);
    clock.start = NowMs();
    builder.BuildReport();
    builder.SetListener(nullptr);

    std::printf("build %d\n", round);
    double previous = clock.start;
    std::string step = "performance objects, date keys";
    for (const auto& mark : clock.marks) {
        std::printf("  %8.1f ms  %s\n", mark.at - previous, step.c_str());
        step = ToUtf8(mark.text);
        previous = mark.at;
    }
    const double expand = clock.written - previous - kFixedPauseMs;
    std::printf("  %8.1f ms  title, page expansion and info.htm\n", expand);
    const double total = clock.written - clock.start - kFixedPauseMs;
    std::printf("  %8.1f ms  total (without the fixed %.0f ms pause)\n", total, kFixedPauseMs);
    return total;
}

}  // namespace

int main()
{
    // The benchmark lives in <build>\bench; the program folder is <build>\dist.
    const std::string build = programfolder::FolderOf(programfolder::Path());
    const std::string program = build + "\\dist";
    const std::string temp = CUtilityLib::GetTempDirectory();

    CReportBuilder builder(program, temp, std::string());
    const int rounds = 3;
    double first = 0, later = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double total = RunOnce(builder, round);
        if (round == 1)
            first = total;
        else
            later += total;
    }
    const double steady = later / (rounds - 1);
    std::printf("steady build: %.1f ms (goal under 6500 ms: five objects with rate counters, each sampled over one "
                "second), %.2f x the first build\n",
                steady, steady / first);

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
    std::printf("peak working set: %.1f MB (goal under 32 MB)\n", memory.PeakWorkingSetSize / (1024.0 * 1024.0));
    std::printf("page: %s\\info.htm, %zu keys in the table\n", temp.c_str(), builder.GetInfoTable().m_arrKeys.size());
    return 0;
}
