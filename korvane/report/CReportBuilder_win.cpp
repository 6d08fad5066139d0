/*
 * Runs one report build on Windows. BuildReport waits for the performance-object list, then
 * CollectInformation clears the table and fills it with date and time, system, drive, paging-file
 * and per-directive values. It then expands the title and the HTML page and publishes both through
 * the hand-over object. System probes such as drive type, free space, shell names, paging file
 * sizes and local time are wrapped here and passed to the reportsteps functions, which store the
 * values. Counter sources come from a factory called anew for each object and for the CPU merge.
 */
#include "korvane/report/CReportBuilder_win.h"

#include "common/text/DebugTrace.h"
#include "common/text/Utf8Text.h"
#include "common/win/ComOwners.h"
#include "common/win/ProgramFolder.h"
#include "common/win/UniqueAny.h"
#include "korvane/report/ReportTexts.h"
#include "korvane/report/WmiCollector.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "korvane/shell/outside/CWMICounter.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cinttypes>
#include <cstdio>

namespace {

const char kPagingKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// Queries of empty removable drives must not stop the build with a system
// "insert a disk" box; the thread's error mode says so while the object lives.
class ScopedNoDriveErrorBoxes {
public:
    // SetThreadErrorMode hands back the previous mode in m_dwOld; m_bSet records success, so the
    // destructor restores a mode only when one was replaced.
    ScopedNoDriveErrorBoxes() { m_bSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &m_dwOld) != FALSE; }
    ~ScopedNoDriveErrorBoxes()
    {
        if (m_bSet)
            SetThreadErrorMode(m_dwOld, nullptr);
    }
    ScopedNoDriveErrorBoxes(const ScopedNoDriveErrorBoxes&) = delete;
    ScopedNoDriveErrorBoxes& operator=(const ScopedNoDriveErrorBoxes&) = delete;

private:
    DWORD m_dwOld = 0;
    bool m_bSet = false;
};

class SystemDriveProbe : public reportsteps::IDriveProbe {
public:
    unsigned DriveType(char letter) override { return GetDriveTypeA(Root(letter).c_str()); }

    bool DiskSpace(char letter, uint64_t& totalBytes, uint64_t& freeBytes) override
    {
        ULARGE_INTEGER callerFree, total, free;
        // Only the disk's total and total free bytes are kept; callerFree, the part available to
        // the calling user, is read but not used.
        if (!GetDiskFreeSpaceExA(Root(letter).c_str(), &callerFree, &total, &free))
            return false;
        totalBytes = total.QuadPart;
        freeBytes = free.QuadPart;
        return true;
    }

    std::string DisplayName(char letter) override
    {
        SHFILEINFOA info = {};
        if (!SHGetFileInfoA(Root(letter).c_str(), 0, &info, sizeof(info), SHGFI_DISPLAYNAME))
            return std::string();
        // Forcing the last byte to NUL keeps the string construction inside the buffer even when
        // the name filled it.
        info.szDisplayName[sizeof(info.szDisplayName) - 1] = '\0';
        return info.szDisplayName;
    }

private:
    // The drive's root directory. The calls take "C:\"; a bare "C:" would name the
    // current directory of that drive rather than the drive.
    static std::string Root(char letter) { return std::string(1, letter) + ":\\"; }
};

