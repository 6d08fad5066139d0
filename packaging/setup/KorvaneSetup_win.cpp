// Custom actions of Korvane's installer package (KorvaneSetup.dll, carried in the
// package's Binary table).
//
// PrepareKorvaneSetup runs in the installer's client context, where the public
// properties can be read: it checks the settings properties and hands each
// deferred action what it needs as its CustomActionData. The deferred actions run
// elevated inside the install script, where they may write to Program Files:
//   WriteKorvaneConfig      the given settings into Config.ini
//   SaveEditedTemplates     edited templates set aside before the files are installed
//   RestoreEditedTemplates  ... and put back afterwards (also the rollback of the save)
//   RemoveTasksAndConfig    on uninstall: both scheduled tasks and Config.ini
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "common/text/CodePageText_win.h"
#include "common/win/ProgramFolder.h"
#include "common/win/UniqueAny.h"
#include "common/win/UniqueMsiHandle.h"
#include "korvane/shell/config/TaskCommands.h"
#include "packaging/setup/ActionData.h"
#include "packaging/setup/ConfigProperties.h"
#include "packaging/setup/EditedTemplates.h"

namespace {

constexpr DWORD kTaskToolTimeoutMs = 60000;

using common::UniqueMsiHandle;

std::wstring Widen(const std::string& text)
{
    return codepage::ToWide(text, codepage::kAnsi);
}

// Whether the system's ANSI code page, in which Korvane reads Config.ini, holds the text.
bool FitsAnsiCodePage(const std::wstring& text)
{
    if (text.empty())
        return true;
    BOOL bUsedDefault = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), nullptr, 0,
                                           nullptr, &bUsedDefault);
    return length > 0 && !bUsedDefault;
}

std::wstring GetProperty(MSIHANDLE install, const wchar_t* name)
{
    DWORD length = 0;
    wchar_t empty[1] = {};
    if (MsiGetPropertyW(install, name, empty, &length) != ERROR_MORE_DATA)
        return {};
    std::wstring value(size_t(length) + 1, L'\0');
    length = DWORD(value.size());
    if (MsiGetPropertyW(install, name, &value[0], &length) != ERROR_SUCCESS)
        return {};
    value.resize(length);
    return value;
}

// The text goes in as a field, not as the record's template, so brackets in
// paths and values are not taken for properties.
void Message(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text)
{
    UniqueMsiHandle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record.get(), 0, L"Korvane: [1]");
    MsiRecordSetStringW(record.get(), 1, text.c_str());
    MsiProcessMessage(install, kind, record.get());
}

void Log(MSIHANDLE install, const std::wstring& text)
{
    Message(install, INSTALLMESSAGE_INFO, text);
}

