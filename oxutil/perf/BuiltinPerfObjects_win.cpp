/*
 * Samples a fixed set of Windows performance objects straight from system APIs. Per-process and
 * per-processor figures come from NtQuerySystemInformation; memory, system, TCP, IPv4 and UDP
 * figures come from the documented query functions. One table pairs each object's counter list
 * with its sampler. A sampler fills an ObjectSample with a monotonic timestamp and raw values
 * whose positions match that counter list, and adds a "_Total" instance where the object has
 * several. The exported functions look objects up case-insensitively and return the table's
 * spelling, counter list, instance flag or a fresh sample.
 */
#include "oxutil/perf/BuiltinPerfObjects_win.h"
#include "common/text/CodePageText_win.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

using perfmodel::CounterDef;
using perfmodel::CounterKind;
using perfmodel::InstanceSample;
using perfmodel::ObjectSample;

namespace perfbuiltin {
namespace {

// ---- Native system information ------------------------------------------------------
// The layouts NtQuerySystemInformation fills for a 32-bit process (the system
// converts them for 32-bit programs on 64-bit Windows).

struct NativeUnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};

// Field order and sizes must match the records the system writes, because each record is copied in
// byte for byte.
struct NativeProcessInfo {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
    ULONG HardFaultCount;
    ULONG NumberOfThreadsHighWatermark;
    ULONGLONG CycleTime;
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
    NativeUnicodeString ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    ULONG_PTR UniqueProcessKey;
    SIZE_T PeakVirtualSize;
    SIZE_T VirtualSize;
    ULONG PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivatePageCount;
    LARGE_INTEGER ReadOperationCount;
    LARGE_INTEGER WriteOperationCount;
    LARGE_INTEGER OtherOperationCount;
    LARGE_INTEGER ReadTransferCount;
    LARGE_INTEGER WriteTransferCount;
    LARGE_INTEGER OtherTransferCount;
};
#ifndef _WIN64
// Checked only in 32-bit builds, where pointers and SIZE_T take 4 bytes; a 64-bit build has
// different offsets.
static_assert(offsetof(NativeProcessInfo, ImageName) == 56, "process record layout");
static_assert(offsetof(NativeProcessInfo, ReadOperationCount) == 136, "process record layout");
static_assert(sizeof(NativeProcessInfo) == 184, "process record layout");
#endif

// One record per logical processor, laid end to end in the buffer.
struct NativeProcessorTimes {
    LARGE_INTEGER IdleTime;
    LARGE_INTEGER KernelTime;  // includes the idle time
    LARGE_INTEGER UserTime;
    LARGE_INTEGER DpcTime;
    LARGE_INTEGER InterruptTime;
    ULONG InterruptCount;
};

constexpr ULONG kSystemProcessInformation = 5;
constexpr ULONG kSystemProcessorPerformanceInformation = 8;
// Returned when the buffer is too small. QueryNative grows the buffer and retries on this status,
// and gives up on any other failure.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Resolved at run time from the loaded ntdll module; returns null if the module or the export is
// not found.
NtQuerySystemInformationFn QuerySystemInformation()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<NtQuerySystemInformationFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
                 : nullptr;
}

// The whole answer of one information class, grown until it fits.
bool QueryNative(ULONG infoClass, std::unique_ptr<unsigned char[]>& buffer, ULONG& length)
{
    const auto query = QuerySystemInformation();
    if (!query)
        return false;
    // Starts at 256 KiB. On a length mismatch the next size is the larger of double the current
    // size and the reported need plus 64 KiB. For example, a need of 600000 gives max(524288,
    // 665536) = 665536. At most six attempts are made.
    ULONG size = 256 * 1024;
    for (int attempt = 0; attempt < 6; ++attempt) {
        buffer.reset(new unsigned char[size]);
        ULONG needed = 0;
        const LONG status = query(infoClass, buffer.get(), size, &needed);
        // NTSTATUS values below zero are failures.
        if (status >= 0) {
            // A reported length of zero falls back to the whole buffer size.
            length = needed ? needed : size;
            return true;
        }
        if (status != kStatusInfoLengthMismatch)
            return false;
        size = std::max(size * 2, needed + 64 * 1024);
    }
    return false;
}

