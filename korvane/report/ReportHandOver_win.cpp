/*
 * Fixes the page path once at construction and runs Publish and Take under one mutex, so a taken
 * title and page always come from the same completed Publish.
 */
#include "korvane/report/ReportHandOver_win.h"

#include "common/win/ProgramFolder.h"
#include "korvane/report/ReportPageFile_win.h"
#include "korvane/shell/outside/CUtilityLib.h"

CReportHandOver::CReportHandOver(const std::string& strTempFolder)
    : m_strPagePath(programfolder::InFolder(strTempFolder.empty() ? CUtilityLib::GetTempDirectory() : strTempFolder,
                                            programfolder::kReportPage))
{
}

bool CReportHandOver::Publish(const std::string& strTitle, const std::string& strPage)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strTitle = strTitle;
    return SaveReportPage(m_strPagePath, strPage);
}

SReportSnapshot CReportHandOver::Take() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_strTitle, CUtilityLib::LoadFileData(m_strPagePath)};
}