// A paging file's size. The system keeps paging files open without sharing, so
// where the file attributes cannot be read its directory entry tells the size.
uint64_t PagingFileSize(const std::string& path)
{
    // A 0 from the first query, whether a failure or an empty file, falls through to the directory
    // entry.
    const uint64_t size = CUtilityLib::GetFileSizeEx(path);
    if (size != 0)
        return size;
    WIN32_FIND_DATAA found;
    // FindFirstFileA reads the size from the directory without opening the file; the owner closes
    // the search handle on both returns below.
    const common::UniqueFindFile find(FindFirstFileA(path.c_str(), &found));
    if (!find)
        return 0;
    // Example: high word 1 and low word 16 give 4294967312 bytes.
    return (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

reportsteps::LocalTime CurrentLocalTime()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace

// The template paths are fixed here from the program folder. An empty Meltic path falls back to
// Meltic.exe there. The default factory makes a new CWMICounter on each call.
CReportBuilder::CReportBuilder(const std::string& strProgramFolder, const std::string& strTempFolder,
                               const std::string& strMelticPath)
    : m_strFramePath(programfolder::InFolder(strProgramFolder, programfolder::kFrameTemplate)),
      m_strTypePath(programfolder::InFolder(strProgramFolder, programfolder::kTypeTemplate)),
      m_strMelticPath(strMelticPath.empty() ? programfolder::InFolder(strProgramFolder, programfolder::kMeltic)
                                            : strMelticPath),
      m_handOver(std::make_shared<CReportHandOver>(strTempFolder)),
      m_perfSourceFactory([] { return std::unique_ptr<IPerfCounterSource>(new CWMICounter); })
{
    // The template reads values from this builder's own table; m_infoTable is declared before
    // m_reportTemplate, so it outlives it.
    m_reportTemplate.SetTable(&m_infoTable);
    m_reportTemplate.SetTypeFile(m_strTypePath);
}

void CReportBuilder::SetPerfObjectWait(int nAttempts, unsigned nIntervalMs)
{
    m_nPerfWaitAttempts = nAttempts;
    m_nPerfWaitIntervalMs = nIntervalMs;
}

void CReportBuilder::SetPerfSourceFactory(reportsteps::PerfSourceFactory factory)
{
    m_perfSourceFactory = std::move(factory);
}

void CReportBuilder::_Progress(const std::string& strText)
{
    if (m_pListener)
        m_pListener->OnBuildProgress(strText);
}

void CReportBuilder::BuildReport()
{
    // The wait runs first, so m_arrPerfObjects is filled before the LoadInformation directives ask
    // for performance objects.
    WaitForPerfObjects();
    CollectInformation();

    // The title is stored before the page is expanded, so the page may show it.
    std::vector<std::string> titleLines;
    // The MAILTITLE lines are joined and expanded in plain mode, then stored under TITLE, where
    // the page expansion and the mail both find it.
    CUtilityLib::GetPrivateProfileSectionA("MAILTITLE", titleLines, m_strTypePath);
    m_infoTable.SetInfo("TITLE", m_reportTemplate.Expand(reportsteps::JoinTitleLines(titleLines)));

    // The title is plain text (the mail subject); the page is HTML, so the
    // collected texts in it, the title among them, are escaped there.
    const std::string page = m_reportTemplate.ExpandHtml(m_strAdHTML + CUtilityLib::LoadFileData(m_strFramePath));
    // A failed Publish is only traced; the build goes on and the listener is still told
    // OnPageWritten.
    if (!m_handOver->Publish(m_infoTable.GetInfo("TITLE"), page))
        DebugTrace("info.htm not written: %s", GetPagePath().c_str());

    Sleep(500);
    if (m_pListener)
        m_pListener->OnPageWritten();
}

void CReportBuilder::CollectInformation()
{
    // Clearing first leaves only this build's keys, so a key no step sets any more does not keep
    // an old value.
    m_infoTable.ClearInfo();
    reportsteps::StoreDateTimeKeys(m_infoTable, CurrentLocalTime());

    _Progress(utf8::ToAnsi(reporttexts::kLoadingSystem));
    CollectSystemInfo(m_infoTable);

    _Progress(utf8::ToAnsi(reporttexts::kLoadingDrives));
    CollectDriveInfo(m_infoTable);
    CollectPagingFiles(m_infoTable);

    std::vector<std::string> keys, values;
    CUtilityLib::GetPrivateProfileSectionA("LoadInformation", keys, values, m_strTypePath);
    // The LoadInformation entries run in file order. A performance object is read through a fresh
    // counter source; every other directive is a WMI class query run with the Meltic path.
    for (const auto& directive : reportsteps::ParseDirectives(keys, values)) {
        if (directive.kind == reportsteps::Directive::PerfObject) {
            _Progress(utf8::ToAnsi(reporttexts::kLoadingPrefix) + directive.object);
            CollectPerfObject(m_infoTable, directive.object);
        } else {
            _Progress(utf8::ToAnsi(reporttexts::kLoadingPrefix) + directive.wmiClass);
            CollectWmiClass(m_infoTable, directive.wmiNamespace, directive.wmiClass, m_strMelticPath);
        }
    }

    MergeProcessCpu(m_infoTable);
    _Progress(utf8::ToAnsi(reporttexts::kComposing));
}

void CReportBuilder::CollectSystemInfo(CInfoTable& table)
{
    table.SetInfo("COMPUTER_NAME", CUtilityLib::GetComputerNameA());

    if (m_strLocalIP.empty()) {
        std::vector<std::string> addresses;
        CUtilityLib::GetLocalAllIP(addresses);
        for (size_t i = 0; i < addresses.size(); ++i)
            m_strLocalIP += (i ? "," : "") + addresses[i];
    }
    table.SetInfo("LOCAL_IP", m_strLocalIP);

    std::string speed, vendor, number;
    CUtilityLib::GetCPUInfo(speed, vendor, number);
    table.SetInfo("CPU_SPEED", speed);
    table.SetInfo("CPU_VENDER", vendor);
    table.SetInfo("CPU_NUMBER", number);

    std::string total, free, percent, vtotal, vfree, vpercent;
    GetMemoryInfo(total, free, percent, vtotal, vfree, vpercent);
    table.SetInfo("MEM_TOTAL", total);
    table.SetInfo("MEM_FREE", free);
    table.SetInfo("MEM_PERCENT", percent);
    table.SetInfo("MEM_VTOTAL", vtotal);
    table.SetInfo("MEM_VFREE", vfree);
    table.SetInfo("MEM_VPERCENT", vpercent);

    table.SetInfo("VGA_INFO", CUtilityLib::GetVideoCardInfo());

    std::string version, name;
    CUtilityLib::GetOSVersion(version, name);
    table.SetInfo("OS_NAME", name);
    table.SetInfo("OS_VERSION", version);
}

void CReportBuilder::GetMemoryInfo(std::string& strTotal, std::string& strFree, std::string& strPercent,
                                   std::string& strVTotal, std::string& strVFree, std::string& strVPercent)
{
    // GlobalMemoryStatusEx requires dwLength to be set before the call.
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    reportsteps::MemoryFigures figures;
    // A failed query leaves every figure 0, which formats as 0 without dividing by it.
    if (GlobalMemoryStatusEx(&status)) {
        figures.totalPhys = status.ullTotalPhys;
        figures.availPhys = status.ullAvailPhys;
        figures.totalVirtual = status.ullTotalVirtual;
        figures.availVirtual = status.ullAvailVirtual;
    }
    const reportsteps::MemoryTexts texts = reportsteps::FormatMemory(figures);
    strTotal = texts.total;
    strFree = texts.free;
    strPercent = texts.percent;
    strVTotal = texts.vtotal;
    strVFree = texts.vfree;
    strVPercent = texts.vpercent;
}

double CReportBuilder::ToDouble(uint64_t nValue)
{
    return reportsteps::ToDouble(nValue);
}

void CReportBuilder::CollectDriveInfo(CInfoTable& table)
{
    // COM stays initialised and drive error boxes stay off for the whole drive walk; both are
    // undone in reverse order when the function returns.
    const common::ComApartment com;  // the shell's display names need COM
    ScopedNoDriveErrorBoxes noErrorBoxes;
    SystemDriveProbe probe;
    reportsteps::CollectDrives(table, probe);
}

void CReportBuilder::CollectPagingFiles(CInfoTable& table)
{
    std::vector<std::string> entries, existing;
    CUtilityLib::ReadRegistryMultiString(HKEY_LOCAL_MACHINE, kPagingKey, "PagingFiles", entries);
    CUtilityLib::ReadRegistryMultiString(HKEY_LOCAL_MACHINE, kPagingKey, "ExistingPageFiles", existing);
    const uint64_t total = reportsteps::SumPagingFiles(
        entries, existing, PagingFileSize, [](const std::string& entry) { DebugTrace("%s", entry.c_str()); });
    char text[32];
    // 32 bytes hold any signed 64-bit decimal, which is at most 20 characters with its sign.
    std::snprintf(text, sizeof(text), "%" PRId64, static_cast<int64_t>(total));
    table.SetInfo("TOTAL_PAGE_SIZE", text);
}

void CReportBuilder::WaitForPerfObjects()
{
    // The interval is captured by value, not through this. With the defaults, 60 attempts 10000 ms
    // apart, the wait can last about ten minutes.
    const DWORD interval = m_nPerfWaitIntervalMs;
    reportsteps::WaitForPerfObjects(m_arrPerfObjects, m_perfSourceFactory, m_nPerfWaitAttempts,
                                    [interval] { Sleep(interval); });
}

bool CReportBuilder::IsPerfObjectListed(const std::string& strName) const
{
    for (const auto& object : m_arrPerfObjects)
        if (object == strName)
            return true;
    return false;
}

void CReportBuilder::CollectPerfObject(CInfoTable& table, const std::string& strObject)
{
    auto source = m_perfSourceFactory();
    // A factory that returns null skips the object and leaves its keys unset.
    if (source)
        reportsteps::CollectPerfObject(table, strObject, m_arrPerfObjects, *source);
}

void CReportBuilder::MergeProcessCpu(CInfoTable& table)
{
    auto source = m_perfSourceFactory();
    // This follows the same pattern as CollectPerfObject: a source of its own, skipped when the
    // factory yields none.
    if (source)
        reportsteps::MergeProcessCpu(table, *source);
}
