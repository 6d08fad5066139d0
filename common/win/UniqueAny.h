// Move-only owners of operating-system resources: one template, UniqueAny, with
// the function that frees the resource as a template argument, and an alias for
// each kind of resource the code base holds. An owner frees what it holds when
// it goes out of scope or is given something else, on every path; release()
// hands the resource back without freeing it. ScopeGuard covers the clean-up
// that is no resource of its own.
//
// Every owner of a system resource in the code base is one of these, or one of
// the few scope types beside this file (GdiScopes.h, ComOwners.h, LockGuards.h).
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <pdh.h>
#include <security.h>
#include <wincrypt.h>
#include <windns.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace common {

namespace detail {

// The empty value is given as bits so that pointers, integers (sockets) and the
// two-word SSPI handles fit one template parameter.
template <typename T>
T FromBits(std::uintptr_t nBits) noexcept
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(nBits);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(nBits);
    } else {
        static_assert(sizeof(T) % sizeof(std::uintptr_t) == 0, "a handle made of machine words");
        std::uintptr_t words[sizeof(T) / sizeof(std::uintptr_t)];
        for (std::uintptr_t& word : words)
            word = nBits;
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }
}

template <typename T>
bool SameValue(const T& a, const T& b) noexcept
{
    if constexpr (std::is_scalar_v<T>)
        return a == b;
    else
        return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace detail

// Owns one value of type T; Close(value) frees it. InvalidBits is the empty value.
template <typename T, auto Close, std::uintptr_t InvalidBits = 0>
class UniqueAny {
public:
    static T Invalid() noexcept { return detail::FromBits<T>(InvalidBits); }

    UniqueAny() noexcept : m_value(Invalid()) {}
    explicit UniqueAny(T value) noexcept : m_value(value) {}
    ~UniqueAny() { reset(); }

    UniqueAny(UniqueAny&& other) noexcept : m_value(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;

    T get() const noexcept { return m_value; }
    bool valid() const noexcept { return !detail::SameValue(m_value, Invalid()); }
    explicit operator bool() const noexcept { return valid(); }

    // For pointers to objects (COM interfaces, system-allocated structures).
    template <typename U = T, typename = std::enable_if_t<std::is_pointer_v<U>>>
    U operator->() const noexcept
    {
        return m_value;
    }

    // Frees what is held and takes the new value.
    void reset(T value = Invalid()) noexcept
    {
        const T old = std::exchange(m_value, value);
        if (!detail::SameValue(old, Invalid()))
            Close(old);
    }
    // Gives up ownership without freeing.
    T release() noexcept { return std::exchange(m_value, Invalid()); }

    // For a call that hands out a new resource through a pointer: frees what is
    // held first. A call that fails must leave the value empty.
    T* put() noexcept
    {
        reset();
        return &m_value;
    }
    template <typename U = T, typename = std::enable_if_t<std::is_pointer_v<U>>>
    void** put_void() noexcept
    {
        return reinterpret_cast<void**>(put());
    }
    // For a call that takes the held handle by address and keeps it (SSPI).
    T* addressof() noexcept { return &m_value; }

private:
    T m_value;
};

namespace detail {

template <typename I>
void ReleaseInterface(I* p) noexcept
{
    p->Release();
}
inline void FreeCredentials(CredHandle h) noexcept
{
    ::FreeCredentialsHandle(&h);
}
inline void DeleteContext(CtxtHandle h) noexcept
{
    ::DeleteSecurityContext(&h);
}
inline void FreeDnsRecords(DNS_RECORDA* p) noexcept
{
    ::DnsFree(p, DnsFreeRecordList);
}
inline void FreeLocal(void* p) noexcept
{
    ::LocalFree(p);
}
inline void DeleteGdiObject(HGDIOBJ h) noexcept
{
    ::DeleteObject(h);
}

}  // namespace detail

constexpr std::uintptr_t kAllBits = ~std::uintptr_t(0);

// Kernel objects whose empty value is null: events, mutexes, threads, processes,
// file mappings.
using UniqueHandle = UniqueAny<HANDLE, &::CloseHandle>;
using UniqueEvent = UniqueHandle;
using UniqueFileMapping = UniqueHandle;
// CreateFile reports failure as INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<HANDLE, &::CloseHandle, kAllBits>;
using UniqueFindFile = UniqueAny<HANDLE, &::FindClose, kAllBits>;
using UniqueMappedView = UniqueAny<void*, &::UnmapViewOfFile>;
using UniqueModule = UniqueAny<HMODULE, &::FreeLibrary>;
using UniqueRegKey = UniqueAny<HKEY, &::RegCloseKey>;
// Memory the system allocated with LocalAlloc (FormatMessage, CryptProtectData).
template <typename T>
using UniqueLocalMemory = UniqueAny<T*, &detail::FreeLocal>;

// Windows and GDI objects.
using UniqueWindow = UniqueAny<HWND, &::DestroyWindow>;
using UniqueIcon = UniqueAny<HICON, &::DestroyIcon>;
using UniqueFont = UniqueAny<HFONT, &detail::DeleteGdiObject>;
using UniqueBrush = UniqueAny<HBRUSH, &detail::DeleteGdiObject>;
using UniquePen = UniqueAny<HPEN, &detail::DeleteGdiObject>;
using UniqueBitmap = UniqueAny<HBITMAP, &detail::DeleteGdiObject>;
using UniqueHook = UniqueAny<HHOOK, &::UnhookWindowsHookEx>;
using UniqueMemoryDC = UniqueAny<HDC, &::DeleteDC>;  // CreateCompatibleDC

// Sockets and name lookups.
using UniqueSocket = UniqueAny<SOCKET, &::closesocket, INVALID_SOCKET>;
using UniqueWsaEvent = UniqueAny<WSAEVENT, &::WSACloseEvent>;
using UniqueAddrInfo = UniqueAny<addrinfo*, &::freeaddrinfo>;
using UniqueDnsRecords = UniqueAny<DNS_RECORDA*, &detail::FreeDnsRecords>;

// Performance counters.
using UniquePdhQuery = UniqueAny<PDH_HQUERY, &::PdhCloseQuery>;

// SSPI and certificates. An SSPI handle is empty when both its words are all ones.
using UniqueCredentials = UniqueAny<CredHandle, &detail::FreeCredentials, kAllBits>;
using UniqueSecurityContext = UniqueAny<CtxtHandle, &detail::DeleteContext, kAllBits>;
using UniqueContextBuffer = UniqueAny<void*, &::FreeContextBuffer>;
using UniqueCertContext = UniqueAny<PCCERT_CONTEXT, &::CertFreeCertificateContext>;
using UniqueCertChain = UniqueAny<PCCERT_CHAIN_CONTEXT, &::CertFreeCertificateChain>;

// COM and OLE automation.
template <typename I>
using ComPtr = UniqueAny<I*, &detail::ReleaseInterface<I>>;
using UniqueBstr = UniqueAny<BSTR, &::SysFreeString>;
using UniqueSafeArray = UniqueAny<SAFEARRAY*, &::SafeArrayDestroy>;

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F fn) noexcept : m_fn(std::move(fn)) {}
    ScopeGuard(ScopeGuard&& other) noexcept
        : m_fn(std::move(other.m_fn)), m_bArmed(std::exchange(other.m_bArmed, false))
    {
    }
    ~ScopeGuard()
    {
        if (m_bArmed)
            m_fn();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;
    void Dismiss() noexcept { m_bArmed = false; }

private:
    F m_fn;
    bool m_bArmed = true;
};

template <typename F>
ScopeGuard<F> MakeScopeGuard(F fn) noexcept
{
    return ScopeGuard<F>(std::move(fn));
}

}  // namespace common
