// Stand-in for the dialog bases until they land in this branch.
#pragma once
#include <windows.h>
#include <vector>

// A modal dialog from a resource template whose child controls grow and move by percentages of the
// change in client size.
class CResizeDlg {
public:
    explicit CResizeDlg(UINT nIDTemplate, HWND hParent = nullptr);
    virtual ~CResizeDlg();
    virtual INT_PTR DoModal();
    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND m_hWnd = nullptr;

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
    virtual INT_PTR WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void InitResize();
    void SizeXYRate(int id, int xRate, int yRate);
    // Both record the control's current rectangle as its base on first use, so call them once the
    // dialog exists and its controls are still in their starting places.
    void MoveXYRate(int id, int xRate, int yRate);

private:
    static INT_PTR CALLBACK DlgProc(HWND, UINT, WPARAM, LPARAM);
    void Relayout();
    // sx and sy scale width and height, and mx and my shift position, each as a percent of the
    // size change.
    struct Rule { int id; RECT rc; int sx, sy, mx, my; };
    UINT m_nID;
    HWND m_hParent;
    SIZE m_base{};
    std::vector<Rule> m_rules;
};

class CLangResizeDlg : public CResizeDlg {
public:
    using CResizeDlg::CResizeDlg;
};

class CLanguage {
public:
    static const char* TXT(const char* text) { return text; }
};