// Current UTC wall time in 100 ns units since 1601, the same base as process creation times, so
// the two can be subtracted.
uint64_t SystemTimeNow100ns()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Reinterprets the signed 64-bit count as unsigned.
uint64_t U(const LARGE_INTEGER& value)
{
    return static_cast<uint64_t>(value.QuadPart);
}

// Converts to the ANSI code page. A null buffer or a non-positive count yields an empty string.
std::string WideToAnsi(const wchar_t* text, int chars)
{
    if (!text || chars <= 0)
        return std::string();
    return codepage::FromWide(std::wstring_view(text, static_cast<size_t>(chars)), codepage::kAnsi);
}

// ---- Counter lists, in the order Windows lists them -----------------------------------

const std::vector<CounterDef> kProcessCounters = {
    {"% Processor Time", CounterKind::PercentOfWall},
    {"% User Time", CounterKind::PercentOfWall},
    {"% Privileged Time", CounterKind::PercentOfWall},
    {"Virtual Bytes Peak", CounterKind::Raw},
    {"Virtual Bytes", CounterKind::Raw},
    {"Page Faults/sec", CounterKind::Rate},
    {"Working Set Peak", CounterKind::Raw},
    {"Working Set", CounterKind::Raw},
    {"Page File Bytes Peak", CounterKind::Raw},
    {"Page File Bytes", CounterKind::Raw},
    {"Private Bytes", CounterKind::Raw},
    {"Thread Count", CounterKind::Raw},
    {"Priority Base", CounterKind::Raw},
    {"Elapsed Time", CounterKind::Raw},
    {"ID Process", CounterKind::Raw},
    {"Creating Process ID", CounterKind::Raw},
    {"Pool Paged Bytes", CounterKind::Raw},
    {"Pool Nonpaged Bytes", CounterKind::Raw},
    {"Handle Count", CounterKind::Raw},
    {"IO Read Operations/sec", CounterKind::Rate},
    {"IO Write Operations/sec", CounterKind::Rate},
    {"IO Data Operations/sec", CounterKind::Rate},
    {"IO Other Operations/sec", CounterKind::Rate},
    {"IO Read Bytes/sec", CounterKind::Rate},
    {"IO Write Bytes/sec", CounterKind::Rate},
    {"IO Data Bytes/sec", CounterKind::Rate},
    {"IO Other Bytes/sec", CounterKind::Rate},
    {"Working Set - Private", CounterKind::Raw},
};

// These raw values are times in 100 ns units, and the PercentOfBase kinds relate them to each
// instance's base, the processor's total time.
const std::vector<CounterDef> kProcessorCounters = {
    {"% Processor Time", CounterKind::PercentNotOfBase}, {"% User Time", CounterKind::PercentOfBase},
    {"% Privileged Time", CounterKind::PercentOfBase},   {"Interrupts/sec", CounterKind::Rate},
    {"% DPC Time", CounterKind::PercentOfBase},          {"% Interrupt Time", CounterKind::PercentOfBase},
    {"% Idle Time", CounterKind::PercentOfBase},
};

// A single instance. Values are in bytes except the KBytes, MBytes and percentage entries.
const std::vector<CounterDef> kMemoryCounters = {
    {"Available Bytes", CounterKind::Raw},     {"Available KBytes", CounterKind::Raw},
    {"Available MBytes", CounterKind::Raw},    {"Committed Bytes", CounterKind::Raw},
    {"Commit Limit", CounterKind::Raw},        {"% Committed Bytes In Use", CounterKind::Raw},
    {"Cache Bytes", CounterKind::Raw},         {"Pool Paged Bytes", CounterKind::Raw},
    {"Pool Nonpaged Bytes", CounterKind::Raw},
};

const std::vector<CounterDef> kSystemCounters = {
    {"Processes", CounterKind::Raw},
    {"Threads", CounterKind::Raw},
    {"System Up Time", CounterKind::Raw},
};

