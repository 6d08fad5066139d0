/*
 * Writes a one-heading page, titled with the computer name, to info.htm in the temp folder, and
 * reports progress around fixed pauses. Each listener call is skipped when the listener is null.
 */
#include "CReportBuilder.h"
#include "CUtilityLib.h"
#include <windows.h>

std::string CReportBuilder::GetPagePath() { return CUtilityLib::GetTempDirectory() + "\\info.htm"; }

void CReportBuilder::BuildReport(IReportBuildListener* l)
{
    if (l) l->OnProgressText("정보 로딩중 : 시스템 정보 로딩 중");
    Sleep(300);
    if (l) l->OnProgressText("표시할 정보 구성하는 중...");
    m_title = "[Korvane] " + CUtilityLib::GetComputerNameA();
    std::string page = "<html><body><h1>" + m_title + "</h1></body></html>";
    CUtilityLib::SaveFileData(page, GetPagePath(), 0);
    Sleep(500);
    if (l) l->OnPageWritten();
}
