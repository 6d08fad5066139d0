// Entry point of OxRUVO.dll.
#include <windows.h>

#include "oxruvo/bus/BusSupport_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID pReserved)
{
    // Unloaded by FreeLibrary: take the window classes along, or loading the
    // library again cannot register them and the bus cannot start. At process
    // exit (pReserved set) nothing loads again, and threads ended on the way
    // out may have held the window manager's locks: leave them alone then.
    if (dwReason == DLL_PROCESS_DETACH && !pReserved)
        ruvo::UnregisterWindowClasses();
    return TRUE;
}