// SampleTcp's initializer must list its values in exactly this order.
const std::vector<CounterDef> kTcpCounters = {
    {"Segments/sec", CounterKind::Rate},
    {"Connections Established", CounterKind::Raw},
    {"Connections Active", CounterKind::Raw},
    {"Connections Passive", CounterKind::Raw},
    {"Connection Failures", CounterKind::Raw},
    {"Connections Reset", CounterKind::Raw},
    {"Segments Received/sec", CounterKind::Rate},
    {"Segments Sent/sec", CounterKind::Rate},
    {"Segments Retransmitted/sec", CounterKind::Rate},
};

// SampleIp's initializer must list its values in exactly this order.
const std::vector<CounterDef> kIpCounters = {
    {"Datagrams/sec", CounterKind::Rate},
    {"Datagrams Received/sec", CounterKind::Rate},
    {"Datagrams Received Header Errors", CounterKind::Raw},
    {"Datagrams Received Address Errors", CounterKind::Raw},
    {"Datagrams Forwarded/sec", CounterKind::Rate},
    {"Datagrams Received Unknown Protocol", CounterKind::Raw},
    {"Datagrams Received Discarded", CounterKind::Raw},
    {"Datagrams Received Delivered/sec", CounterKind::Rate},
    {"Datagrams Sent/sec", CounterKind::Rate},
    {"Datagrams Outbound Discarded", CounterKind::Raw},
    {"Datagrams Outbound No Route", CounterKind::Raw},
    {"Fragments Received/sec", CounterKind::Rate},
    {"Fragments Re-assembled/sec", CounterKind::Rate},
    {"Fragment Re-assembly Failures", CounterKind::Raw},
    {"Fragmented Datagrams/sec", CounterKind::Rate},
    {"Fragmentation Failures", CounterKind::Raw},
    {"Fragments Created/sec", CounterKind::Rate},
};

// SampleUdp's initializer must list its values in exactly this order.
const std::vector<CounterDef> kUdpCounters = {
    {"Datagrams/sec", CounterKind::Rate},         {"Datagrams Received/sec", CounterKind::Rate},
    {"Datagrams No Port/sec", CounterKind::Rate}, {"Datagrams Received Errors", CounterKind::Raw},
    {"Datagrams Sent/sec", CounterKind::Rate},
};

// ---- Samplers ------------------------------------------------------------------------------

constexpr uint64_t kTotalId = ~0ull;

