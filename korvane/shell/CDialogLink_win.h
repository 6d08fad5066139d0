// What the main dialog shares with its worker threads. A worker holds this link,
// never the dialog: once the dialog has ended, the link refuses every request,
// so a late worker can neither reach the ended dialog nor post to it.
#pragma once
#include <windows.h>
#include <mutex>
#include <string>

class CDialogLink {
public:
    CDialogLink(std::string handlerName, bool scheduledRun, HWND hRecipientEdit);

    bool IsScheduledRun() const { return m_bScheduledRun; }
    bool IsOpen() const;
    // The dialog is ending: from now on nothing reaches it through the link.
    void Close();

    // Posted and delayed commands to the dialog itself, and posted ones to
    // another handler, sent under the dialog's own name; dropped once closed.
    void PostToSelf(const char* command, const char* itemName = nullptr, const char* itemValue = nullptr);
    void TimerToSelf(const char* command, int delayMs, const char* timerName);
    void PostTo(const char* target, const char* command, const char* itemName, const char* itemValue);

    // The recipient edit's current text, read through a window message that the
    // dialog's thread answers; empty once the dialog has ended.
    std::string ReadRecipients() const;

    // Report builds run one at a time.
    std::mutex& BuildLock() { return m_buildLock; }

private:
    const std::string m_handlerName;
    const bool m_bScheduledRun;
    const HWND m_hRecipientEdit;
    mutable std::mutex m_lock;
    bool m_bOpen = true;
    std::mutex m_buildLock;
};
