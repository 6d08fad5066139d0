// A window's text as a byte string in the system's code page; empty without a
// window.
#pragma once

#include <windows.h>

#include <string>

inline std::string WindowTextOf(HWND hWnd)
{
    if (!hWnd)
        return std::string();
    const int length = ::GetWindowTextLengthA(hWnd);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = ::GetWindowTextA(hWnd, &text[0], length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}