// Shown in a box with a user interface, written to the log without one.
UINT Fail(MSIHANDLE install, const std::wstring& text)
{
    Message(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
    return ERROR_INSTALL_FAILURE;
}

std::vector<std::wstring> ActionFields(MSIHANDLE install)
{
    std::vector<std::wstring> fields;
    CActionData::Split(GetProperty(install, L"CustomActionData"), fields);
    return fields;
}

bool FileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WithoutTrailingBackslash(std::wstring folder)
{
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// ---- what the package and the installed versions hold ---------------------------------

// The hash that the package's MsiFileHash table holds for a file key.
bool PackagedHash(MSIHANDLE database, const std::wstring& fileKey, CFileHash& hash)
{
    UniqueMsiHandle view;
    if (MsiDatabaseOpenViewW(database,
                             L"SELECT `HashPart1`, `HashPart2`, `HashPart3`, `HashPart4` FROM `MsiFileHash` "
                             L"WHERE `File_` = ?",
                             view.put()) != ERROR_SUCCESS)
        return false;
    UniqueMsiHandle parameters(MsiCreateRecord(1));
    MsiRecordSetStringW(parameters.get(), 1, fileKey.c_str());
    if (MsiViewExecute(view.get(), parameters.get()) != ERROR_SUCCESS)
        return false;
    UniqueMsiHandle row;
    if (MsiViewFetch(view.get(), row.put()) != ERROR_SUCCESS)
        return false;
    for (unsigned i = 0; i < 4; ++i)
        hash[i] = uint32_t(MsiRecordGetInteger(row.get(), i + 1));
    return true;
}

// The packages of the installed versions this install replaces (a list of product
// codes in KORVANE_REPLACES), as Windows Installer keeps them.
std::vector<std::wstring> ReplacedPackages(MSIHANDLE install)
{
    std::vector<std::wstring> packages;
    const std::wstring codes = GetProperty(install, L"KORVANE_REPLACES");
    size_t start = 0;
    while (start < codes.size()) {
        size_t end = codes.find(L';', start);
        if (end == std::wstring::npos)
            end = codes.size();
        const std::wstring code = codes.substr(start, end - start);
        start = end + 1;
        wchar_t path[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (!code.empty() && MsiGetProductInfoW(code.c_str(), L"LocalPackage", path, &length) == ERROR_SUCCESS)
            packages.emplace_back(path, length);
    }
    return packages;
}

// The hashes of a template as the replaced versions installed it.
std::vector<CFileHash> EarlierHashes(const std::vector<std::wstring>& packages, const std::wstring& fileKey)
{
    std::vector<CFileHash> hashes;
    for (const std::wstring& package : packages) {
        UniqueMsiHandle database;
        if (MsiOpenDatabaseW(package.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), database.put()) !=
            ERROR_SUCCESS)
            continue;
        CFileHash hash{};
        if (PackagedHash(database.get(), fileKey, hash))
            hashes.push_back(hash);
    }
    return hashes;
}

std::vector<std::wstring> EditedTemplatePaths(MSIHANDLE install, const std::wstring& installDir)
{
    std::vector<std::wstring> edited;
    UniqueMsiHandle database(MsiGetActiveDatabase(install));
    const std::vector<std::wstring> packages = ReplacedPackages(install);
    for (const std::string& name : CEditedTemplates::Names()) {
        const std::wstring fileKey = Widen(name);
        const std::wstring path = installDir + fileKey;
        if (!FileExists(path))
            continue;
        MSIFILEHASHINFO info = {};
        info.dwFileHashInfoSize = sizeof(info);
        CFileHash onDisk{}, packaged{};
        if (MsiGetFileHashW(path.c_str(), 0, &info) != ERROR_SUCCESS) {
            edited.push_back(path);  // unreadable here: leave it as it is
            continue;
        }
        for (unsigned i = 0; i < 4; ++i)
            onDisk[i] = uint32_t(info.dwData[i]);
        if (!PackagedHash(database.get(), fileKey, packaged) ||
            CEditedTemplates::IsEdited(onDisk, packaged, EarlierHashes(packages, fileKey)))
            edited.push_back(path);
    }
    return edited;
}

// ---- the steps ------------------------------------------------------------------------

// Whether another installation of Korvane (same upgrade code) stays on the machine.
bool AnotherInstallationStays(MSIHANDLE install)
{
    const std::wstring upgradeCode = GetProperty(install, L"UpgradeCode");
    const std::wstring productCode = GetProperty(install, L"ProductCode");
    wchar_t code[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, code) == ERROR_SUCCESS; ++i)
        if (CompareStringOrdinal(code, -1, productCode.c_str(), -1, TRUE) != CSTR_EQUAL)
            return true;
    return false;
}

UINT PrepareUninstall(MSIHANDLE install, const std::wstring& installDir)
{
    // An upgrade removes the older version after installing the newer one, in the
    // same folder: the tasks still run a program that is there, and Config.ini
    // stays. Windows Installer says so with UPGRADINGPRODUCTCODE; Wine does not
    // pass it, but the newer version is registered by then.
    if (!GetProperty(install, L"UPGRADINGPRODUCTCODE").empty() || AnotherInstallationStays(install)) {
        Log(install, L"another installation of Korvane stays: its tasks and Config.ini are kept");
        return ERROR_SUCCESS;
    }
    const std::wstring systemFolder = WithoutTrailingBackslash(GetProperty(install, L"SystemFolder"));
    MsiSetPropertyW(install, L"RemoveTasksAndConfig",
                    CActionData::Join({systemFolder, installDir + Widen(programfolder::kConfigFile)}).c_str());
    return ERROR_SUCCESS;
}

UINT PrepareInstall(MSIHANDLE install, const std::wstring& installDir)
{
    const CConfigPlan plan = CConfigProperties::Plan([&](const wchar_t* name) { return GetProperty(install, name); });
    if (!plan.strError.empty())
        return Fail(install, plan.strError);
    std::vector<std::wstring> config = {installDir + Widen(programfolder::kConfigFile)};
    for (const CConfigWrite& write : plan.writes) {
        if (!FitsAnsiCodePage(write.strValue))
            return Fail(install, Widen(write.strKey) + L"=" + write.strValue +
                                     L" has characters that this system's code page cannot hold.");
        config.insert(config.end(), {Widen(write.strSection), Widen(write.strKey), write.strValue});
    }
    if (config.size() > 1)
        MsiSetPropertyW(install, L"WriteKorvaneConfig", CActionData::Join(config).c_str());

    const std::vector<std::wstring> edited = EditedTemplatePaths(install, installDir);
    if (!edited.empty()) {
        const std::wstring data = CActionData::Join(edited);
        for (const wchar_t* action : {L"SaveEditedTemplates", L"RestoreEditedTemplates", L"UndoSaveEditedTemplates"})
            MsiSetPropertyW(install, action, data.c_str());
        for (const std::wstring& path : edited)
            Log(install, L"keeping the edited template " + path);
    }
    return ERROR_SUCCESS;
}

DWORD RunAndWait(std::wstring commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        return GetLastError();
    const common::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.get(), kTaskToolTimeoutMs) != WAIT_OBJECT_0)
        return WAIT_TIMEOUT;
    DWORD exitCode = 0;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    return exitCode;
}

}  // namespace

