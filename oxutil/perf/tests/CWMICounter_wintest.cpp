// The performance counters as the report reads them: enumerate, register by path,
// query once, read. Under Wine these are the built-in objects.
#include "korvane/shell/outside/CWMICounter.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

uint64_t Wall100ns()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t f = uint64_t(frequency.QuadPart), c = uint64_t(counter.QuadPart);
    return (c / f) * 10000000ull + (c % f) * 10000000ull / f;
}

uint64_t ProcessCpu100ns()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto value = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return value(kernel) + value(user);
}

// A thread that keeps a processor busy about half of the time, so its process's
// usage lies well inside 0 to 100, until it is told to stop.
class HalfBusyThread {
public:
    HalfBusyThread()
        : m_started(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        if (m_started && m_stop)
            m_thread.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
    ~HalfBusyThread()
    {
        if (m_stop)
            SetEvent(m_stop.get());
        if (m_thread)
            WaitForSingleObject(m_thread.get(), 10000);
    }
    HalfBusyThread(const HalfBusyThread&) = delete;
    HalfBusyThread& operator=(const HalfBusyThread&) = delete;

    bool WaitUntilBusy() const { return m_thread && WaitForSingleObject(m_started.get(), 10000) == WAIT_OBJECT_0; }

private:
    static DWORD WINAPI Run(void* param)
    {
        auto* self = static_cast<HalfBusyThread*>(param);
        SetEvent(self->m_started.get());
        volatile unsigned long sink = 0;
        do {
            const uint64_t until = Wall100ns() + 20 * 10000;
            while (Wall100ns() < until)
                sink = sink + 1;
        } while (WaitForSingleObject(self->m_stop.get(), 20) == WAIT_TIMEOUT);
        return 0;
    }

    common::UniqueHandle m_started, m_stop, m_thread;
};

// The times of each processor line of the host's /proc/stat ("cpu" for all, "cpu0",
// "cpu1", ...), in clock ticks. Wine reads the same file for the processor times it
// reports: user and nice are user time, every other field but idle privileged time.
struct HostCpuTimes {
    uint64_t user = 0, idle = 0, total = 0;
};

std::map<std::string, HostCpuTimes> ReadHostCpuTimes()
{
    std::map<std::string, HostCpuTimes> times;
    std::ifstream stat("Z:\\proc\\stat");
    std::string line;
    while (std::getline(stat, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name.compare(0, 3, "cpu") != 0)
            continue;
        HostCpuTimes t;
        uint64_t value = 0;
        for (int field = 0; fields >> value; ++field) {
            t.total += value;
            if (field <= 1)
                t.user += value;
            else if (field == 3)
                t.idle += value;
        }
        times[name] = t;
    }
    return times;
}

// The processor instance name of a /proc/stat line.
std::string ProcessorInstance(const std::string& statName)
{
    return statName == "cpu" ? "_Total" : statName.substr(3);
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

    HalfBusyThread busy;
    ASSERT_TRUE(busy.WaitUntilBusy());

    // The instance list takes the first sample, Query the second; the process's own
    // times taken just around them cover the same window.
    const uint64_t cpuBefore = ProcessCpu100ns(), wallBefore = Wall100ns();
    CWMICounter counter;
    std::vector<std::string> counters, instances;
    ASSERT_EQ(counter.EnumObjectItems(nullptr, "Process", counters, instances), 1);
    ASSERT_TRUE(Contains(instances, self)) << self;
    ASSERT_EQ(counter.AddCounter("id", "\\Process(" + self + ")\\ID Process", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("cpu", "\\Process(" + self + ")\\% Processor Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("ws", "\\Process(" + self + ")\\Working Set", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("up", "\\System\\System Up Time", 0x100), 1);
    EXPECT_EQ(counter.AddCounter("bad", "\\Process(" + self + ")\\No Such Counter", 0x100), 0);
    EXPECT_EQ(counter.AddCounter("bad2", "\\Process(no-such-process)\\ID Process", 0x100), 0);
    EXPECT_EQ(counter.AddCounter("bad3", "\\System(x)\\Processes", 0x100), 0);
    ASSERT_EQ(counter.Query(), 1);
    const uint64_t cpuAfter = ProcessCpu100ns(), wallAfter = Wall100ns();

    EXPECT_EQ(counter.GetCounterValue("id"), static_cast<int64_t>(GetCurrentProcessId()));
    // How much the busy thread gets depends on the machine's load; the process's
    // own account of the window is the measure. It is well away from 0 and 100
    // unless the machine starves the thread, so a stuck value does not pass.
    const int64_t measured = static_cast<int64_t>((cpuAfter - cpuBefore) * 100 / (wallAfter - wallBefore));
    const int64_t cpu = counter.GetCounterValue("cpu");
    EXPECT_GE(measured, 5) << "the busy thread hardly ran; the comparison below says little";
    EXPECT_NEAR(cpu, measured > 100 ? 100 : measured, 10) << "measured " << measured;
    EXPECT_GT(cpu, 0);
    EXPECT_GT(counter.GetCounterValue("ws"), 1024 * 1024);
    EXPECT_GT(counter.GetCounterValue("up"), 0);
    EXPECT_EQ(counter.GetCounterValue("bad"), 0);
    EXPECT_EQ(counter.GetCounterValue("never-added"), 0);
}

TEST(CWMICounter, ProcessorTimesAgreeWithTheHost)
{
    const auto hostBefore = ReadHostCpuTimes();
    if (hostBefore.empty())
        GTEST_SKIP() << "no /proc/stat: not under Wine on Linux";

    // Busy processors make the comparison say more than "idle equals idle"; the
    // split into user and privileged time counts even when the host is saturated.
    HalfBusyThread busy;
    ASSERT_TRUE(busy.WaitUntilBusy());

    struct Share {
        const char* counter;
        uint64_t (*hostTicks)(const HostCpuTimes&);
    };
    const Share shares[] = {
        {"% Processor Time", [](const HostCpuTimes& t) { return t.total - t.idle; }},
        {"% User Time", [](const HostCpuTimes& t) { return t.user; }},
        {"% Privileged Time", [](const HostCpuTimes& t) { return t.total - t.idle - t.user; }},
        {"% Idle Time", [](const HostCpuTimes& t) { return t.idle; }},
    };
    CWMICounter counter;
    for (const auto& line : hostBefore)
        for (const auto& share : shares) {
            const std::string path = "\\Processor(" + ProcessorInstance(line.first) + ")\\" + share.counter;
            ASSERT_EQ(counter.AddCounter(path, path, 0x100), 1) << path;
        }
    ASSERT_EQ(counter.Query(), 1);
    const auto hostAfter = ReadHostCpuTimes();

    for (const auto& line : hostBefore) {
        const auto after = hostAfter.find(line.first);
        ASSERT_NE(after, hostAfter.end()) << line.first;
        const uint64_t total = after->second.total - line.second.total;
        ASSERT_GT(total, 0u) << line.first;
        for (const auto& share : shares) {
            const std::string path = "\\Processor(" + ProcessorInstance(line.first) + ")\\" + share.counter;
            const uint64_t ticks = share.hostTicks(after->second) - share.hostTicks(line.second);
            EXPECT_NEAR(counter.GetCounterValue(path), static_cast<int64_t>(ticks * 100 / total), 10) << path;
        }
    }
}

TEST(CWMICounter, MemoryFiguresAreWholeBeyond2GB)
{
    CWMICounter counter;
    ASSERT_EQ(counter.AddCounter("avail", "\\Memory\\Available Bytes", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("availMB", "\\Memory\\Available MBytes", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("limit", "\\Memory\\Commit Limit", 0x100), 1);
    ASSERT_EQ(counter.Query(), 1);
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));

    // Free memory moves while other programs run; a 2 GB cut does not hide in this.
    const int64_t slack = 256ll << 20;
    const int64_t avail = counter.GetCounterValue("avail");
    EXPECT_NEAR(avail, static_cast<int64_t>(status.ullAvailPhys), slack);
    EXPECT_NEAR(counter.GetCounterValue("availMB"), static_cast<int64_t>(status.ullAvailPhys >> 20), slack >> 20);
    // The commit limit is what the memory status calls the total paging file.
    EXPECT_NEAR(counter.GetCounterValue("limit"), static_cast<int64_t>(status.ullTotalPageFile), slack);
    if (status.ullAvailPhys > (3ull << 30))
        EXPECT_GT(avail, int64_t{INT32_MAX});
    else
        std::printf("[ NOTE     ] only %llu MB free here: the 2 GB boundary is not crossed\n",
                    static_cast<unsigned long long>(status.ullAvailPhys >> 20));
}

TEST(CWMICounter, ProcessorAndNetworkFigures)
{
    const net::WinsockSession winsock;
    ASSERT_TRUE(winsock.IsReady());

    CWMICounter counter;
    ASSERT_EQ(counter.AddCounter("cpu", "\\Processor(_Total)\\% Processor Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("idle", "\\Processor(_Total)\\% Idle Time", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("est", "\\TCPv4\\Connections Established", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("ipin", "\\IPv4\\Datagrams Received/sec", 0x100), 1);
    ASSERT_EQ(counter.AddCounter("udp", "\\UDPv4\\Datagrams Sent/sec", 0x100), 1);

    // Datagrams sent inside the window show in its rate (the window is about a
    // second, so the rate is at least a good part of the count).
    constexpr int kDatagrams = 300;
    int sent = 0;
    {
        const common::UniqueSocket sock(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        ASSERT_TRUE(sock);
        const sockaddr_in to = net::LoopbackAddress(9);  // discard; nobody needs to listen
        for (int i = 0; i < kDatagrams; ++i)
            sent += sendto(sock.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 1 ? 1 : 0;
    }
    ASSERT_EQ(sent, kDatagrams);

    ASSERT_EQ(counter.Query(), 1);
    EXPECT_EQ(counter.GetCounterValue("cpu") + counter.GetCounterValue("idle"), 100);
    EXPECT_GE(counter.GetCounterValue("udp"), kDatagrams / 2);
    EXPECT_GE(counter.GetCounterValue("est"), 0);
    EXPECT_GE(counter.GetCounterValue("ipin"), 0);
}
