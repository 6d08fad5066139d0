// The steps of a report build that depend only on texts and numbers: key shapes,
// formats, qualification and numbering of drives, percentages, paging-file
// entries, the collection directives of the type file, and the counter steps over
// any IPerfCounterSource. The report builder feeds them what Windows reports.
#pragma once

#include "korvane/report/CInfoTable.h"
#include "korvane/shell/outside/IPerfCounterSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reportsteps {

// ---- Date and time keys -------------------------------------------------------------

struct LocalTime {
    int year, month, day;
    int hour, minute, second;  // hour 0..23
};

// "DATE", "TIME", "SHORTDATE", "SHORTTIME", "SHORTDATE2", "SHORTTIME2" of one instant.
void StoreDateTimeKeys(CInfoTable& table, const LocalTime& now);

// ---- Memory ----------------------------------------------------------------------------

// 100 - available * 100 / total in unsigned 64-bit arithmetic (a used share of
// 66.7 % gives 67); 0 when the total is 0.
int UsedPercent(uint64_t available, uint64_t total);

struct MemoryFigures {
    uint64_t totalPhys = 0, availPhys = 0;
    uint64_t totalVirtual = 0, availVirtual = 0;
};

struct MemoryTexts {
    std::string total, free, percent, vtotal, vfree, vpercent;
};

MemoryTexts FormatMemory(const MemoryFigures& figures);

// ---- Drives ------------------------------------------------------------------------------

// The number as a double from its 32 most significant bits: exact below 2^32.
double ToDouble(uint64_t value);

// Used bytes * 100 / total bytes, truncated; false (no key) when the total is 0.
bool UsedPercentText(uint64_t totalBytes, uint64_t usedBytes, std::string& text);

// What a drive report needs of the system, per drive letter.
class IDriveProbe {
public:
    virtual ~IDriveProbe() = default;
    // The drive type code of "<letter>:" (2 removable, 3 fixed, 4 remote, 5 optical, 6 RAM).
    virtual unsigned DriveType(char letter) = 0;
    // Total and total free bytes; false when the drive cannot tell (no medium).
    virtual bool DiskSpace(char letter, uint64_t& totalBytes, uint64_t& freeBytes) = 0;
    // The name the shell shows for "<letter>:\"; empty when unknown.
    virtual std::string DisplayName(char letter) = 0;
};

constexpr unsigned kDriveRemovable = 2;
constexpr unsigned kDriveFixed = 3;

// Publishes every fixed or removable drive that reports its space, A to Z, as the
// object list DRIVE with DriveID, Name, TotalSize, UsedSize, FreeSize, UsedPercent.
void CollectDrives(CInfoTable& table, IDriveProbe& probe);

// ---- Paging files ------------------------------------------------------------------------

// The file path of a "PagingFiles" entry: the text before its first blank.
std::string PagingFilePath(const std::string& entry);

// The files an entry stands for. An entry whose path starts with "?:" (a paging
// file on whichever drive the system chooses) stands for the files the system
// reports in use ("ExistingPageFiles", written as "\??\C:\pagefile.sys").
std::vector<std::string> PagingFilePaths(const std::string& entry, const std::vector<std::string>& existing);

// The sum of the sizes of the entries' files, each file counted once; trace
// receives every entry.
uint64_t SumPagingFiles(const std::vector<std::string>& entries, const std::vector<std::string>& existing,
                        const std::function<uint64_t(const std::string& path)>& fileSize,
                        const std::function<void(const std::string& entry)>& trace);

// ---- Collection directives ---------------------------------------------------------------

struct Directive {
    enum Kind { PerfObject, WmiClass } kind;
    std::string object;        // PerfObject: the object name as written
    std::string wmiNamespace;  // WmiClass: first field
    std::string wmiClass;      // WmiClass: second field
};

// The "LoadInformation" lines as directives, in file order: "PDHInfo" (any case)
// with an object name, "WMIInfo" (any case) with "<namespace>,<class>". Other keys
// and "WMIInfo" values without a comma are left out.
std::vector<Directive> ParseDirectives(const std::vector<std::string>& keys, const std::vector<std::string>& values);

// The "MAILTITLE" lines joined with nothing between them.
std::string JoinTitleLines(const std::vector<std::string>& lines);

// ---- Performance counters ----------------------------------------------------------------

// The object to read for a directive's name: the name itself when the system
// lists it (exact match); otherwise TCP, IP, UDP (any case) give TCPv4, IPv4,
// UDPv4; empty when there is nothing to read.
std::string ResolvePerfObjectName(const std::string& name, const std::vector<std::string>& listed);

// Reads every counter of every instance of the object into the table, with keys
// that use the name as the directive wrote it, and its instance list.
void CollectPerfObject(CInfoTable& table, const std::string& name, const std::vector<std::string>& listed,
                       IPerfCounterSource& counters);

// Copies each process's "% Processor Time" onto the Win32_Process instance with the
// same process ID text; an instance whose ID no counter reports gets the empty text.
void MergeProcessCpu(CInfoTable& table, IPerfCounterSource& counters);

using PerfSourceFactory = std::function<std::unique_ptr<IPerfCounterSource>()>;

// Up to `attempts` fresh enumerations until one lists objects, calling pause after
// every empty one (the last included). True when the list was obtained.
bool WaitForPerfObjects(std::vector<std::string>& objects, const PerfSourceFactory& makeSource, int attempts,
                        const std::function<void()>& pause);

}  // namespace reportsteps
