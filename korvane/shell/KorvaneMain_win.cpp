// Program entry: hands the command line to the application object and makes
// sure no worker outlives the main dialog for long.
#include <windows.h>
#include <string>

#include "korvane/shell/CKorvaneApp_win.h"
#include "korvane/shell/CWorkerThreads_win.h"

namespace {
// How long a worker that is still busy when the main dialog ends may keep the
// process; after that the process ends without it.
constexpr unsigned long kWorkerGraceMs = 2000;

// The text after the program path, as the system hands it over.
std::string CommandTail()
{
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    AfxGetApp()->m_hInstance = hInstance;
    AfxGetApp()->m_lpCmdLine = CommandTail();
    CKorvaneApp* app = AfxGetApp();
    app->InitInstance();
    // A worker still busy (a report build or a mail that outlived the run) must
    // not keep the process alive nor see the process's objects torn down under it.
    if (!CWorkerThreads::WaitAll(kWorkerGraceMs))
        TerminateProcess(GetCurrentProcess(), UINT(app->ExitCode()));
    return app->ExitCode();
}
