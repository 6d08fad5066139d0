// A small modal dialog on plain Win32: the dialog comes from a resource template
// (or an in-memory template), and its dialog procedure forwards to virtual hooks.
//
// DoModal runs its own modal loop (as a framework dialog does) so that
// PreTranslateMessage sees every message for the dialog and its controls before
// the dialog manager does; posted messages of other windows of the thread (for
// example the command bus's dispatch window) are dispatched inside the loop.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

class CDialogBase {
public:
    // nIDTemplate: dialog resource in hResource (null: the program's module).
    explicit CDialogBase(UINT nIDTemplate, HWND hParent = nullptr, HINSTANCE hResource = nullptr);
    // A template built in memory; it must outlive DoModal.
    explicit CDialogBase(const DLGTEMPLATE* pTemplate, HWND hParent = nullptr);
    virtual ~CDialogBase();

    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // Creates the dialog, disables the parent (without one: the thread's active
    // window, so a dialog opened from the main window blocks it), runs the modal loop until EndDialog,
    // re-enables the parent and destroys the window. Returns EndDialog's result,
    // or -1 when the dialog could not be created. A WM_QUIT received meanwhile ends
    // the dialog with IDCANCEL and is posted again for the outer loop.
    INT_PTR DoModal();

    // Ends the modal loop with the result; the window goes when DoModal returns.
    void EndDialog(INT_PTR nResult);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetParentHwnd() const { return m_hParent; }
    HWND GetDlgItem(int nID) const;
    UINT GetTemplateID() const { return m_nIDTemplate; }

    // Window and control texts as ANSI (code page of the system) byte strings.
    std::string GetWindowTextA() const;
    void SetWindowTextA(const std::string& text);
    std::string GetDlgItemTextA(int nID) const;
    void SetDlgItemTextA(int nID, const std::string& text);

    BOOL IsDlgButtonChecked(int nID) const;
    void CheckDlgButton(int nID, UINT nCheck);
    void EnableDlgItem(int nID, BOOL bEnable);

    // The dialog object behind a window created by this class, or null.
    static CDialogBase* FromHandle(HWND hWnd);

protected:
    // Binds controls to members; the base OnInitDialog calls it first.
    virtual void DoDataExchange() {}
    // TRUE lets the system set the focus. Derived classes call the base first.
    virtual BOOL OnInitDialog();
    // Enter / the button IDOK; the base ends the dialog with IDOK.
    virtual void OnOK();
    // Esc, the close box, Alt+F4, the button IDCANCEL; the base ends with IDCANCEL.
    virtual void OnCancel();
    // WM_COMMAND other than IDOK/IDCANCEL; return true when handled.
    virtual bool OnCommand(WORD nID, WORD nCode, HWND hControl);
    // Any message before the default handling; return true and set result when handled
    // (result is then the dialog procedure's return for the message: for messages that
    // return a value, such as WM_CTLCOLOR*, put the value there).
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // Called for every message the modal loop takes for the dialog or one of its
    // descendants; return true to swallow the message.
    virtual bool PreTranslateMessage(MSG* pMsg);
    // The window is about to be destroyed (still valid here).
    virtual void OnDestroy() {}

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK StaticDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam);
    HWND CreateDialogWindow(HWND hParent);
    void RunModalLoop();
    bool IsOwnMessage(const MSG& msg) const;

    UINT m_nIDTemplate = 0;
    const DLGTEMPLATE* m_pTemplate = nullptr;
    HINSTANCE m_hResource = nullptr;
    HWND m_hParent = nullptr;
    bool m_bEnded = false;
    INT_PTR m_nResult = -1;
};

#endif  // _WIN32
