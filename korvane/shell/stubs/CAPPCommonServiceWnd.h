// Stand-in for the common service window until it lands in this branch.
#pragma once
#include <windows.h>
#include <string>

// Only Create does real work; the other members do nothing or return empty values, except
// ShowAboutDialog, which shows a plain message box.
class CAPPCommonServiceWnd {
public:
    void SetServiceID(const char* id, const char* name, int n) {}
    BOOL Create(HWND hParent);
    HWND GetSafeHwnd() const { return m_hWnd; }
    void SetAppIcon(HINSTANCE, UINT) {}
    void MakeServiceLog() {}
    void ShowVersionAlarm(HWND) {}
    HWND ShowNoticeDialog(HWND, const char*, int, int) { return nullptr; }
    void ShowAboutDialog(HWND owner) { MessageBoxA(owner, "Korvane", "Korvane", MB_OK); }
    std::string GetMainAdHTML() { return std::string(); }
    std::string GetMainAdTITLEAD() { return std::string(); }
    // Null until Create succeeds; GetSafeHwnd returns it as is.
    HWND m_hWnd = nullptr;
};
