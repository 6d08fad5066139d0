// Main dialog: registration of the two scheduled tasks through schtasks.exe.
#include "CKorvaneDlg.h"

#include "CUtilityLib.h"
#include "ScheduleSettings.h"
#include "../res/resource.h"

namespace {
// schtasks.exe shows no window of its own worth seeing.
constexpr int kTaskToolShow = SW_HIDE;

std::string ProgramPath()
{
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}
}  // namespace

std::string CKorvaneDlg::GetTaskToolFolder() const
{
    std::string folder = CUtilityLib::GetPrivateProfileStringA("Tasks", "SystemFolder", m_strConfigPath);
    return folder.empty() ? CUtilityLib::GetSystemDirectoryA() : folder;
}

int CKorvaneDlg::RunTaskTool(const std::string& commandLine, const char* outputFile)
{
    unsigned long exitCode = 0;
    CUtilityLib::CreateProcessA(commandLine, kTaskToolShow, TRUE, &exitCode, outputFile);
    return 1;
}

int CKorvaneDlg::RegisterStartupTask()
{
    RemoveStartupTask();
    return RunTaskTool(korvane::CreateStartupTaskCommand(GetTaskToolFolder(), CUtilityLib::GetComputerNameA(),
                                                         ProgramPath()));
}

int CKorvaneDlg::RemoveStartupTask()
{
    return RunTaskTool(korvane::DeleteTaskCommand(GetTaskToolFolder(), korvane::kStartupTaskName));
}

int CKorvaneDlg::RegisterRepeatTask()
{
    LRESULT sel = SendDlgItemMessageA(m_hWnd, IDC_INTERVAL_COMBO, CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return 0;
    const unsigned minutes = unsigned(SendDlgItemMessageA(m_hWnd, IDC_INTERVAL_COMBO, CB_GETITEMDATA, WPARAM(sel), 0));
    m_nBeginHour = atoi(SelectedComboText(IDC_HOUR_COMBO).c_str());
    m_nBeginMinute = atoi(SelectedComboText(IDC_MINUTE_COMBO).c_str());
    const std::string program = ProgramPath();
    RemoveRepeatTask();
    return RunTaskTool(korvane::CreateRepeatTaskCommand(GetTaskToolFolder(), CUtilityLib::GetComputerNameA(), program,
                                                        minutes, m_nBeginHour, m_nBeginMinute));
}

int CKorvaneDlg::RemoveRepeatTask()
{
    return RunTaskTool(korvane::DeleteTaskCommand(GetTaskToolFolder(), korvane::kRepeatTaskName));
}

int CKorvaneDlg::IsTaskRegistered(const char* taskName)
{
    const std::string queryFile = CUtilityLib::GetAppDataPath(TRUE) + "\\Query.txt";
    RunTaskTool(korvane::QueryTasksCommand(GetTaskToolFolder()), queryFile.c_str());
    const std::string list = CUtilityLib::LoadFileData(queryFile);
    DeleteFileA(queryFile.c_str());
    return list.find(taskName) != std::string::npos ? 1 : 0;
}

int CKorvaneDlg::IsStartupTaskRegistered() { return IsTaskRegistered(korvane::kStartupTaskName); }
int CKorvaneDlg::IsRepeatTaskRegistered() { return IsTaskRegistered(korvane::kRepeatTaskName); }