// Walks the chain of process records: each record gives the offset to the next, and zero ends the
// chain. The timestamp is taken before the query.
bool SampleProcesses(ObjectSample& sample)
{
    std::unique_ptr<unsigned char[]> buffer;
    ULONG length = 0;
    sample.wall100ns = MonotonicNow100ns();
    if (!QueryNative(kSystemProcessInformation, buffer, length))
        return false;
    const uint64_t now = SystemTimeNow100ns();

    std::vector<InstanceSample> processes;
    InstanceSample total;
    total.name = "_Total";
    total.id = kTotalId;
    total.raw.assign(kProcessCounters.size(), 0);

    size_t offset = 0;
    // A record is read only if it lies entirely within the returned length.
    while (offset + sizeof(NativeProcessInfo) <= length) {
        NativeProcessInfo info;
        // Copied out rather than cast in place, so a record at an offset not aligned for the
        // struct is never dereferenced.
        std::memcpy(&info, buffer.get() + offset, sizeof(info));
        InstanceSample process;
        // ImageName.Length counts bytes, hence the halving to characters.
        process.name = perfmodel::ProcessInstanceName(WideToAnsi(info.ImageName.Buffer, info.ImageName.Length / 2));
        process.id = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(info.UniqueProcessId));
        const uint64_t created = U(info.CreateTime);
        const uint64_t user = U(info.UserTime);
        const uint64_t kernel = U(info.KernelTime);
        // Positions must follow kProcessCounters one for one. CPU times are 100 ns totals, and
        // negative base priorities become 0. Elapsed time is in whole seconds: a creation time
        // 900000000 units before now gives 90. A zero creation time, or one not before now, gives
        // 0.
        process.raw = {
            user + kernel,
            user,
            kernel,
            info.PeakVirtualSize,
            info.VirtualSize,
            info.PageFaultCount,
            info.PeakWorkingSetSize,
            info.WorkingSetSize,
            info.PeakPagefileUsage,
            info.PagefileUsage,
            info.PrivatePageCount,
            info.NumberOfThreads,
            static_cast<uint64_t>(info.BasePriority < 0 ? 0 : info.BasePriority),
            created != 0 && now > created ? (now - created) / 10000000ull : 0,
            process.id,
            static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(info.InheritedFromUniqueProcessId)),
            info.QuotaPagedPoolUsage,
            info.QuotaNonPagedPoolUsage,
            info.HandleCount,
            U(info.ReadOperationCount),
            U(info.WriteOperationCount),
            U(info.ReadOperationCount) + U(info.WriteOperationCount),
            U(info.OtherOperationCount),
            U(info.ReadTransferCount),
            U(info.WriteTransferCount),
            U(info.ReadTransferCount) + U(info.WriteTransferCount),
            U(info.OtherTransferCount),
            U(info.WorkingSetPrivateSize),
        };
        // Every counter is summed into _Total here; the four that make no sense summed are zeroed
        // after the loop.
        for (size_t i = 0; i < total.raw.size(); ++i)
            total.raw[i] += process.raw[i];
        processes.push_back(std::move(process));
        if (info.NextEntryOffset == 0)
            break;
        offset += info.NextEntryOffset;
    }
    // Figures that make no sense summed.
    total.raw[12] = total.raw[13] = total.raw[14] = total.raw[15] = 0;

    // Sorting by name and then by id gives same-named processes a fixed order by process id before
    // their names are made unique.
    std::sort(processes.begin(), processes.end(), [](const InstanceSample& a, const InstanceSample& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    std::vector<std::string> names;
    for (const auto& process : processes)
        names.push_back(process.name);
    // Only the per-process names pass through here. _Total is appended afterwards and keeps its
    // name.
    perfmodel::MakeInstanceNamesUnique(names);
    for (size_t i = 0; i < processes.size(); ++i)
        processes[i].name = names[i];
    // _Total always comes last in the list.
    processes.push_back(std::move(total));
    sample.instances = std::move(processes);
    return !sample.instances.empty();
}

// Processor records are consecutive. Their count is the returned length divided by the record
// size, so a trailing partial record is ignored.
bool SampleProcessors(ObjectSample& sample)
{
    std::unique_ptr<unsigned char[]> buffer;
    ULONG length = 0;
    sample.wall100ns = MonotonicNow100ns();
    if (!QueryNative(kSystemProcessorPerformanceInformation, buffer, length))
        return false;
    const size_t count = length / sizeof(NativeProcessorTimes);
    InstanceSample total;
    total.name = "_Total";
    total.id = kTotalId;
    total.raw.assign(kProcessorCounters.size(), 0);
    for (size_t i = 0; i < count; ++i) {
        NativeProcessorTimes times;
        std::memcpy(&times, buffer.get() + i * sizeof(times), sizeof(times));
        InstanceSample cpu;
        cpu.name = std::to_string(i);
        cpu.id = i;
        const uint64_t idle = U(times.IdleTime);
        const uint64_t kernel = U(times.KernelTime);
        // KernelTime includes idle time, so busy kernel time is the difference, clamped at zero.
        // For example, idle 60, kernel 80 and user 30 give busy kernel time 20 and a base of 110.
        const uint64_t busyKernel = kernel >= idle ? kernel - idle : 0;
        cpu.base = kernel + U(times.UserTime);
        // The first and last values are both the idle time. % Processor Time differs from % Idle
        // Time only in its kind, PercentNotOfBase.
        cpu.raw = {idle, U(times.UserTime), busyKernel, times.InterruptCount, U(times.DpcTime), U(times.InterruptTime),
                   idle};
        for (size_t k = 0; k < total.raw.size(); ++k)
            total.raw[k] += cpu.raw[k];
        // _Total's base is the sum of all bases, so its percentages are taken over all processors
        // together.
        total.base += cpu.base;
        sample.instances.push_back(std::move(cpu));
    }
    // An empty result returns false without adding _Total.
    if (sample.instances.empty())
        return false;
    sample.instances.push_back(std::move(total));
    return true;
}

// Builds the one instance used by objects without instances, carrying only raw values.
InstanceSample SingleInstance(std::vector<uint64_t> raw)
{
    InstanceSample instance;
    instance.raw = std::move(raw);
    return instance;
}

bool SampleMemory(ObjectSample& sample)
{
    sample.wall100ns = MonotonicNow100ns();
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    PERFORMANCE_INFORMATION perf = {};
    perf.cb = sizeof(perf);
    if (!GlobalMemoryStatusEx(&status))
        return false;
    // GetPerformanceInfo may fail here without failing the sample. The commit, cache and pool
    // figures are then 0, while the available-memory figures still come from GlobalMemoryStatusEx.
    const bool havePerf = GetPerformanceInfo(&perf, sizeof(perf)) != FALSE;
    const uint64_t page = havePerf ? perf.PageSize : 4096;
    // PERFORMANCE_INFORMATION counts in pages, so each figure is multiplied by the page size.
    const uint64_t committed = havePerf ? uint64_t(perf.CommitTotal) * page : 0;
    const uint64_t limit = havePerf ? uint64_t(perf.CommitLimit) * page : 0;
    const uint64_t available = status.ullAvailPhys;
    // The percentage uses integer division, so 3 GiB committed of a 12 GiB limit gives 25. A zero
    // limit gives 0 instead of dividing by zero.
    sample.instances.push_back(SingleInstance({
        available,
        available / 1024,
        available / (1024 * 1024),
        committed,
        limit,
        limit ? committed * 100 / limit : 0,
        havePerf ? uint64_t(perf.SystemCache) * page : 0,
        havePerf ? uint64_t(perf.KernelPaged) * page : 0,
        havePerf ? uint64_t(perf.KernelNonpaged) * page : 0,
    }));
    return true;
}

bool SampleSystem(ObjectSample& sample)
{
    sample.wall100ns = MonotonicNow100ns();
    PERFORMANCE_INFORMATION perf = {};
    perf.cb = sizeof(perf);
    if (!GetPerformanceInfo(&perf, sizeof(perf)))
        return false;
    // Up time is GetTickCount64 milliseconds turned into whole seconds.
    sample.instances.push_back(SingleInstance({perf.ProcessCount, perf.ThreadCount, GetTickCount64() / 1000}));
    return true;
}

bool SampleTcp(ObjectSample& sample)
{
    sample.wall100ns = MonotonicNow100ns();
    MIB_TCPSTATS stats = {};
    // AF_INET restricts the figures to IPv4.
    if (GetTcpStatisticsEx(&stats, AF_INET) != NO_ERROR)
        return false;
    // The first sum is widened to 64 bits before adding, so two large 32-bit counts cannot wrap.
    sample.instances.push_back(SingleInstance({
        uint64_t(stats.dwInSegs) + stats.dwOutSegs,
        stats.dwCurrEstab,
        stats.dwActiveOpens,
        stats.dwPassiveOpens,
        stats.dwAttemptFails,
        stats.dwEstabResets,
        stats.dwInSegs,
        stats.dwOutSegs,
        stats.dwRetransSegs,
    }));
    return true;
}

bool SampleIp(ObjectSample& sample)
{
    sample.wall100ns = MonotonicNow100ns();
    MIB_IPSTATS stats = {};
    if (GetIpStatisticsEx(&stats, AF_INET) != NO_ERROR)
        return false;
    // Datagrams/sec adds received datagrams to outbound requests. ReasmReqds feeds Fragments
    // Received/sec and FragOks feeds Fragmented Datagrams/sec.
    sample.instances.push_back(SingleInstance({
        uint64_t(stats.dwInReceives) + stats.dwOutRequests,
        stats.dwInReceives,
        stats.dwInHdrErrors,
        stats.dwInAddrErrors,
        stats.dwForwDatagrams,
        stats.dwInUnknownProtos,
        stats.dwInDiscards,
        stats.dwInDelivers,
        stats.dwOutRequests,
        stats.dwOutDiscards,
        stats.dwOutNoRoutes,
        stats.dwReasmReqds,
        stats.dwReasmOks,
        stats.dwReasmFails,
        stats.dwFragOks,
        stats.dwFragFails,
        stats.dwFragCreates,
    }));
    return true;
}

bool SampleUdp(ObjectSample& sample)
{
    sample.wall100ns = MonotonicNow100ns();
    MIB_UDPSTATS stats = {};
    if (GetUdpStatisticsEx(&stats, AF_INET) != NO_ERROR)
        return false;
    // Datagrams/sec is received plus sent datagrams, widened to 64 bits first.
    sample.instances.push_back(SingleInstance({
        uint64_t(stats.dwInDatagrams) + stats.dwOutDatagrams,
        stats.dwInDatagrams,
        stats.dwNoPorts,
        stats.dwInErrors,
        stats.dwOutDatagrams,
    }));
    return true;
}

// One row per object: its canonical name, its counter list, whether it has several instances, and
// its sampler.
struct ObjectEntry {
    const char* name;
    const std::vector<CounterDef>* counters;
    bool hasInstances;
    bool (*sample)(ObjectSample&);
};

// The row order sets the order ObjectNames returns.
const ObjectEntry kObjects[] = {
    {"Process", &kProcessCounters, true, SampleProcesses},
    {"Processor", &kProcessorCounters, true, SampleProcessors},
    {"Memory", &kMemoryCounters, false, SampleMemory},
    {"System", &kSystemCounters, false, SampleSystem},
    {"TCPv4", &kTcpCounters, false, SampleTcp},
    {"IPv4", &kIpCounters, false, SampleIp},
    {"UDPv4", &kUdpCounters, false, SampleUdp},
};

// Case-insensitive linear scan of the table, so "tcpv4" finds the TCPv4 row.
const ObjectEntry* FindObject(const std::string& object)
{
    for (const auto& entry : kObjects)
        if (lstrcmpiA(entry.name, object.c_str()) == 0)
            return &entry;
    return nullptr;
}

}  // namespace

