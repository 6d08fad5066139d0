// The built report as the build hands it on: the title (the table's "TITLE"
// value, the mail subject) and the page in info.htm in the temporary folder,
// which the browser shows and the mail sends. This is the one place that knows
// the page's path.
//
// The build publishes title and page together; the mail takes both under the
// same lock, so it never pairs one build's title with another build's page, nor
// reads a page that a refresh is writing. The lock is held for the page's file
// and nothing else: no call into other code happens under it.
#pragma once

#include <mutex>
#include <string>

// What the mail sends: one build's title and page.
struct SReportSnapshot {
    std::string strTitle;
    std::string strPage;
};

class CReportHandOver {
public:
    // strTempFolder receives info.htm (empty: the system's temporary folder).
    explicit CReportHandOver(const std::string& strTempFolder = std::string());
    CReportHandOver(const CReportHandOver&) = delete;
    CReportHandOver& operator=(const CReportHandOver&) = delete;

    const std::string& GetPagePath() const { return m_strPagePath; }

    // Writes the page to info.htm and keeps the title with it. False when the
    // page was not written; the title is kept all the same, as the table has it.
    bool Publish(const std::string& strTitle, const std::string& strPage);

    // The title last published (empty before the first build of this run) and
    // the page as info.htm holds it now (empty when there is none).
    SReportSnapshot Take() const;

private:
    const std::string m_strPagePath;
    mutable std::mutex m_lock;
    std::string m_strTitle;
};
