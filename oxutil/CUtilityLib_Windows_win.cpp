/*
 * Window helpers that find a window's topmost owner and enable or disable a parent's child
 * controls, skipping those whose IDs are listed.
 */
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

HWND CUtilityLib::GetTopWindow(HWND hWnd)
{
    if (!hWnd || !::IsWindow(hWnd))
        return nullptr;
    // GA_ROOTOWNER follows both the parent and the owner chain up to the top.
    return ::GetAncestor(hWnd, GA_ROOTOWNER);
}

int CUtilityLib::EnableChildWindow(HWND hParent, int bEnable, int nID1, int nID2, int nID3, int nID4, int nID5,
                                   int nID6, int nID7, int nID8, int nID9, int nID10, int nID11, int nID12)
{
    if (!hParent || !::IsWindow(hParent))
        return 0;
    const int kept[] = {nID1, nID2, nID3, nID4, nID5, nID6, nID7, nID8, nID9, nID10, nID11, nID12};
    auto isKept = [&kept](int id) {
        // -2 marks an unused ID slot and never matches, not even a control whose ID is -2.
        return std::any_of(std::begin(kept), std::end(kept), [id](int k) { return k != -2 && k == id; });
    };
    int changed = 0;
    // Only direct children are walked. The return value counts the controls that were changed.
    for (HWND hChild = ::GetWindow(hParent, GW_CHILD); hChild; hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        if (isKept(::GetDlgCtrlID(hChild)))
            continue;
        ::EnableWindow(hChild, bEnable ? TRUE : FALSE);
        ++changed;
    }
    return changed;
}
