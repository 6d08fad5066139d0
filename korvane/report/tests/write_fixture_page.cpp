// write_fixture_page <program folder> <output folder>
// Expands the default templates of the program folder over a fixture table shaped
// like a real build's (drives, processors, the counters' processes, WMI classes, one
// thermal zone, private values the page must leave out) and writes info.htm to the
// output folder.
#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/report/ReportSteps.h"
#include "korvane/shell/outside/CUtilityLib.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void FillFixture(CInfoTable& t)
{
    // Fixed date and time values, not the clock, so the date keys are the same on every run.
    reportsteps::StoreDateTimeKeys(t, {2008, 3, 5, 9, 7, 2});
    // A "\\\\" in these keys is an empty instance name, the first-instance form the WMI collector
    // writes, e.g. Win32_OperatingSystem\\Caption.
    const std::vector<std::pair<const char*, const char*>> plain = {
        {"COMPUTER_NAME", "KORVANE-TEST"},
        {"LOCAL_IP", "10.0.0.5,192.168.1.20"},
        {"CPU_SPEED", "3400 MHz"},
        {"CPU_VENDER", "Example CPU (GenuineIntel)"},
        {"CPU_NUMBER", "4"},
        {"MEM_TOTAL", "17179869184"},
        {"MEM_FREE", "5726623061"},
        {"MEM_PERCENT", "67"},
        {"MEM_VTOTAL", "2147352576"},
        {"MEM_VFREE", "1900000000"},
        {"MEM_VPERCENT", "12"},
        {"VGA_INFO", "Example Display Adapter "},
        {"OS_NAME", "Windows 10 Pro"},
        {"OS_VERSION", "10.0.19045"},
        {"TOTAL_PAGE_SIZE", "2550136832"},
        {"System\\System Up Time", "274327"},
        {"System\\Processes", "143"},
        {"System\\Threads", "2011"},
        {"Memory\\% Committed Bytes In Use", "41"},
        {"Memory\\Available MBytes", "5461"},
        {"Memory\\Committed Bytes", "8364487475"},
        {"Memory\\Commit Limit", "20401094656"},
        {"TCP\\Connections Established", "37"},
        {"TCP\\Connections Active", "1204"},
        {"TCP\\Connections Passive", "310"},
        {"TCP\\Connection Failures", "12"},
        {"TCP\\Connections Reset", "88"},
        {"TCP\\Segments/sec", "145"},
        {"IP\\Datagrams Received/sec", "120"},
        {"IP\\Datagrams Sent/sec", "98"},
        {"IP\\Datagrams Received Header Errors", "0"},
        {"UDP\\Datagrams Received/sec", "14"},
        {"UDP\\Datagrams Sent/sec", "9"},
        {"UDP\\Datagrams Received Errors", "0"},
        {"Win32_OperatingSystem\\\\Caption", "Microsoft Windows 10 Pro"},
        {"Win32_OperatingSystem\\\\Version", "10.0.19045"},
        {"Win32_OperatingSystem\\\\BuildNumber", "19045"},
        {"Win32_OperatingSystem\\\\OSArchitecture", "64-bit"},
        {"Win32_OperatingSystem\\\\WindowsDirectory", "C:\\Windows"},
        {"Win32_OperatingSystem\\\\InstallDate", "20230102030405.000000+540"},
        {"Win32_OperatingSystem\\\\LastBootUpTime", "20080302045500.500000+540"},
        {"Win32_OperatingSystem\\\\TotalVirtualMemorySize", "19922944"},
        {"Win32_OperatingSystem\\\\FreeVirtualMemory", "11754455"},
        {"Win32_OperatingSystem\\\\FreePhysicalMemory", "5592405"},
        // Private values that the default page must not show.
        {"Win32_OperatingSystem\\\\RegisteredUser", "private-registered-user"},
        {"Win32_OperatingSystem\\\\Organization", "private-organization"},
        {"Win32_OperatingSystem\\\\SerialNumber", "00330-80000-00000-AA000"},
        // The thermal zone has no name: only its first-instance keys are read.
        {"MSAcpi_ThermalZoneTemperature\\0", ""},
        {"MSAcpi_ThermalZoneTemperature\\\\CurrentTemperature", "3132"},
        {"Win32_Processor\\0", "Example CPU"},
        {"Win32_Processor\\Example CPU\\Name", "Example CPU   "},
        {"Win32_Processor\\Example CPU\\Manufacturer", "GenuineIntel"},
        {"Win32_Processor\\Example CPU\\NumberOfCores", "2"},
        {"Win32_Processor\\Example CPU\\NumberOfLogicalProcessors", "4"},
        {"Win32_Processor\\Example CPU\\MaxClockSpeed", "3400"},
    };
    // Pairs are stored in the order listed.
    for (const auto& kv : plain)
        t.SetInfo(kv.first, kv.second);

    // Each row is instance name and % Processor Time; "_Total" is last.
    const char* cpus[][2] = {{"0", "12"}, {"1", "55"}, {"2", "40"}, {"3", "25"}, {"_Total", "33"}};
    for (int i = 0; i < 5; ++i) {
        // The list entry uses the loop index, so Processor\4 holds "_Total"; Processor(x) maps the
        // instance name to itself, as the WMI collector's class\instance keys do.
        t.SetInfo("Processor\\" + std::to_string(i), cpus[i][0]);
        t.SetInfo(std::string("Processor(") + cpus[i][0] + ")", cpus[i][0]);
        t.SetInfo(std::string("Processor(") + cpus[i][0] + ")\\% Processor Time", cpus[i][1]);
    }

    // A labelled drive, and one without a label whose shell name starts with a blank.
    const char* drives[][6] = {{"C:", "Local Disk (C:)", "500107862016", "320000000000", "180107862016", "63"},
                               {"E:", " (E:)", "32000000000", "1000", "31999999000", "0"}};
    for (int i = 0; i < 2; ++i) {
        const std::string p = "DRIVE\\" + std::to_string(i);
        // A drive's list entry holds its index as text, DRIVE\0 = "0", and its fields sit under
        // that index.
        t.SetInfo(p, std::to_string(i));
        const char* names[] = {"DriveID", "Name", "TotalSize", "UsedSize", "FreeSize", "UsedPercent"};
        for (int k = 0; k < 6; ++k)
            t.SetInfo(p + "\\" + names[k], drives[i][k]);
    }

    // The counters' processes, with their sum "_Total" last as the counters give it.
    const char* processes[][6] = {{"Idle", "0", "95", "8192", "4", "0"},
                                  {"svchost", "512", "3", "25165824", "18", "611"},
                                  {"svchost#1", "730", "0", "12582912", "9", "301"},
                                  {"R&D <lab>", "1024", "100", "1610612736", "40", "1200"},
                                  {"_Total", "0", "100", "1648369664", "71", "2112"}};
    // Column 0 of a process row is its name, so counter k reads column k + 1.
    const char* counters[] = {"ID Process", "% Processor Time", "Working Set", "Thread Count", "Handle Count"};
    for (int i = 0; i < 5; ++i) {
        const std::string name = processes[i][0];
        t.SetInfo("Process\\" + std::to_string(i), name);
        // Names include '#', '&', '<', '>' and a blank, and each is used as it stands in the keys.
        t.SetInfo("Process(" + name + ")", name);
        for (int k = 0; k < 5; ++k)
            t.SetInfo("Process(" + name + ")\\" + counters[k], processes[i][k + 1]);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly two arguments are accepted; anything else prints the usage and exits with 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_fixture_page <program folder> <output folder>\n");
        return 2;
    }
    const std::string program = argv[1], out = argv[2];
    CInfoTable table;
    CReportTemplate engine;
    // The engine keeps a pointer to the table, so the fixture filled afterwards is what it
    // expands; the table outlives every Expand call in main.
    engine.SetTable(&table);
    engine.SetTypeFile(program + "/form_type.cfg");
    FillFixture(table);

    std::vector<std::string> lines;
    // The title lines are read, joined, expanded and stored as TITLE before the page is expanded,
    // so the frame can use that key.
    CUtilityLib::GetPrivateProfileSectionA("MAILTITLE", lines, program + "/form_type.cfg");
    table.SetInfo("TITLE", engine.Expand(reportsteps::JoinTitleLines(lines)));
    // The frame file is expanded over the filled table and the TITLE key.
    const std::string page = engine.ExpandHtml(CUtilityLib::LoadFileData(program + "/form_frame.cfg"));
    // The exit code is 0 when info.htm is saved and 1 when saving fails.
    return CUtilityLib::SaveFileData(page, out + "/info.htm", false) ? 0 : 1;
}
