// One report build: collects the state of the computer into the information
// table, expands the mail title and the report page from the two template files
// of the program folder, and writes the page to info.htm in the temporary folder.
//
// The main dialog owns one builder and runs BuildReport on its refresh worker
// thread; the builder talks back only through IReportBuildListener. The table
// keeps the last build's values ("TITLE" for the mail) until the next build.
// A builder is used by one thread at a time.
#pragma once

#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "korvane/report/IReportBuildListener.h"
#include "korvane/report/ReportSteps.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane/report/ReportHandOver_win.h"

class CReportBuilder {
public:
    // strProgramFolder holds form_frame.cfg and form_type.cfg; strTempFolder
    // receives info.htm (empty: the system's temporary folder); strMelticPath is the
    // WMI tool (empty: Meltic.exe in the program folder).
    CReportBuilder(const std::string& strProgramFolder, const std::string& strTempFolder,
                   const std::string& strMelticPath);
    CReportBuilder(const CReportBuilder&) = delete;
    CReportBuilder& operator=(const CReportBuilder&) = delete;

    void SetListener(IReportBuildListener* pListener) { m_pListener = pListener; }
    // The advertisement HTML put in front of the page template (may be empty).
    void SetMainAdHTML(const std::string& strHtml) { m_strAdHTML = strHtml; }

    // The whole build; returns after info.htm is written and OnPageWritten was told.
    void BuildReport();
    // Its collection step: every value into the table.
    void CollectInformation();

    // Computer name, addresses, processor, memory, video adapter, operating system.
    void CollectSystemInfo(CInfoTable& table);
    // The object list DRIVE of the fixed and removable drives.
    void CollectDriveInfo(CInfoTable& table);
    // "TOTAL_PAGE_SIZE".
    void CollectPagingFiles(CInfoTable& table);
    void GetMemoryInfo(std::string& strTotal, std::string& strFree, std::string& strPercent, std::string& strVTotal,
                       std::string& strVFree, std::string& strVPercent);
    static double ToDouble(uint64_t nValue);

    // Fills m_arrPerfObjects, waiting while the system does not list its objects yet.
    void WaitForPerfObjects();
    bool IsPerfObjectListed(const std::string& strName) const;
    void CollectPerfObject(CInfoTable& table, const std::string& strObject);
    void MergeProcessCpu(CInfoTable& table);

    CInfoTable& GetInfoTable() { return m_infoTable; }
    const CInfoTable& GetInfoTable() const { return m_infoTable; }
    // Where title and page go when a build is over; shared with the display and
    // the mail, which may outlive the builder's use on a worker.
    std::shared_ptr<const CReportHandOver> GetHandOver() const { return m_handOver; }
    // The temporary folder's info.htm.
    const std::string& GetPagePath() const { return m_handOver->GetPagePath(); }

    // How the performance-object wait and the counters are obtained; the defaults
    // are 60 attempts 10000 ms apart and CWMICounter. For tests and diagnostics.
    void SetPerfObjectWait(int nAttempts, unsigned nIntervalMs);
    void SetPerfSourceFactory(reportsteps::PerfSourceFactory factory);

    std::string m_strFramePath;
    std::string m_strTypePath;
    std::string m_strMelticPath;
    // The joined addresses, computed once per program run (while empty).
    std::string m_strLocalIP;
    std::vector<std::string> m_arrPerfObjects;

private:
    void _Progress(const std::string& strText);

    std::shared_ptr<CReportHandOver> m_handOver;
    CInfoTable m_infoTable;
    CReportTemplate m_reportTemplate;
    IReportBuildListener* m_pListener = nullptr;
    std::string m_strAdHTML;
    int m_nPerfWaitAttempts = 60;
    unsigned m_nPerfWaitIntervalMs = 10000;
    reportsteps::PerfSourceFactory m_perfSourceFactory;
};
