// Move-only owners of operating-system resources: one template, the close
// function as a template argument, and aliases for the kinds in use. A scope
// guard for the clean-up that no owner type covers.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace win {

namespace detail {

// Invalid values are given as bits so that handles (pointers) and sockets
// (integers) fit one template parameter.
template <typename T>
T FromBits(std::uintptr_t nBits)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(nBits);
    else
        return static_cast<T>(nBits);
}

}  // namespace detail

template <typename T, typename CloseFn, std::uintptr_t InvalidBits = 0>
class UniqueAny
{
public:
    static T Invalid() { return detail::FromBits<T>(InvalidBits); }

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
    bool valid() const noexcept { return m_value != Invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    T release() noexcept { return std::exchange(m_value, Invalid()); }

    void reset(T value = Invalid()) noexcept
    {
        const T old = std::exchange(m_value, value);
        if (old != Invalid())
            CloseFn()(old);
    }

private:
    T m_value;
};

struct CloseHandleFn
{
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
struct CloseSocketFn
{
    void operator()(SOCKET s) const noexcept { ::closesocket(s); }
};
struct CloseWsaEventFn
{
    void operator()(WSAEVENT h) const noexcept { ::WSACloseEvent(h); }
};

// Handles whose invalid value is null: events, threads, mutexes, processes.
using UniqueHandle = UniqueAny<HANDLE, CloseHandleFn>;
using UniqueEvent = UniqueHandle;
// CreateFile and friends report failure as INVALID_HANDLE_VALUE.
using UniqueFile = UniqueAny<HANDLE, CloseHandleFn, ~std::uintptr_t(0)>;
using UniqueSocket = UniqueAny<SOCKET, CloseSocketFn, ~std::uintptr_t(0)>;
using UniqueWsaEvent = UniqueAny<WSAEVENT, CloseWsaEventFn>;

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class ScopeGuard
{
public:
    explicit ScopeGuard(F fn) : m_fn(std::move(fn)) {}
    ~ScopeGuard()
    {
        if (m_bArmed)
            m_fn();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    void Dismiss() noexcept { m_bArmed = false; }

private:
    F m_fn;
    bool m_bArmed = true;
};

template <typename F>
ScopeGuard<F> MakeScopeGuard(F fn)
{
    return ScopeGuard<F>(std::move(fn));
}

}  // namespace win
