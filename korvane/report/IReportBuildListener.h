// What a report build tells its owner while it runs. Called on the building
// thread; the owner forwards to its windows by posting, never by calling them.
#pragma once

#include <string>

class IReportBuildListener {
public:
    virtual ~IReportBuildListener() = default;
    // A progress line for the wait dialog (code page 949 text).
    virtual void OnBuildProgress(const std::string& strText) = 0;
    // info.htm has been written (or its writing failed) and the build is over.
    virtual void OnPageWritten() = 0;
};
