// The common service window of the maker's programs: a hidden child window that
// carries service identification, a service log, notices, the about box and two
// advertisement texts. Korvane has no service behind it, so identification, log,
// version alarm and notices do nothing visible, and both advertisement texts are
// empty; the about box shows the program's name and version.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

class CAPPCommonServiceWnd {
public:
    CAPPCommonServiceWnd() = default;
    ~CAPPCommonServiceWnd();

    CAPPCommonServiceWnd(const CAPPCommonServiceWnd&) = delete;
    CAPPCommonServiceWnd& operator=(const CAPPCommonServiceWnd&) = delete;

    // Service identifier, display name and the service's time budget in ms.
    void SetServiceID(const std::string& serviceId, const std::string& displayName, int nNumber);

    // Creates the window (class null: our own hidden window class). FALSE when the
    // object already has a window or creation fails.
    BOOL Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle, const RECT& rect, HWND hParent,
                UINT nID);
    HWND GetSafeHwnd() const { return m_hWnd; }
    void DestroyWindow();

    // The icon of the about box: resource nIconID of hInstance.
    void SetAppIcon(HINSTANCE hInstance, UINT nIconID);
    void MakeServiceLog();
    void ShowVersionAlarm(HWND hOwner);
    // Returns the notice window; there are no notices, so always null.
    HWND ShowNoticeDialog(HWND hOwner, const char* lpszText, int nParam1, int nParam2);
    // A modal box with the display name and the version from Version.cfg beside
    // the program ("N/A" when missing).
    void ShowAboutDialog(HWND hOwner);

    // Texts placed before the report page and the mail subject; empty.
    std::string GetMainAdHTML() const;
    std::string GetMainAdTITLEAD() const;

    const std::string& GetServiceID() const { return m_strServiceId; }
    const std::string& GetDisplayName() const { return m_strDisplayName; }
    int GetServiceNumber() const { return m_nServiceNumber; }
    // The text the about box shows (two lines: name, then "버전 " and the version).
    std::wstring GetAboutText() const;

private:
    static LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    std::string m_strServiceId;
    std::string m_strDisplayName = "Korvane";
    int m_nServiceNumber = 0;
    HINSTANCE m_hIconInstance = nullptr;
    UINT m_nIconID = 0;
};

#endif  // _WIN32
