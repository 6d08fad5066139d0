// The per-day request log of the blocking record client. Its path is fixed by
// the first request of the process, which also deletes the log files of other
// days. Lines are written only while the folder exists: the library never
// creates it, so an administrator turns the log on by creating
// %APPDATA%\RUVOLog.
#pragma once

#include <string>

class CRUVOParser;

namespace ruvo {

class CRequestLog {
public:
    // The log of this process; the first call fixes its path.
    static CRequestLog& OfProcess();

    // One "BSock_Error" line for a failed request.
    void AppendError(int nError, int nTimeout, const CRUVOParser* pRequest) const;

    // Empty when %APPDATA% could not be expanded into a usable path.
    const std::string& Folder() const { return m_strFolder; }
    const std::string& Path() const { return m_strPath; }

private:
    CRequestLog();
    void DeleteOtherDays(const std::string& strToday) const;

    std::string m_strFolder;
    std::string m_strPath;
};

}  // namespace ruvo
