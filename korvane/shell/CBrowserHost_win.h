// The report display: the web browser control inside atl.dll's container
// window ("AtlAxWin", created by the dialog template). Owns the browser's
// COM interface and releases it when the dialog goes away.
#pragma once
#include <windows.h>
#include <exdisp.h>

#include <string>

#include "common/win/UniqueAny.h"

class CBrowserHost {
public:
    CBrowserHost() = default;
    ~CBrowserHost();
    CBrowserHost(const CBrowserHost&) = delete;
    CBrowserHost& operator=(const CBrowserHost&) = delete;

    // Registers the container window class; must run before a dialog that holds
    // one is created. Safe to call more than once.
    static bool RegisterContainerClass();

    // Takes the browser out of the container window; false when it holds none.
    bool Attach(HWND hContainer);
    void Detach();
    bool IsAttached() const { return static_cast<bool>(m_pBrowser); }

    HRESULT Navigate(const std::string& url);
    HRESULT Refresh();
    // Reloads the page; when the browser cannot (it holds no document, as after a
    // page that failed to load), it is sent to the address again.
    HRESULT Reload(const std::string& url);
    // The address the browser was last sent to (empty before any navigation).
    std::string GetLocationURL() const;

private:
    common::ComPtr<IWebBrowser2> m_pBrowser;
};
