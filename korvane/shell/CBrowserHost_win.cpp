/*
 * Wraps the web browser control held by atl.dll's container window. atl.dll is loaded once, and
 * the container class is registered through its AtlAxWinInit export. Attach asks the container for
 * its control and keeps the control's IWebBrowser2 interface in m_pBrowser, dropping any earlier
 * one first. Navigate, Refresh and Reload return E_POINTER while no browser is attached. Addresses
 * cross into and out of the browser as ANSI text converted to and from wide strings.
 */
#include "korvane/shell/CBrowserHost_win.h"
#include <ole2.h>
#include "common/text/CodePageText_win.h"
#include "common/win/ComOwners.h"

namespace {
using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

// atl.dll ships with every Windows; it stays loaded for the life of the process
// because the container class it registers points into it.
HMODULE AtlModule()
{
    // A function-local static, so LoadLibraryA runs once, on the first call; a failed load keeps
    // null and is not retried.
    static HMODULE module = LoadLibraryA("atl.dll");
    return module;
}

}  // namespace

CBrowserHost::~CBrowserHost()
{
    Detach();
}

bool CBrowserHost::RegisterContainerClass()
{
    HMODULE atl = AtlModule();
    if (!atl)
        return false;
    // FARPROC is cast through void* to the typed function pointer.
    auto init = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    return init && init();
}

bool CBrowserHost::Attach(HWND hContainer)
{
    // The earlier browser is dropped first, so a failed attach leaves the host detached.
    Detach();
    HMODULE atl = AtlModule();
    if (!atl || !hContainer)
        return false;
    auto getControl =
        reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    if (!getControl)
        return false;
    common::ComPtr<IUnknown> pUnk;
    if (FAILED(getControl(hContainer, pUnk.put())) || !pUnk)
        return false;
    if (FAILED(pUnk->QueryInterface(IID_IWebBrowser2, m_pBrowser.put_void())))
        m_pBrowser.release();
    // Only an actual browser is made silent; any other control leaves m_pBrowser empty and Attach
    // returns false.
    if (m_pBrowser)
        m_pBrowser->put_Silent(VARIANT_TRUE);  // no script error boxes over the report
    return static_cast<bool>(m_pBrowser);
}

void CBrowserHost::Detach()
{
    m_pBrowser.reset();
}

HRESULT CBrowserHost::Navigate(const std::string& url)
{
    if (!m_pBrowser)
        return E_POINTER;
    const common::UniqueBstr address = common::AllocBstr(codepage::ToWide(url, codepage::kAnsi));
    // VariantInit makes the VARIANT VT_EMPTY, which tells Navigate that the four optional
    // arguments are not supplied.
    VARIANT empty;
    VariantInit(&empty);
    return m_pBrowser->Navigate(address.get(), &empty, &empty, &empty, &empty);
}

HRESULT CBrowserHost::Refresh()
{
    if (!m_pBrowser)
        return E_POINTER;
    return m_pBrowser->Refresh();
}

HRESULT CBrowserHost::Reload(const std::string& url)
{
    const HRESULT hr = Refresh();
    // E_POINTER is passed through, because Navigate would fail the same way without a browser; any
    // other failure of Refresh sends the browser to url again.
    return SUCCEEDED(hr) || hr == E_POINTER ? hr : Navigate(url);
}

std::string CBrowserHost::GetLocationURL() const
{
    if (!m_pBrowser)
        return std::string();
    common::UniqueBstr location;
    // A failed property read or a null BSTR both give an empty string.
    if (FAILED(m_pBrowser->get_LocationURL(location.put())) || !location)
        return std::string();
    return codepage::FromWide(location.get(), codepage::kAnsi);
}