extern "C" UINT __stdcall PrepareKorvaneSetup(MSIHANDLE install)
{
    const std::wstring installDir = GetProperty(install, L"INSTALLDIR");  // ends with a backslash
    if (installDir.empty())
        return Fail(install, L"the installation folder is not known.");
    if (CompareStringOrdinal(GetProperty(install, L"REMOVE").c_str(), -1, L"ALL", -1, TRUE) == CSTR_EQUAL)
        return PrepareUninstall(install, installDir);
    return PrepareInstall(install, installDir);
}

extern "C" UINT __stdcall WriteKorvaneConfig(MSIHANDLE install)
{
    const std::vector<std::wstring> fields = ActionFields(install);
    if (fields.empty())
        return ERROR_SUCCESS;
    const std::wstring& path = fields[0];
    for (size_t i = 1; i + 2 < fields.size(); i += 3) {
        if (!WritePrivateProfileStringW(fields[i].c_str(), fields[i + 1].c_str(), fields[i + 2].c_str(), path.c_str()))
            return Fail(install, L"cannot write " + fields[i + 1] + L" to " + path + L" (error " +
                                     std::to_wstring(GetLastError()) + L").");
        Log(install, L"set [" + fields[i] + L"] " + fields[i + 1] + L" in " + path);
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SaveEditedTemplates(MSIHANDLE install)
{
    for (const std::wstring& path : ActionFields(install))
        if (!CopyFileW(path.c_str(), CEditedTemplates::SetAsidePath(path).c_str(), FALSE))
            return Fail(install, L"cannot set the edited template " + path + L" aside (error " +
                                     std::to_wstring(GetLastError()) + L").");
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall RestoreEditedTemplates(MSIHANDLE install)
{
    UINT result = ERROR_SUCCESS;
    for (const std::wstring& path : ActionFields(install)) {
        const std::wstring aside = CEditedTemplates::SetAsidePath(path);
        if (!FileExists(aside))
            continue;
        if (!MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
            result = Fail(install, L"cannot put the edited template " + path + L" back from " + aside + L" (error " +
                                       std::to_wstring(GetLastError()) + L").");
    }
    return result;
}

extern "C" UINT __stdcall RemoveTasksAndConfig(MSIHANDLE install)
{
    const std::vector<std::wstring> fields = ActionFields(install);
    if (fields.size() != 2)
        return ERROR_SUCCESS;
    const std::string systemFolder = [&] {
        const std::wstring& wide = fields[0];
        const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string narrow(size_t(length), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), &narrow[0], length, nullptr, nullptr);
        return narrow;
    }();
    // The same command lines as Korvane's own removal; a task that is not there
    // makes schtasks.exe fail, which is fine.
    for (const char* task : {CTaskCommands::kStartupTask, CTaskCommands::kRepeatTask}) {
        const DWORD result = RunAndWait(Widen(CTaskCommands::DeleteTask(systemFolder, task)));
        Log(install, L"schtasks.exe /delete " + Widen(task) + L" ended with " + std::to_wstring(result));
    }
    if (!DeleteFileW(fields[1].c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        Log(install, L"cannot delete " + fields[1] + L" (error " + std::to_wstring(GetLastError()) + L")");
    return ERROR_SUCCESS;
}
