/*
 * Sends nothing: it passes a fixed failure message to onFailure, if one is given, and returns 0.
 */
#include "ReportMail.h"
int SendReportMail(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::function<void(const std::string&)>& onFailure)
{
    if (onFailure) onFailure("메일 전송 기능이 아직 없습니다.");
    return 0;
}
