// Main dialog: registration of the two scheduled tasks through schtasks.exe.
#include "korvane/shell/CKorvaneDlg_win.h"

#include "korvane/res/resource.h"
#include "korvane/shell/outside/CUtilityLib.h"

// Always the schtasks.exe of the system folder: the tasks run as SYSTEM, so no
// setting or file may choose which program they start.
CScheduledTasks CKorvaneDlg::Tasks() const
{
    return CScheduledTasks::ForThisProgram();
}

// The results of schtasks are not examined: the Task Scheduler's own list is the
// only record of the tasks, read again at the next start.
int CKorvaneDlg::RegisterStartupTask()
{
    Tasks().RegisterStartupTask();
    return 1;
}

int CKorvaneDlg::RemoveStartupTask()
{
    return Tasks().RemoveStartupTask();
}

int CKorvaneDlg::RegisterRepeatTask()
{
    const unsigned minutes = SelectedIntervalMinutes();
    if (minutes == 0)
        return 0;
    m_nBeginHour = atoi(SelectedComboText(IDC_HOUR_COMBO).c_str());
    m_nBeginMinute = atoi(SelectedComboText(IDC_MINUTE_COMBO).c_str());
    Tasks().RegisterRepeatTask(minutes, m_nBeginHour, m_nBeginMinute);
    return 1;
}

int CKorvaneDlg::RemoveRepeatTask()
{
    return Tasks().RemoveRepeatTask();
}
int CKorvaneDlg::IsStartupTaskRegistered()
{
    return Tasks().IsStartupTaskRegistered();
}
int CKorvaneDlg::IsRepeatTaskRegistered()
{
    return Tasks().IsRepeatTaskRegistered();
}
