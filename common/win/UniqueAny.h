// Small owners for Win32 handles and GDI objects: each closes what it holds when
// it goes out of scope, on every path. Move-only; release() hands ownership back.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <utility>

namespace korvane {

// Owns one value of type T; Close(T) frees it, Invalid() is the empty value.
template <typename T, typename Traits>
class unique_any {
public:
    unique_any() noexcept = default;
    explicit unique_any(T value) noexcept : m_value(value) {}
    ~unique_any() { reset(); }

    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::Invalid(); }

    // Frees the held value (if any) and takes the new one.
    void reset(T value = Traits::Invalid()) noexcept
    {
        const T old = std::exchange(m_value, value);
        if (old != Traits::Invalid())
            Traits::Close(old);
    }
    T release() noexcept { return std::exchange(m_value, Traits::Invalid()); }
    // For APIs that fill in a handle through a pointer.
    T* put() noexcept
    {
        reset();
        return &m_value;
    }

private:
    T m_value = Traits::Invalid();
};

namespace handle_traits {
struct Kernel {
    static HANDLE Invalid() noexcept { return nullptr; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct File {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct Window {
    static HWND Invalid() noexcept { return nullptr; }
    static void Close(HWND h) noexcept { ::DestroyWindow(h); }
};
struct Icon {
    static HICON Invalid() noexcept { return nullptr; }
    static void Close(HICON h) noexcept { ::DestroyIcon(h); }
};
template <typename G>
struct Gdi {
    static G Invalid() noexcept { return nullptr; }
    static void Close(G h) noexcept { ::DeleteObject(h); }
};
struct Hook {
    static HHOOK Invalid() noexcept { return nullptr; }
    static void Close(HHOOK h) noexcept { ::UnhookWindowsHookEx(h); }
};
struct MemoryDC {
    static HDC Invalid() noexcept { return nullptr; }
    static void Close(HDC h) noexcept { ::DeleteDC(h); }
};
struct Module {
    static HMODULE Invalid() noexcept { return nullptr; }
    static void Close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
struct FindFile {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};
struct RegistryKey {
    static HKEY Invalid() noexcept { return nullptr; }
    static void Close(HKEY h) noexcept { ::RegCloseKey(h); }
};
struct MappedView {
    static void* Invalid() noexcept { return nullptr; }
    static void Close(void* p) noexcept { ::UnmapViewOfFile(p); }
};
}  // namespace handle_traits

using unique_handle = unique_any<HANDLE, handle_traits::Kernel>;     // events, processes, threads, mappings
using unique_hfile = unique_any<HANDLE, handle_traits::File>;        // CreateFile results
using unique_hwnd = unique_any<HWND, handle_traits::Window>;
using unique_hicon = unique_any<HICON, handle_traits::Icon>;         // icons we created or loaded with LR_DEFAULTSIZE etc.
using unique_hfont = unique_any<HFONT, handle_traits::Gdi<HFONT>>;
using unique_hbrush = unique_any<HBRUSH, handle_traits::Gdi<HBRUSH>>;
using unique_hpen = unique_any<HPEN, handle_traits::Gdi<HPEN>>;
using unique_hbitmap = unique_any<HBITMAP, handle_traits::Gdi<HBITMAP>>;
using unique_hhook = unique_any<HHOOK, handle_traits::Hook>;
using unique_memory_dc = unique_any<HDC, handle_traits::MemoryDC>;    // CreateCompatibleDC results
using unique_hmodule = unique_any<HMODULE, handle_traits::Module>;
using unique_hfind = unique_any<HANDLE, handle_traits::FindFile>;     // FindFirstFile results
using unique_hkey = unique_any<HKEY, handle_traits::RegistryKey>;
using unique_mapped_view = unique_any<void*, handle_traits::MappedView>;  // MapViewOfFile results

// Memory the system allocated for us with LocalAlloc (FormatMessage,
// CryptProtectData and the like).
struct local_free_deleter {
    void operator()(void* p) const noexcept { ::LocalFree(p); }
};
template <typename T>
using unique_local_ptr = std::unique_ptr<T, local_free_deleter>;

// A window's device context from GetDC, released to that window.
class unique_window_dc {
public:
    explicit unique_window_dc(HWND hWnd) noexcept : m_hWnd(hWnd), m_hDC(::GetDC(hWnd)) {}
    ~unique_window_dc()
    {
        if (m_hDC)
            ::ReleaseDC(m_hWnd, m_hDC);
    }
    unique_window_dc(const unique_window_dc&) = delete;
    unique_window_dc& operator=(const unique_window_dc&) = delete;
    HDC get() const noexcept { return m_hDC; }
    explicit operator bool() const noexcept { return m_hDC != nullptr; }

private:
    HWND m_hWnd;
    HDC m_hDC;
};

// BeginPaint/EndPaint as a scope.
class paint_scope {
public:
    explicit paint_scope(HWND hWnd) noexcept : m_hWnd(hWnd) { m_hDC = ::BeginPaint(hWnd, &m_ps); }
    ~paint_scope() { ::EndPaint(m_hWnd, &m_ps); }
    paint_scope(const paint_scope&) = delete;
    paint_scope& operator=(const paint_scope&) = delete;
    HDC dc() const noexcept { return m_hDC; }
    const PAINTSTRUCT& info() const noexcept { return m_ps; }

private:
    HWND m_hWnd;
    PAINTSTRUCT m_ps{};
    HDC m_hDC = nullptr;
};

// Selects an object into a DC and puts the previous one back at scope end.
class select_object_scope {
public:
    select_object_scope(HDC hDC, HGDIOBJ hObject) noexcept : m_hDC(hDC), m_hOld(::SelectObject(hDC, hObject)) {}
    ~select_object_scope()
    {
        if (m_hOld && m_hOld != HGDI_ERROR)
            ::SelectObject(m_hDC, m_hOld);
    }
    select_object_scope(const select_object_scope&) = delete;
    select_object_scope& operator=(const select_object_scope&) = delete;

private:
    HDC m_hDC;
    HGDIOBJ m_hOld;
};

// SaveDC/RestoreDC as a scope: colours, modes and clipping come back on exit.
class saved_dc_scope {
public:
    explicit saved_dc_scope(HDC hDC) noexcept : m_hDC(hDC), m_nSaved(::SaveDC(hDC)) {}
    ~saved_dc_scope()
    {
        if (m_nSaved)
            ::RestoreDC(m_hDC, m_nSaved);
    }
    saved_dc_scope(const saved_dc_scope&) = delete;
    saved_dc_scope& operator=(const saved_dc_scope&) = delete;

private:
    HDC m_hDC;
    int m_nSaved;
};

}  // namespace korvane

#endif  // _WIN32
