// The application object: process-wide start-up, then the main dialog.
#pragma once
#include <windows.h>
#include <string>

class CAPPCommonServiceWnd;

class CKorvaneApp {
public:
    CKorvaneApp() = default;
    // Runs the whole program; returns FALSE when the main dialog has ended.
    BOOL InitInstance();
    // The process's exit code: 0 once the main dialog has run, 1 when the program
    // ended without it (Windows Sockets or the main window could not be set up).
    int ExitCode() const { return m_nExitCode; }

    HINSTANCE m_hInstance = nullptr;
    std::string m_lpCmdLine;  // the command-line tail, after the program path

private:
    void ReportNoMainWindow(bool scheduled);

    int m_nExitCode = 0;
};

// The one application object and the one common service object of the process.
CKorvaneApp* AfxGetApp();
CAPPCommonServiceWnd& CommonService();
