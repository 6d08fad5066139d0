// The default page over a table that the collectors fill, with process names,
// counter instance names, WMI values and a volume label that hold template syntax
// or HTML. Each shows as the text it is, in its own row with its own gauge, and
// changes nothing else on the page.
#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/report/ReportSteps.h"
#include "korvane/report/WmiCollector.h"
#include "korvane/report/tests/CollectorFakes.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "meltic/exchange/ExchangeBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifdef _WIN32
const std::string kProgramFolder = std::string(KORVANE_DIST_DIR_WIN_C) + "\\";
#else
const std::string kProgramFolder = std::string(KORVANE_DIST_DIR) + "/";
#endif

// Stands where a hostile text stands in the page that the others are compared with.
const std::string kBenign = "benign-text-0123456789";

struct Process {
    std::string name;  // the image name; also the WMI instance and the counter instance
    std::string id;
    long cpu;
};

// Meltic's answer for a class: one record per property of every instance.
void StoreWmiClass(
    CInfoTable& table, const std::string& cls,
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& instances)
{
    std::vector<unsigned char> block(64 * exchange::kRecordSize);
    exchange::WriteRequest(block.data(), block.size(), "root\\cimv2", cls);
    exchange::CExchangeBlockWriter writer(block.data(), block.size());
    for (const auto& instance : instances)
        for (const auto& property : instance.second)
            ASSERT_TRUE(writer.AppendRecord(instance.first, property.first, property.second));
    writer.Finish();
    StoreWmiRecords(table, cls, block.data(), block.size());
}

// A build's table with `text` as a process name, a processor instance, three WMI
// values (the operating system's caption, registered user and organisation) and
// the label of drive C:, collected as the build collects them.
void Collect(CInfoTable& table, const std::string& text)
{
    reportsteps::StoreDateTimeKeys(table, {2008, 3, 5, 9, 7, 2});
    for (const char* key :
         {"COMPUTER_NAME", "LOCAL_IP", "CPU_SPEED", "CPU_VENDER", "CPU_NUMBER", "VGA_INFO", "OS_NAME", "OS_VERSION"})
        table.SetInfo(key, "x");
    reportsteps::MemoryFigures memory;
    memory.totalPhys = 1ull << 34;
    memory.availPhys = 1ull << 33;
    memory.totalVirtual = 1ull << 31;
    memory.availVirtual = 1ull << 30;
    const reportsteps::MemoryTexts texts = reportsteps::FormatMemory(memory);
    table.SetInfo("MEM_TOTAL", texts.total);
    table.SetInfo("MEM_FREE", texts.free);
    table.SetInfo("MEM_PERCENT", texts.percent);
    table.SetInfo("MEM_VTOTAL", texts.vtotal);
    table.SetInfo("MEM_VFREE", texts.vfree);
    table.SetInfo("MEM_VPERCENT", texts.vpercent);

    FakeDriveProbe drives;
    drives.drives = {{'C', {reportsteps::kDriveFixed, true, 1000000000, 400000000, text.c_str()}},
                     {'D', {reportsteps::kDriveFixed, true, 2000000000, 1000000000, "Data (D:)"}}};
    reportsteps::CollectDrives(table, drives);
    table.SetInfo("TOTAL_PAGE_SIZE", "1073741824");

    // "99.exe" lets a name that begins with "99.exe," find a key of its own.
    const std::vector<Process> processes = {
        {"System Idle Process", "0", 90}, {"99.exe", "99", 100}, {text, "4242", 50}, {"svchost.exe", "512", 3}};
    ScriptedCounters counters;
    ScriptedCounters::Object& processObject = counters.objects["Process"];
    processObject.counters = {"ID Process", "% Processor Time"};
    for (const Process& p : processes) {
        processObject.instances.push_back(p.name);
        counters.valuesByPath["\\Process(" + p.name + ")\\ID Process"] = std::stol(p.id);
        counters.valuesByPath["\\Process(" + p.name + ")\\% Processor Time"] = p.cpu;
    }
    counters.objects["Processor"] = {{"% Processor Time"}, {"0", text, "_Total"}};
    counters.valuesByPath["\\Processor(0)\\% Processor Time"] = 20;
    counters.valuesByPath["\\Processor(" + text + ")\\% Processor Time"] = 60;
    counters.valuesByPath["\\Processor(_Total)\\% Processor Time"] = 40;
    counters.objects["Memory"] = {{"% Committed Bytes In Use", "Available MBytes"}, {}};
    counters.valuesByPath["\\Memory\\% Committed Bytes In Use"] = 35;
    std::vector<std::string> listed;
    counters.EnumObjects(nullptr, listed);
    for (const char* object : {"Process", "Processor", "Memory"})
        reportsteps::CollectPerfObject(table, object, listed, counters);

    StoreWmiClass(table, "Win32_OperatingSystem",
                  {{"Microsoft Windows", {{"Caption", text}, {"RegisteredUser", text}, {"Organization", text}}}});
    StoreWmiClass(table, "Win32_Processor", {{"CPU0", {{"Name", "Example CPU"}, {"NumberOfCores", "2"}}}});
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> wmiProcesses;
    for (const Process& p : processes)
        wmiProcesses.push_back({p.name,
                                {{"Name", p.name},
                                 {"Handle", p.id},
                                 {"ProcessId", p.id},
                                 {"WorkingSetSize", "1048576"},
                                 {"ThreadCount", "3"},
                                 {"HandleCount", "40"}}});
    StoreWmiClass(table, "Win32_Process", wmiProcesses);
    reportsteps::MergeProcessCpu(table, counters);
}

