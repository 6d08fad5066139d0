/*
 * Implements the link as one open flag guarded by m_lock. Every post and timer request checks the
 * flag under the lock and is dropped once Close has run. All requests name the dialog's handler as
 * the sender, and the self ones also name it as the target. ReadRecipients reads the edit control
 * with SendMessageTimeoutA, so a worker waits at most 5 seconds for the dialog's thread.
 */
#include "korvane/shell/CDialogLink_win.h"
#include "CRUVOCommandHandler.h"

CDialogLink::CDialogLink(std::string handlerName, bool scheduledRun, HWND hRecipientEdit)
    : m_handlerName(std::move(handlerName)), m_bScheduledRun(scheduledRun), m_hRecipientEdit(hRecipientEdit)
{
}

bool CDialogLink::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bOpen;
}

void CDialogLink::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bOpen = false;
}

void CDialogLink::PostToSelf(const char* command, const char* itemName, const char* itemValue)
{
    // Goes through PostTo, so the same lock and open check apply.
    PostTo(m_handlerName.c_str(), command, itemName, itemValue);
}

// The lock is held across the post so that Close() cannot slip in between the
// check and the bus lookup of a handler that is being destroyed.
void CDialogLink::PostTo(const char* target, const char* command, const char* itemName, const char* itemValue)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen)
        return;
    CRUVOCommandHandler::RVPostExecute(m_handlerName.c_str(), target, command, itemName, itemValue, nullptr, nullptr);
}

void CDialogLink::TimerToSelf(const char* command, int delayMs, const char* timerName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bOpen)
        return;
    CRUVOCommandHandler::RVTimerExecute(m_handlerName.c_str(), m_handlerName.c_str(), command, delayMs, timerName);
}

std::string CDialogLink::ReadRecipients() const
{
    // The flag is checked only here; m_lock is not held while the two messages below wait for an
    // answer.
    if (!IsOpen())
        return std::string();
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG returns at once when the dialog's thread is judged hung; a failure or a
    // timeout gives an empty string.
    if (!SendMessageTimeoutA(m_hRecipientEdit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return std::string();
    // One extra char for the terminating null that WM_GETTEXT writes; for a length of 12, the
    // buffer holds 13.
    std::string text(size_t(length) + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(m_hRecipientEdit, WM_GETTEXT, WPARAM(text.size()), LPARAM(&text[0]), SMTO_ABORTIFHUNG,
                             5000, &copied))
        return std::string();
    // Cut to the count actually copied, which drops the null and any slack if the text shrank
    // between the two messages.
    text.resize(size_t(copied));
    return text;
}
