// Owners for the COM and OLE automation resources Meltic handles: each frees
// its resource exactly once, on every path.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace meltic {

// A BSTR owned for its lifetime.
class CBstr {
public:
    explicit CBstr(const wchar_t* text) : m_bstr(text ? SysAllocString(text) : nullptr) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR get() const { return m_bstr; }

private:
    BSTR m_bstr;
};

// A VARIANT cleared when it goes.
class CVariant {
public:
    CVariant() { VariantInit(&m_var); }
    ~CVariant() { VariantClear(&m_var); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    VARIANT* ptr() { return &m_var; }
    VARIANT& get() { return m_var; }
    const VARIANT& get() const { return m_var; }
    void Clear() { VariantClear(&m_var); }

private:
    VARIANT m_var;
};

// A SAFEARRAY that this code received and must destroy.
class CSafeArray {
public:
    CSafeArray() = default;
    ~CSafeArray() { reset(); }
    CSafeArray(const CSafeArray&) = delete;
    CSafeArray& operator=(const CSafeArray&) = delete;
    SAFEARRAY** receive() { reset(); return &m_psa; }
    SAFEARRAY* get() const { return m_psa; }
    void reset()
    {
        if (m_psa)
            SafeArrayDestroy(m_psa);
        m_psa = nullptr;
    }

private:
    SAFEARRAY* m_psa = nullptr;
};

// Direct access to the elements of a SAFEARRAY, released when it goes.
class CSafeArrayData {
public:
    explicit CSafeArrayData(SAFEARRAY* psa) : m_psa(psa)
    {
        if (!m_psa || FAILED(SafeArrayAccessData(m_psa, &m_pData)))
            m_pData = nullptr;
    }
    ~CSafeArrayData()
    {
        if (m_pData)
            SafeArrayUnaccessData(m_psa);
    }
    CSafeArrayData(const CSafeArrayData&) = delete;
    CSafeArrayData& operator=(const CSafeArrayData&) = delete;
    const void* data() const { return m_pData; }

private:
    SAFEARRAY* m_psa;
    void* m_pData = nullptr;
};

// A COM interface pointer released when it goes or is replaced.
template <typename T>
class CComPtr {
public:
    CComPtr() = default;
    ~CComPtr() { Release(); }
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For functions that hand out a new reference.
    T** receive() { Release(); return &m_p; }
    void** receiveVoid() { return reinterpret_cast<void**>(receive()); }
    void Release()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

} // namespace meltic
