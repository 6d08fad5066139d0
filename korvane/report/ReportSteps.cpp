/*
 * Fills a CInfoTable with keys built from values the caller supplies: date and time, memory
 * figures, drives through IDriveProbe, paging-file sizes, and performance counters through
 * IPerfCounterSource. The table is the only state the steps share, and most steps only write to
 * it. MergeProcessCpu reads keys as well: the "Process(...)" keys that CollectPerfObject writes
 * for an object named "Process", and the numbered "Win32_Process" keys, so it must run after both
 * are in the table. ParseDirectives turns the type file's lines into the list that decides which
 * objects and classes are collected.
 */
#include "korvane/report/ReportSteps.h"

#include "common/text/AnsiText.h"
#include "common/text/Utf8Text.h"
#include "korvane/report/ReportTexts.h"
#include "korvane/shell/outside/CUtilityLib.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

namespace reportsteps {

namespace {

// Formats into a 256-byte buffer. A failing format gives the empty text, and a longer result is
// cut to its first 255 characters, because snprintf returns the untruncated length.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof(buffer), format, args...);
    return n < 0 ? std::string() : std::string(buffer, n < int(sizeof(buffer)) ? size_t(n) : sizeof(buffer) - 1);
}

// Prints the 64 bits read as a signed number; PRId64 keeps the format matched to int64_t on every
// platform.
std::string Signed64(uint64_t value)
{
    return Format("%" PRId64, static_cast<int64_t>(value));
}

}  // namespace

void StoreDateTimeKeys(CInfoTable& table, const LocalTime& t)
{
    table.SetInfo("DATE", Format("%04d/%02d/%02d", t.year, t.month, t.day));
    table.SetInfo("TIME", Format("%02d:%02d:%02d", t.hour, t.minute, t.second));
    // %2d pads a one-digit month with a space rather than a zero: month 3, day 7 give " 3/07".
    table.SetInfo("SHORTDATE", Format("%2d/%02d", t.month, t.day));
    table.SetInfo("SHORTTIME", Format("%02d:%02d", t.hour, t.minute));
    // Converted once, on the first call. The formats take month then day, and hour then minute, in
    // the order passed below.
    static const std::string shortDate2 = utf8::ToAnsi(reporttexts::kShortDate2Format);
    static const std::string shortTime2 = utf8::ToAnsi(reporttexts::kShortTime2Format);
    table.SetInfo("SHORTDATE2", Format(shortDate2.c_str(), t.month, t.day));
    table.SetInfo("SHORTTIME2", Format(shortTime2.c_str(), t.hour, t.minute));
}

int UsedPercent(uint64_t available, uint64_t total)
{
    if (total == 0)
        return 0;
    // available * 100 wraps only beyond 184 PB; the quotient is at most 100 while
    // available <= total, and a larger available reads as nothing used.
    const uint64_t freeShare = available * 100 / total;
    // An available figure above the total gives a free share over 100 and reads as 0: available
    // 350 of total 300 gives freeShare 116, so the result is 0.
    return freeShare >= 100 ? 0 : static_cast<int>(100 - freeShare);
}

MemoryTexts FormatMemory(const MemoryFigures& m)
{
    MemoryTexts texts;
    texts.total = Signed64(m.totalPhys);
    texts.free = Signed64(m.availPhys);
    texts.percent = std::to_string(UsedPercent(m.availPhys, m.totalPhys));
    texts.vtotal = Signed64(m.totalVirtual);
    texts.vfree = Signed64(m.availVirtual);
    texts.vpercent = std::to_string(UsedPercent(m.availVirtual, m.totalVirtual));
    return texts;
}

// Shifts right until the value fits in 32 bits, converts that part exactly, then doubles once per
// shift. Bits shifted out are dropped, so 2^33 + 1 comes back as 2^33.
double ToDouble(uint64_t value)
{
    int shift = 0;
    while ((value >> 32) != 0) {
        value >>= 1;
        ++shift;
    }
    double result = static_cast<double>(static_cast<uint32_t>(value));
    while (shift-- > 0)
        result *= 2.0;
    return result;
}

bool UsedPercentText(uint64_t totalBytes, uint64_t usedBytes, std::string& text)
{
    const double total = ToDouble(totalBytes);
    // Written as !(total > 0) so a total of 0 leaves before the division.
    if (!(total > 0))
        return false;
    const double percent = ToDouble(usedBytes) * 100.0 / total;
    // The cast truncates toward zero: 333 used of 1000 gives 33.3, stored as 33.
    text = CUtilityLib::GetString(static_cast<int64_t>(percent), 0);
    return true;
}

