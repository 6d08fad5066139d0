// Writing the report page (info.htm) into the temporary folder, which a scheduled
// run shares with every user of the machine while it runs as SYSTEM.
#pragma once

#ifdef _WIN32
#include <string>

// Replaces the file with the page. The bytes go to a new file beside it, created
// exclusively under a random name (an existing file or link of that name is never
// opened), which is then moved over the page. When the page cannot be replaced
// that way (a reader holds it open), it is rewritten in place, unless it is a link
// (a reparse point, or a file with more than one name): a page that is not our own
// file is left alone. False when the page was not written.
bool SaveReportPage(const std::string& strPath, const std::string& strPage);
#endif