// The default page for a build's table, as the build expands it.
std::string DefaultPage(const std::string& text)
{
    CInfoTable table;
    Collect(table, text);
    CReportTemplate engine;
    engine.SetTable(&table);
    engine.SetTypeFile(kProgramFolder + "form_type.cfg");
    std::vector<std::string> titleLines;
    CUtilityLib::GetPrivateProfileSectionA("MAILTITLE", titleLines, kProgramFolder + "form_type.cfg");
    table.SetInfo("TITLE", engine.Expand(reportsteps::JoinTitleLines(titleLines)));
    return engine.ExpandHtml(CUtilityLib::LoadFileData(kProgramFolder + "form_frame.cfg"));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(HostileValues, ShowAsTextInTheirOwnRowsAndChangeNothingElse)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"99.exe,{{@PROCESSES}}x.exe", "99.exe,{{@PROCESSES}}x.exe"},
        {"a,b.exe", "a,b.exe"},
        {"{{.exe", "{{.exe"},
        {"}}.exe", "}}.exe"},
        {"x}}y{{COMPUTER_NAME}}z.exe", "x}}y{{COMPUTER_NAME}}z.exe"},
        {"{{@DRIVES}}", "{{@DRIVES}}"},
        {"@PROCESSES", "@PROCESSES"},
        {"*.exe", "*.exe"},
        {"100%%s%n%d.exe", "100%%s%n%d.exe"},
        {"#0##1#.exe", "#0##1#.exe"},
        {"{{<GAUDGE>MEM_PERCENT,red}}.exe", "{{&lt;GAUDGE&gt;MEM_PERCENT,red}}.exe"},
        {"{{<EACH>PROCESSES}}", "{{&lt;EACH&gt;PROCESSES}}"},
        {"_Total,x", "_Total,x"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"R&D \"lab\" 'x'.exe", "R&amp;D &quot;lab&quot; 'x'.exe"},
        {"&lt;", "&amp;lt;"},
    };
    const std::string benignPage = DefaultPage(kBenign);
    // The benign text is shown five times: process row, processor row, the caption
    // in the title line and in the system rows, drive name. The registered user and
    // the organisation are private and not shown.
    ASSERT_EQ(ReplaceAll(benignPage, kBenign, "").size(), benignPage.size() - 5 * kBenign.size());
    for (const auto& c : cases)
        EXPECT_EQ(DefaultPage(c.text), ReplaceAll(benignPage, kBenign, c.shown)) << c.text;
}
