// Times a complete CollectWmiClass (block, Meltic run, answer into the table)
// against the system's wmic asking for the same class and properties, in the
// same run. Prints median, mean and best time of each and their ratios.
#include "korvane/report/CInfoTable.h"
#include "korvane/report/WmiCollector.h"
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kMeltic = std::string(KORVANE_DIST_DIR_WIN_C) + "\\Meltic.exe";
constexpr int kRuns = 20;

struct Timing {
    double meanMs = 0;
    double medianMs = 0;
    double bestMs = 0;
};

// Sorting lets the median and the best be read by position. The mean sums each time divided by the
// count. E.g. times 10, 20 and 60 give mean 30, median 20 (index 3 / 2 = 1) and best 10. With 20
// times the median is index 10, the upper of the two middle values.
Timing Summarize(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    Timing timing;
    for (double t : times)
        timing.meanMs += t / times.size();
    timing.medianMs = times[times.size() / 2];
    timing.bestMs = times.front();
    return timing;
}

double TimeOnce(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs the two alternately, so a busy moment of the machine weighs on both.
std::pair<Timing, Timing> MeasurePair(const std::function<void()>& first, const std::function<void()>& second)
{
    first();  // warm the caches and the WMI service once
    second();
    std::vector<double> a, b;
    // Each round times first and then second, so both lists end with kRuns times each.
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(TimeOnce(first));
        b.push_back(TimeOnce(second));
    }
    return {Summarize(a), Summarize(b)};
}

// The properties of the first instance, in the order Meltic returned them.
std::vector<std::string> PropertiesOfFirstInstance(const CInfoTable& table, const std::string& cls)
{
    std::string first;
    // The value stored under "<cls>\0" names the instance whose properties are read.
    table.Lookup(cls + "\\0", first);
    const std::string prefix = cls + "\\" + first + "\\";
    std::vector<std::string> properties;
    // Only keys exactly one level below "<cls>\<instance>\" count, so any deeper key is skipped.
    for (const std::string& key : table.m_arrKeys)
        if (key.compare(0, prefix.size(), prefix) == 0 && key.find('\\', prefix.size()) == std::string::npos)
            properties.push_back(key.substr(prefix.size()));
    return properties;
}

void Compare(const std::string& cls)
{
    CInfoTable answer;
    CollectWmiClass(answer, "root\\cimv2", cls, kMeltic);
    // One untimed collection first learns the property list, so wmic is asked for the same columns
    // that CollectWmiClass fetches.
    const std::vector<std::string> properties = PropertiesOfFirstInstance(answer, cls);
    std::string list;
    for (const std::string& p : properties)
        list += (list.empty() ? "" : ",") + p;
    // With no properties the wmic command would have nothing to get, so the class is not timed.
    if (properties.empty()) {
        std::printf("%s: Meltic returned nothing; skipped\n", cls.c_str());
        return;
    }

    char tempDir[MAX_PATH];
    GetTempPathA(MAX_PATH, tempDir);
    const std::string wmicOutput = std::string(tempDir) + "korvane_bench_wmic.txt";
    // E.g. properties P1 and P2 give "wmic path <cls> get P1,P2".
    const std::string wmicCommand = "wmic path " + cls + " get " + list;

    const auto [meltic, wmic] = MeasurePair(
        [&cls] {
            CInfoTable table;
            CollectWmiClass(table, "root\\cimv2", cls, kMeltic);
        },
        [&] {
            unsigned long exitCode = 0;
            // The output goes to the file in wmicOutput, which is deleted once after all runs.
            CUtilityLib::CreateProcessA(wmicCommand, SW_HIDE, 1, &exitCode, wmicOutput.c_str());
        });
    DeleteFileA(wmicOutput.c_str());

    std::printf("%s (%u properties)\n", cls.c_str(), static_cast<unsigned>(properties.size()));
    std::printf("  CollectWmiClass  median %7.1f ms  mean %7.1f ms  best %7.1f ms\n", meltic.medianMs, meltic.meanMs,
                meltic.bestMs);
    std::printf("  wmic             median %7.1f ms  mean %7.1f ms  best %7.1f ms\n", wmic.medianMs, wmic.meanMs,
                wmic.bestMs);
    // Each ratio is CollectWmiClass over wmic, so a value below 1.0 means CollectWmiClass took
    // less time.
    std::printf("  ratio            median %7.2f     mean %7.2f     best %7.2f\n", meltic.medianMs / wmic.medianMs,
                meltic.meanMs / wmic.meanMs, meltic.bestMs / wmic.bestMs);
}

}  // namespace

int main()
{
    std::printf("CollectWmiClass against wmic, %d alternating runs each after one warm-up (goal: ratio <= 1.0)\n",
                kRuns);
    Compare("Win32_Process");
    Compare("Win32_OperatingSystem");
    return 0;
}
