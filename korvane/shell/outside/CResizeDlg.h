// A dialog whose controls follow changes of its size proportionally.
//
// InitResize takes the current client size and control rectangles as the base;
// SizeXYRate and MoveXYRate register, per control, the percentage of the dialog's
// change in width (x) and height (y) by which the control grows or moves. A control
// may have both rules. The dialog cannot be made smaller than it was at InitResize.
#pragma once

#ifdef _WIN32
#include "oxutil/ui/CDialogBase_win.h"

#include <vector>

class CResizeDlg : public CDialogBase {
public:
    explicit CResizeDlg(UINT nIDTemplate, HWND hParent = nullptr, HINSTANCE hResource = nullptr);
    explicit CResizeDlg(const DLGTEMPLATE* pTemplate, HWND hParent = nullptr);

    // Records the present layout as the base of all later resizing.
    void InitResize();
    // The control grows by nXRate % of the width change and nYRate % of the height change.
    void SizeXYRate(int nID, int nXRate, int nYRate);
    // The control moves by nXRate % of the width change and nYRate % of the height change.
    void MoveXYRate(int nID, int nXRate, int nYRate);
    // The window's large (bBigIcon) or small icon; the caller keeps owning the icon.
    void SetIcon(HICON hIcon, BOOL bBigIcon);

protected:
    void OnOK() override;
    void OnCancel() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Rule {
        int nID = 0;
        RECT base{};  // client coordinates at InitResize
        int nSizeX = 0, nSizeY = 0, nMoveX = 0, nMoveY = 0;
        bool bSizes = false;
    };
    Rule* FindOrAddRule(int nID);
    void ApplyLayout(int cx, int cy);

    bool m_bResizeReady = false;
    SIZE m_baseClient{};
    SIZE m_minTrack{};
    std::vector<Rule> m_rules;
};

#endif  // _WIN32
