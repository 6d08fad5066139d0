/*
 * Checks the folders CUtilityLib reports on Windows. The temp, system and program folders must
 * exist and have no trailing backslash. The program folder must be a prefix of the module path,
 * and the per-user data folder must end in the configured sub path and be created only when asked.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include "common/text/AnsiText.h"
#include "korvane/shell/outside/CUtilityLib.h"

namespace {

bool IsFolder(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithBackslash(const std::string& path)
{
    return !path.empty() && path.back() == '\\';
}

}  // namespace

TEST(UtilityFolders, SystemFoldersExistWithoutTrailingBackslash)
{
    for (const std::string& folder :
         {CUtilityLib::GetTempDirectory(), CUtilityLib::GetSystemDirectoryA(), CUtilityLib::GetAppPath()}) {
        EXPECT_TRUE(IsFolder(folder)) << folder;
        EXPECT_FALSE(EndsWithBackslash(folder)) << folder;
    }
    const std::string system = CUtilityLib::GetSystemDirectoryA();
    // "\\system32" is 9 characters, so the last 9 characters of the folder are compared, ignoring
    // case.
    EXPECT_TRUE(ansi::EqualsNoCase(system.substr(system.size() - 9), "\\system32")) << system;
}

TEST(UtilityFolders, AppPathIsTheProgramsFolder)
{
    char module[MAX_PATH];
    ::GetModuleFileNameA(nullptr, module, MAX_PATH);
    // GetAppPath plus one backslash must match the start of the module's full path.
    EXPECT_EQ(CUtilityLib::GetAppPath() + "\\", std::string(module).substr(0, CUtilityLib::GetAppPath().size() + 1));
}

TEST(UtilityFolders, AppDataPathEndsWithTheSubFolderAndIsCreatedOnRequest)
{
    // The sub path is given with a trailing backslash, yet the result has none;
    // "\KorvaneTest\Nested" is 19 characters.
    CUtilityLib::SetAppDataSubPath("KorvaneTest\\Nested\\");
    const std::string path = CUtilityLib::GetAppDataPath(0);
    ASSERT_GT(path.size(), 20u);
    EXPECT_EQ(path.substr(path.size() - 19), "\\KorvaneTest\\Nested");
    ::RemoveDirectoryA(path.c_str());
    EXPECT_FALSE(IsFolder(path));

    // With the argument 1 the missing folder is created again, and the same path is returned.
    EXPECT_EQ(CUtilityLib::GetAppDataPath(1), path);
    EXPECT_TRUE(IsFolder(path));
    ::RemoveDirectoryA(path.c_str());
    ::RemoveDirectoryA(CUtilityLib::GetParentFolder(path).c_str());
    // The sub path is process-wide state set through a static call, so it is reset for later tests
    // in the same process.
    CUtilityLib::SetAppDataSubPath("");
}
