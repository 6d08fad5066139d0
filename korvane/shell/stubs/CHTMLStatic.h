// Stand-in for the HTML static until it lands in this branch.
#pragma once
#include <windows.h>
#include <string>

class CHTMLStatic {
public:
    void SubclassDlgItem(UINT id, HWND hParent);
    BOOL SetWindowTextA(const char* text);
    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    std::string m_text;
};
