/*
 * Keeps one per-day request log per process on Windows. OfProcess creates the single instance on
 * first use, and its constructor resolves the folder, fixes today's file path and deletes other
 * days' files. AppendError then adds one INI key per failed request, only while that folder
 * exists.
 */
#include "common/win/UniqueAny.h"

#include "oxruvo/net/RequestLog_win.h"

#include <cstring>

#include "CRUVOParser.h"
#include "oxruvo/net/RequestLogText.h"

namespace ruvo {

namespace {

// The expanded folder, or empty when the variable is unset or the path does
// not fit: a log must never land anywhere but in that folder.
std::string ExpandLogFolder()
{
    char szFolder[MAX_PATH];
    // The returned count includes the terminating null, so anything above MAX_PATH means the text
    // was cut. An unset variable stays as literal %APPDATA% text, which the '%' test catches.
    const DWORD dwNeeded = ExpandEnvironmentStringsA("%APPDATA%\\RUVOLog", szFolder, MAX_PATH);
    if (dwNeeded == 0 || dwNeeded > MAX_PATH || std::strchr(szFolder, '%'))
        return std::string();
    return szFolder;
}

bool IsFolder(const std::string& strPath)
{
    const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CRequestLog& CRequestLog::OfProcess()
{
    static CRequestLog s_log;
    return s_log;
}

CRequestLog::CRequestLog()
{
    m_strFolder = ExpandLogFolder();
    // An empty folder leaves m_strPath empty, which turns every later AppendError into a no-op.
    if (m_strFolder.empty())
        return;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    const std::string strToday = RequestLogFileName(now.wYear, now.wMonth, now.wDay);
    m_strPath = m_strFolder + "\\" + strToday;
    // This runs once per process, with the date fixed here, so a process running past midnight
    // keeps writing to the first day's file.
    DeleteOtherDays(strToday);
}

void CRequestLog::DeleteOtherDays(const std::string& strToday) const
{
    WIN32_FIND_DATAA found = {};
    common::UniqueFindFile hFind(FindFirstFileA((m_strFolder + "\\sock_*.ini").c_str(), &found));
    if (!hFind)
        return;
    do {
        // The pattern also matches through short names ("sock_a.inix" is
        // SOCK_A~1.INI): the long name decides.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsRequestLogFileName(found.cFileName) ||
            lstrcmpiA(found.cFileName, strToday.c_str()) == 0)
            continue;
        DeleteFileA((m_strFolder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(hFind.get(), &found));
}

void CRequestLog::AppendError(int nError, int nTimeout, const CRUVOParser* pRequest) const
{
    // The folder is checked on each call, so creating or removing it turns logging on or off
    // without a restart.
    if (m_strPath.empty() || !IsFolder(m_strFolder))
        return;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    // The tick count keeps two failures in the same second apart: 14:03:07 at tick 0x1A2B gives
    // key "140307.1A2B".
    const std::string strKey = RequestLogKey(now.wHour, now.wMinute, now.wSecond, GetTickCount());
    const std::string strValue = pRequest ? RequestLogValue(nError, nTimeout, pRequest->GetNameFrom(),
                                                            pRequest->GetNameTo(), pRequest->GetCommand())
                                          : RequestLogValue(nError, nTimeout, "", "", "");
    WritePrivateProfileStringA(kRequestLogSection, strKey.c_str(), strValue.c_str(), m_strPath.c_str());
}

}  // namespace ruvo
