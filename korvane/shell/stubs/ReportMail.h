// Stand-in for the report mail until it lands in this branch.
#pragma once
#include <functional>
#include <string>

int SendReportMail(const std::string& recipients, const std::string& title, const std::string& adTitlePrefix,
                   const std::string& configPath, const std::string& infoPath,
                   const std::function<void(const std::string&)>& onFailure);
