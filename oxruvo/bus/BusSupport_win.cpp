/*
 * Gives the bus's window code this module's handle, taken from the address of the linker-provided
 * __ImageBase so it names this module rather than the host program, registers and unregisters the
 * library's window classes under that handle, and compares byte strings ignoring ASCII case.
 */
#include "oxruvo/bus/BusSupport_win.h"

#include <initializer_list>

#include "oxruvo/bus/RUVOText.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ruvo {

HINSTANCE ModuleInstance()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

ATOM RegisterWindowClass(const char* pszClassName, WNDPROC pfnWndProc)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = pfnWndProc;
    wc.hInstance = ModuleInstance();
    wc.lpszClassName = pszClassName;
    return RegisterClassExA(&wc);
}

void UnregisterWindowClasses()
{
    for (const char* pszClassName : {kEmbedWndClass, kTimerWndClass})
        UnregisterClassA(pszClassName, ModuleInstance());
}

bool EqualNoCase(const char* pszA, const char* pszB)
{
    // Two nulls are equal; a null never equals a string.
    if (!pszA || !pszB)
        return pszA == pszB;
    for (; *pszA && *pszB; ++pszA, ++pszB) {
        if (LowerAscii(*pszA) != LowerAscii(*pszB))
            return false;
    }
    return *pszA == *pszB;
}

}  // namespace ruvo