void CollectDrives(CInfoTable& table, IDriveProbe& probe)
{
    // n counts only published drives, so the numbers stay dense: if only C and E qualify, they
    // become DRIVE\0 and DRIVE\1.
    int n = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const unsigned type = probe.DriveType(letter);
        if (type != kDriveFixed && type != kDriveRemovable)
            continue;
        uint64_t total = 0, free = 0;
        if (!probe.DiskSpace(letter, total, free))
            continue;
        const uint64_t used = total - free;
        const std::string prefix = "DRIVE\\" + std::to_string(n);
        // The entry's own key holds its index, and its fields hang under it after a backslash.
        table.SetInfo(prefix, std::to_string(n));
        table.SetInfo(prefix + "\\DriveID", std::string(1, letter) + ":");
        table.SetInfo(prefix + "\\Name", probe.DisplayName(letter));
        table.SetInfo(prefix + "\\TotalSize", std::to_string(total));
        table.SetInfo(prefix + "\\UsedSize", std::to_string(used));
        table.SetInfo(prefix + "\\FreeSize", std::to_string(free));
        std::string percent;
        // With a total of 0 the UsedPercent key is left out, while the size keys are still set.
        if (UsedPercentText(total, used, percent))
            table.SetInfo(prefix + "\\UsedPercent", percent);
        ++n;
    }
}

std::string PagingFilePath(const std::string& entry)
{
    std::vector<std::string> fields;
    CUtilityLib::SplitStringByToken(entry, " ", fields, false, false);
    // An entry that splits into no fields gives the empty path.
    return fields.empty() ? std::string() : fields[0];
}

std::vector<std::string> PagingFilePaths(const std::string& entry, const std::vector<std::string>& existing)
{
    const std::string path = PagingFilePath(entry);
    // compare also returns nonzero for texts shorter than two characters. An entry such as
    // "C:\pagefile.sys 0 0" therefore yields only its own path.
    if (path.compare(0, 2, "?:") != 0)
        return {path};
    std::vector<std::string> paths;
    for (const auto& file : existing)
        paths.push_back(file.compare(0, 4, "\\??\\") == 0 ? file.substr(4) : file);
    return paths;
}

uint64_t SumPagingFiles(const std::vector<std::string>& entries, const std::vector<std::string>& existing,
                        const std::function<uint64_t(const std::string& path)>& fileSize,
                        const std::function<void(const std::string& entry)>& trace)
{
    uint64_t total = 0;
    // The duplicate check spans all entries and ignores case. A "?:" entry and an explicit
    // "c:\pagefile.sys" entry naming the same file count its size once.
    std::vector<std::string> counted;
    for (const auto& entry : entries) {
        for (const auto& path : PagingFilePaths(entry, existing)) {
            if (std::find_if(counted.begin(), counted.end(),
                             [&](const std::string& done) { return ansi::EqualsNoCase(done, path); }) != counted.end())
                continue;
            counted.push_back(path);
            total += fileSize(path);
        }
        // trace runs once per entry, even when every path of that entry had already been counted.
        if (trace)
            trace(entry);
    }
    return total;
}

std::vector<Directive> ParseDirectives(const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    std::vector<Directive> directives;
    // Keys and values pair by index; the extra items of the longer vector are ignored.
    const size_t count = keys.size() < values.size() ? keys.size() : values.size();
    for (size_t i = 0; i < count; ++i) {
        if (ansi::EqualsNoCase(keys[i], "PDHInfo")) {
            directives.push_back(Directive{Directive::PerfObject, values[i], {}, {}});
        } else if (ansi::EqualsNoCase(keys[i], "WMIInfo")) {
            std::vector<std::string> fields;
            CUtilityLib::SplitStringByToken(values[i], ",", fields, false, false);
            // Fields after the second are ignored: "root\cimv2,Win32_Process,x" gives namespace
            // root\cimv2 and class Win32_Process.
            if (fields.size() >= 2)
                directives.push_back(Directive{Directive::WmiClass, {}, fields[0], fields[1]});
        }
    }
    return directives;
}

std::string JoinTitleLines(const std::vector<std::string>& lines)
{
    std::string title;
    for (const auto& line : lines)
        title += line;
    return title;
}

