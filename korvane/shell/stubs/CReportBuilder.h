// Stand-in for the report build until it lands in this branch.
#pragma once
#include <string>

// Receives BuildReport's progress: text steps, then one call once the page file is saved.
class IReportBuildListener {
public:
    virtual ~IReportBuildListener() = default;
    virtual void OnProgressText(const std::string& text) = 0;
    virtual void OnPageWritten() = 0;
};

class CReportBuilder {
public:
    // The three paths are only stored; BuildReport does not read them.
    CReportBuilder(const std::string& framePath, const std::string& typePath, const std::string& melticPath)
        : m_frame(framePath), m_type(typePath), m_meltic(melticPath) {}
    void BuildReport(IReportBuildListener* listener);
    // Empty until BuildReport has run.
    std::string GetTitle() const { return m_title; }
    static std::string GetPagePath();

private:
    std::string m_frame, m_type, m_meltic, m_title;
};
