/*
 * Creates the service window as a hidden, zero-size Static child of the given parent.
 */
#include "CAPPCommonServiceWnd.h"
BOOL CAPPCommonServiceWnd::Create(HWND hParent)
{
    m_hWnd = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 0, 0, hParent, HMENU(-1), GetModuleHandleA(nullptr), nullptr);
    return m_hWnd != nullptr;
}
