// What the bus's window code shares: the library's module, its window classes
// and a byte-string comparison.
#pragma once

#include <windows.h>

namespace ruvo {

// The module handle of this library, for its window classes.
HINSTANCE ModuleInstance();

// The window classes of this library.
constexpr char kEmbedWndClass[] = "RUVOCommandHandlerEmbedWnd";
constexpr char kTimerWndClass[] = "RUVOTimerWnd";

// Registers a plain window class of this library; 0 when that fails.
ATOM RegisterWindowClass(const char* pszClassName, WNDPROC pfnWndProc);

// Removes this library's window classes, so that it can be loaded again: a
// class stays registered for the module's address after the module is gone.
void UnregisterWindowClasses();

// Compares two byte strings, folding A-Z only.
bool EqualNoCase(const char* pszA, const char* pszB);

}  // namespace ruvo
