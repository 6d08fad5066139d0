// write_report_page <program folder> <output folder>
// Runs one whole report build with the templates of the program folder and
// writes info.htm to the output folder; prints the progress lines (as UTF-8).
#include "common/text/CodePageText_win.h"
#include "korvane/report/CReportBuilder_win.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string ToUtf8(const std::string& ansi)
{
    return codepage::Convert(ansi, codepage::kAnsi, codepage::kUtf8);
}

class PrintingListener : public IReportBuildListener {
public:
    void OnBuildProgress(const std::string& text) override { std::printf("%s\n", ToUtf8(text).c_str()); }
    void OnPageWritten() override { std::printf("page written\n"); }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_report_page <program folder> <output folder>\n");
        return 2;
    }
    PrintingListener listener;
    CReportBuilder builder(argv[1], argv[2], std::string());
    builder.SetListener(&listener);
    builder.BuildReport();
    std::printf("%s\n", builder.GetPagePath().c_str());
    return GetFileAttributesA(builder.GetPagePath().c_str()) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
}
