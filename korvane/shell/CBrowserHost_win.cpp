#include "korvane/shell/CBrowserHost_win.h"
#include "korvane/shell/WideText_win.h"
#include <exdisp.h>
#include <ole2.h>

namespace {
using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

// atl.dll ships with every Windows; it stays loaded for the life of the process
// because the container class it registers points into it.
HMODULE AtlModule()
{
    static HMODULE module = LoadLibraryA("atl.dll");
    return module;
}

// A BSTR that frees itself.
class CBstr {
public:
    explicit CBstr(const std::wstring& s) : m_b(SysAllocStringLen(s.data(), UINT(s.size()))) {}
    CBstr() = default;
    ~CBstr() { SysFreeString(m_b); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR* Out() { return &m_b; }
    BSTR Get() const { return m_b; }

private:
    BSTR m_b = nullptr;
};
}  // namespace

CBrowserHost::~CBrowserHost() { Detach(); }

bool CBrowserHost::RegisterContainerClass()
{
    HMODULE atl = AtlModule();
    if (!atl) return false;
    auto init = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    return init && init();
}

bool CBrowserHost::Attach(HWND hContainer)
{
    Detach();
    HMODULE atl = AtlModule();
    if (!atl || !hContainer) return false;
    auto getControl =
        reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    if (!getControl) return false;
    IUnknown* pUnk = nullptr;
    if (FAILED(getControl(hContainer, &pUnk)) || !pUnk) return false;
    HRESULT hr = pUnk->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_pBrowser));
    pUnk->Release();
    if (FAILED(hr)) m_pBrowser = nullptr;
    if (m_pBrowser) m_pBrowser->put_Silent(VARIANT_TRUE);  // no script error boxes over the report
    return m_pBrowser != nullptr;
}

void CBrowserHost::Detach()
{
    if (m_pBrowser) {
        m_pBrowser->Release();
        m_pBrowser = nullptr;
    }
}

HRESULT CBrowserHost::Navigate(const std::string& url)
{
    if (!m_pBrowser) return E_POINTER;
    CBstr address(WideFromAnsi(url));
    VARIANT empty;
    VariantInit(&empty);
    return m_pBrowser->Navigate(address.Get(), &empty, &empty, &empty, &empty);
}

HRESULT CBrowserHost::Refresh()
{
    if (!m_pBrowser) return E_POINTER;
    return m_pBrowser->Refresh();
}

HRESULT CBrowserHost::Reload(const std::string& url)
{
    const HRESULT hr = Refresh();
    return SUCCEEDED(hr) || hr == E_POINTER ? hr : Navigate(url);
}

std::string CBrowserHost::GetLocationURL() const
{
    if (!m_pBrowser) return std::string();
    CBstr location;
    if (FAILED(m_pBrowser->get_LocationURL(location.Out())) || !location.Get()) return std::string();
    return AnsiFromWide(location.Get());
}
