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

    HINSTANCE m_hInstance = nullptr;
    std::string m_lpCmdLine;  // the command-line tail, after the program path
};

// The one application object and the one common service object of the process.
CKorvaneApp* AfxGetApp();
CAPPCommonServiceWnd& CommonService();
