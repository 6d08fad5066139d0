// COM and OLE automation beside the owners of UniqueAny.h (ComPtr, UniqueBstr,
// UniqueSafeArray): a VARIANT that clears itself, access to a SAFEARRAY's
// elements, a thread's COM apartment, and BSTRs made from texts.
#pragma once

#include "common/win/UniqueAny.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace common {

inline UniqueBstr AllocBstr(const wchar_t* pszText)
{
    return UniqueBstr(pszText ? ::SysAllocString(pszText) : nullptr);
}

inline UniqueBstr AllocBstr(const std::wstring& text)
{
    return UniqueBstr(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// A VARIANT cleared when it goes.
class Variant {
public:
    Variant() noexcept { ::VariantInit(&m_var); }
    ~Variant() { ::VariantClear(&m_var); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* ptr() noexcept { return &m_var; }
    VARIANT& get() noexcept { return m_var; }
    const VARIANT& get() const noexcept { return m_var; }
    void Clear() noexcept { ::VariantClear(&m_var); }

private:
    VARIANT m_var;
};

// Direct access to the elements of a SAFEARRAY, given back when it goes.
class SafeArrayAccess {
public:
    explicit SafeArrayAccess(SAFEARRAY* psa) noexcept : m_psa(psa)
    {
        if (!m_psa || FAILED(::SafeArrayAccessData(m_psa, &m_pData)))
            m_pData = nullptr;
    }
    ~SafeArrayAccess()
    {
        if (m_pData)
            ::SafeArrayUnaccessData(m_psa);
    }
    SafeArrayAccess(const SafeArrayAccess&) = delete;
    SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
    const void* data() const noexcept { return m_pData; }

private:
    SAFEARRAY* m_psa;
    void* m_pData = nullptr;
};

// COM on the calling thread while the object lives. When the thread already has
// an apartment of the other kind, the object leaves it as it is.
class ComApartment {
public:
    explicit ComApartment(DWORD dwModel = COINIT_APARTMENTTHREADED) noexcept : m_hr(::CoInitializeEx(nullptr, dwModel))
    {
    }
    ~ComApartment()
    {
        if (SUCCEEDED(m_hr))
            ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // S_OK or S_FALSE (COM was already there); RPC_E_CHANGED_MODE and other
    // failures leave COM as it was.
    HRESULT Result() const noexcept { return m_hr; }
    bool IsReady() const noexcept { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

}  // namespace common
