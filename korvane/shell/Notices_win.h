// The failures the program tells its user about, beyond those the dialogs' own
// texts cover: each is a message box with the caption "알림", an information
// icon and an OK button. The texts are listed in docs/shell.md; like every text
// of the code they are UTF-8 until they are shown.
#pragma once
#include <windows.h>

#include <string>

namespace notice {

// The caption of every box the program shows.
constexpr char kCaption[] = "알림";

// Shows the text; owner may be null (no window exists).
void Show(HWND owner, const std::string& text);
// Asks; returns the button pressed (IDYES, IDNO, IDCANCEL).
int AskYesNoCancel(HWND owner, const std::string& text);

// Settings that could not be written to the file at path (a text in the
// system's code page, as paths are).
std::string ScheduleNotSaved(const std::string& path);
std::string MailServerNotSaved(const std::string& path);
// No worker thread could be started for a report build or a mail.
std::string RefreshNotStarted();
std::string MailNotStarted();
// The main window could not be created; the program ends.
std::string MainWindowNotCreated(unsigned long error);

}  // namespace notice
