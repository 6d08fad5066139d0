// Builds a dialog template in memory for tests: a caption, a font and a list of
// controls of the predefined classes, in the layout DialogBoxIndirect expects.
// HostDialog runs a check inside a real modal dialog made from one.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "oxutil/ui/CDialogBase_win.h"

class DialogTemplate {
public:
    DialogTemplate(const wchar_t* caption, DWORD style, short cx, short cy)
    {
        Align(4);
        DLGTEMPLATE header{};
        header.style = style | DS_SETFONT;
        header.cx = cx;
        header.cy = cy;
        AppendRaw(&header, sizeof(header));
        AppendWord(0);  // no menu
        AppendWord(0);  // the standard dialog class
        AppendString(caption);
        AppendWord(8);  // font size
        AppendString(L"MS Shell Dlg");
    }

    // cls: 0x0080 button, 0x0081 edit, 0x0082 static, 0x0085 combo box.
    DialogTemplate& Add(WORD cls, WORD id, const wchar_t* text, DWORD style, short x, short y, short cx, short cy)
    {
        Align(4);
        DLGITEMTEMPLATE item{};
        item.style = style | WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        AppendRaw(&item, sizeof(item));
        AppendWord(0xFFFF);
        AppendWord(cls);
        AppendString(text);
        AppendWord(0);  // no creation data
        reinterpret_cast<DLGTEMPLATE*>(m_bytes.data())->cdit++;
        return *this;
    }
    DialogTemplate& Button(WORD id, const wchar_t* text, short x, short y, DWORD style = BS_PUSHBUTTON | WS_TABSTOP)
    {
        return Add(0x0080, id, text, style, x, y, 50, 14);
    }
    DialogTemplate& Static(WORD id, const wchar_t* text, short x, short y, short cx, short cy)
    {
        return Add(0x0082, id, text, SS_LEFT, x, y, cx, cy);
    }
    DialogTemplate& Edit(WORD id, short x, short y, short cx)
    {
        return Add(0x0081, id, L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, x, y, cx, 12);
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_bytes.data()); }

private:
    void Align(size_t n)
    {
        while (m_bytes.size() % n)
            m_bytes.push_back(0);
    }
    void AppendRaw(const void* p, size_t size)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        m_bytes.insert(m_bytes.end(), b, b + size);
    }
    void AppendWord(WORD w) { AppendRaw(&w, sizeof(w)); }
    void AppendString(const wchar_t* s) { AppendRaw(s, (wcslen(s) + 1) * sizeof(wchar_t)); }

    std::vector<unsigned char> m_bytes;  // DWORD alignment is relative to the start
};

// A dialog of the given base that runs its check once it is initialised and then
// ends with IDOK.
template <typename Base>
class CheckedDialog : public Base {
public:
    using Base::Base;
    std::function<void(CheckedDialog&)> check;
    HWND Hwnd() const { return this->m_hWnd; }

protected:
    BOOL OnInitDialog() override
    {
        Base::OnInitDialog();
        check(*this);
        this->EndDialog(IDOK);
        return TRUE;
    }
};

using HostDialog = CheckedDialog<CDialogBase>;