std::string ResolvePerfObjectName(const std::string& name, const std::vector<std::string>& listed)
{
    // The listed names are compared exactly, with case; only the fallbacks below ignore case.
    for (const auto& object : listed)
        if (object == name)
            return name;
    static const struct {
        const char* shortName;
        const char* versionedName;
    } kFallbacks[] = {{"TCP", "TCPv4"}, {"IP", "IPv4"}, {"UDP", "UDPv4"}};
    // The versioned name is returned without checking that listed contains it.
    for (const auto& fallback : kFallbacks)
        if (ansi::EqualsNoCase(name, fallback.shortName))
            return fallback.versionedName;
    return std::string();
}

void CollectPerfObject(CInfoTable& table, const std::string& name, const std::vector<std::string>& listed,
                       IPerfCounterSource& source)
{
    // An unresolved name registers nothing and writes no key.
    const std::string object = ResolvePerfObjectName(name, listed);
    if (object.empty())
        return;
    std::vector<std::string> counters, instances;
    source.EnumObjectItems(nullptr, object, counters, instances);

    // Registration and reading follow one order: counter by counter, and within a
    // counter instance by instance.
    struct Registered {
        std::string key;
    };
    std::vector<Registered> registered;
    // An object without instances registers one counter per counter name, hence the factor 1.
    registered.reserve(counters.size() * (instances.empty() ? 1 : instances.size()));
    for (const auto& counter : counters) {
        if (instances.empty()) {
            // Keys use the name as the directive wrote it, while the counter path uses the
            // resolved object. A "TCP" directive that reads TCPv4 stores keys such as
            // "TCP\<counter>".
            const std::string key = name + "\\" + counter;
            source.AddCounter(key, "\\" + object + "\\" + counter, 0x100);
            registered.push_back({key});
            continue;
        }
        for (const auto& instance : instances) {
            const std::string key = name + "(" + instance + ")\\" + counter;
            source.AddCounter(key, "\\" + object + "(" + instance + ")\\" + counter, 0x100);
            registered.push_back({key});
        }
    }
    // Query runs once, after every counter has been added. The values are then read back under the
    // same keys they were registered with.
    source.Query();
    for (const auto& r : registered)
        table.SetInfo(r.key, CUtilityLib::GetString(source.GetCounterValue(r.key), 0));

    // The instance list is stored twice: by position ("name\0", "name\1", ...) and by instance
    // name.
    for (size_t j = 0; j < instances.size(); ++j) {
        table.SetInfo(name + "\\" + std::to_string(j), instances[j]);
        table.SetInfo(name + "(" + instances[j] + ")", instances[j]);
    }
}

void MergeProcessCpu(CInfoTable& table, IPerfCounterSource& source)
{
    std::vector<std::string> counters, instances;
    source.EnumObjectItems(nullptr, "Process", counters, instances);

    // Keyed by the ID text. When several instances report the same ID, the last one seen wins.
    std::map<std::string, std::string> usageById;
    for (const auto& instance : instances) {
        // "_Total" sums every process and carries the ID 0 of the idle process;
        // it is no process, so it must not lend its usage to one.
        if (instance == "_Total")
            continue;
        const std::string id = table.GetInfo("Process(" + instance + ")\\ID Process");
        usageById[id] = table.GetInfo("Process(" + instance + ")\\% Processor Time");
    }

    // Walks the numbered list "Win32_Process\0", "Win32_Process\1", ... and stops at the first
    // number with no value.
    for (int n = 0;; ++n) {
        const std::string instance = table.GetInfo("Win32_Process\\" + CUtilityLib::GetString(n, 0));
        if (instance.empty())
            break;
        // WMI property names ignore case and providers differ in spelling: Windows
        // writes ProcessId, others ProcessID.
        std::string id;
        if (!table.Lookup("Win32_Process\\" + instance + "\\ProcessId", id))
            id = table.GetInfo("Win32_Process\\" + instance + "\\ProcessID");
        const auto found = usageById.find(id);
        table.SetInfo("Win32_Process\\" + instance + "\\% Processor Time",
                      found == usageById.end() ? std::string() : found->second);
    }
}

bool WaitForPerfObjects(std::vector<std::string>& objects, const PerfSourceFactory& makeSource, int attempts,
                        const std::function<void()>& pause)
{
    // With attempts of 0 or less, returns false without creating a source or pausing.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        objects.clear();
        // Each attempt creates a new source rather than reusing one. A factory that returns null
        // counts as an empty list.
        if (auto source = makeSource())
            source->EnumObjects(nullptr, objects);
        if (!objects.empty())
            return true;
        // pause also runs after the last failed attempt, before returning false.
        pause();
    }
    return false;
}

}  // namespace reportsteps
