// The failures the program tells its user about, beyond those the dialogs' own
// texts cover: each is a message box with the caption "알림", an information
// icon and an OK button. The texts are listed in docs/shell.md.
#pragma once
#include <windows.h>

#include <string>

namespace notice {

// Shows the text; owner may be null (no window exists).
void Show(HWND owner, const std::wstring& text);

// Settings that could not be written to the file at path.
std::wstring ScheduleNotSaved(const std::string& path);
std::wstring MailServerNotSaved(const std::string& path);
// No worker thread could be started for a report build or a mail.
std::wstring RefreshNotStarted();
std::wstring MailNotStarted();
// The main window could not be created; the program ends.
std::wstring MainWindowNotCreated(unsigned long error);

}  // namespace notice