// Performance-counter ticks in 100 ns units. Whole seconds and the remainder are scaled apart so
// the multiplication stays in range for large tick counts. For example, f = 3000000 and c =
// 7500000 give 2 * 10000000 + 1500000 * 10000000 / 3000000 = 25000000, which is 2.5 s.
uint64_t MonotonicNow100ns()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const uint64_t f = static_cast<uint64_t>(frequency.QuadPart);
    const uint64_t c = static_cast<uint64_t>(counter.QuadPart);
    return (c / f) * 10000000ull + (c % f) * 10000000ull / f;
}

const std::vector<std::string>& ObjectNames()
{
    // Built once from the table on first use.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& entry : kObjects)
            list.push_back(entry.name);
        return list;
    }();
    return names;
}

// Returns the table's own spelling, or an empty string for an unknown object.
std::string CanonicalObjectName(const std::string& object)
{
    const ObjectEntry* entry = FindObject(object);
    return entry ? entry->name : std::string();
}

// Returns null for an unknown name.
const std::vector<CounterDef>* Counters(const std::string& canonicalObject)
{
    const ObjectEntry* entry = FindObject(canonicalObject);
    return entry ? entry->counters : nullptr;
}

// Returns false for an unknown name.
bool HasInstances(const std::string& canonicalObject)
{
    const ObjectEntry* entry = FindObject(canonicalObject);
    return entry && entry->hasInstances;
}

// Clears the sample first, because samplers only append instances. An unknown object returns false
// with an empty sample.
bool TakeSample(const std::string& canonicalObject, ObjectSample& sample)
{
    sample = ObjectSample();
    const ObjectEntry* entry = FindObject(canonicalObject);
    return entry && entry->sample(sample);
}

}  // namespace perfbuiltin
