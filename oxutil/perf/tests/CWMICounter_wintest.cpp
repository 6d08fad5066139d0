// The performance counters as the report reads them: enumerate, register by path,
// query once, read. Under Wine these are the built-in objects.
#include "korvane/shell/outside/CWMICounter.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/win/UniqueAny.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps one processor busy for a while, so its process shows a usage.
DWORD WINAPI Spin(void* param)
{
    const DWORD until = GetTickCount() + *static_cast<DWORD*>(param);
    volatile unsigned long sink = 0;
    while (GetTickCount() < until)
        sink = sink + 1;
    return 0;
}

uint64_t ProcessCpu100ns()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto value = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return value(kernel) + value(user);
}

uint64_t Wall100ns()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t f = uint64_t(frequency.QuadPart), c = uint64_t(counter.QuadPart);
    return (c / f) * 10000000ull + (c % f) * 10000000ull / f;
}

}  // namespace

TEST(CWMICounter, ListsTheObjectsTheReportUses)
{
    CWMICounter counter;
    std::vector<std::string> objects;
    ASSERT_EQ(counter.EnumObjects(nullptr, objects), 1);
    for (const char* name : {"Process", "Processor", "Memory", "System", "TCPv4", "IPv4", "UDPv4"})
        EXPECT_TRUE(Contains(objects, name)) << name;

    std::vector<std::string> again;
    CWMICounter().EnumObjects(nullptr, again);
    EXPECT_EQ(objects, again);  // stable order
}

TEST(CWMICounter, ObjectsWithAndWithoutInstances)
{
    CWMICounter counter;
    std::vector<std::string> counters, instances;
    ASSERT_EQ(counter.EnumObjectItems(nullptr, "TCPv4", counters, instances), 1);
    EXPECT_TRUE(Contains(counters, "Connections Established"));
    EXPECT_TRUE(instances.empty());

    counters.clear();
    ASSERT_EQ(counter.EnumObjectItems(nullptr, "Process", counters, instances), 1);
    EXPECT_TRUE(Contains(counters, "ID Process"));
    EXPECT_TRUE(Contains(counters, "% Processor Time"));
    EXPECT_TRUE(Contains(counters, "Working Set"));
    EXPECT_TRUE(Contains(instances, "_Total"));
    const std::set<std::string> unique(instances.begin(), instances.end());
    EXPECT_EQ(unique.size(), instances.size());

    counters.clear();
    instances.clear();
    EXPECT_EQ(counter.EnumObjectItems(nullptr, "NoSuchObject", counters, instances), 0);
}

TEST(CWMICounter, MeasuresThisProcess)
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self = strrchr(path, '\\') + 1;
    self = self.substr(0, self.size() - 4);

    CWMICounter counter;
    std::vector<std::string> counters, instances;
    ASSERT_EQ(counter.EnumObjectItems(nullptr, "Process", counters, instances), 1);
    ASSERT_TRUE(Contains(instances, self)) << self;

    DWORD spinMs = 1500;
    const korvane::unique_handle spinner(CreateThread(nullptr, 0, Spin, &spinMs, 0, nullptr));
    ASSERT_NE(spinner.get(), nullptr);
    Sleep(50);
    const uint64_t cpuBefore = ProcessCpu100ns(), wallBefore = Wall100ns();
    ASSERT_EQ(counter.AddCounter("id", "\\Process(" + self + ")\\ID Process", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("cpu", "\\Process(" + self + ")\\% Processor Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("ws", "\\Process(" + self + ")\\Working Set", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("up", "\\System\\System Up Time", 0x100), 1);
    EXPECT_EQ(counter.AddCounter("bad", "\\Process(" + self + ")\\No Such Counter", 0x100), 0);
    EXPECT_EQ(counter.AddCounter("bad2", "\\Process(no-such-process)\\ID Process", 0x100), 0);
    EXPECT_EQ(counter.AddCounter("bad3", "\\System(x)\\Processes", 0x100), 0);
    Sleep(500);  // a window long enough for the spinning thread to show
    ASSERT_EQ(counter.Query(), 1);
    const uint64_t cpuAfter = ProcessCpu100ns(), wallAfter = Wall100ns();
    WaitForSingleObject(spinner.get(), INFINITE);

    EXPECT_EQ(counter.GetCounterValue("id"), static_cast<long>(GetCurrentProcessId()));
    // The share the process itself measured over about the same window; how much a
    // spinning thread gets depends on the machine's load, so only the agreement counts.
    const long expected = static_cast<long>((cpuAfter - cpuBefore) * 100 / (wallAfter - wallBefore));
    EXPECT_GT(counter.GetCounterValue("cpu"), 0);
    EXPECT_NEAR(counter.GetCounterValue("cpu"), expected > 100 ? 100 : expected, 15);
    EXPECT_GT(counter.GetCounterValue("ws"), 1024 * 1024);
    EXPECT_GT(counter.GetCounterValue("up"), 0);
    EXPECT_EQ(counter.GetCounterValue("bad"), 0);
    EXPECT_EQ(counter.GetCounterValue("never-added"), 0);
}

TEST(CWMICounter, ProcessorAndNetworkFigures)
{
    CWMICounter counter;
    ASSERT_EQ(counter.AddCounter("cpu", "\\Processor(_Total)\\% Processor Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("idle", "\\Processor(_Total)\\% Idle Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("est", "\\TCPv4\\Connections Established", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("ipin", "\\IPv4\\Datagrams Received/sec", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("udp", "\\UDPv4\\Datagrams Sent/sec", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("avail", "\\Memory\\Available MBytes", 0x100), 1);
    ASSERT_EQ(counter.Query(), 1);
    const long cpu = counter.GetCounterValue("cpu");
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
    EXPECT_GE(counter.GetCounterValue("est"), 0);
    EXPECT_GE(counter.GetCounterValue("ipin"), 0);
    EXPECT_GE(counter.GetCounterValue("udp"), 0);
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    GlobalMemoryStatusEx(&status);
    EXPECT_NEAR(counter.GetCounterValue("avail"), static_cast<long>(status.ullAvailPhys >> 20), 256);
}
