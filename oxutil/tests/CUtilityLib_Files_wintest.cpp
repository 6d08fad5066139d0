#include <windows.h>

#include "common/win/UniqueAny.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

namespace {

// A handle of another reader, as a browser showing the page holds it.
common::UniqueFile HoldFile(const std::string& path, DWORD share)
{
    return common::UniqueFile(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

TEST_F(TempFolderTest, ReplacingAFileThatAnotherProgramHoldsOpen)
{
    const std::string path = PathOf("info.htm");
    ASSERT_EQ(CUtilityLib::SaveFileData("old page", path, 0), 1);
    {
        // Sharing reads and writes but not deletion: the file cannot be moved over,
        // so it is rewritten in place.
        const common::UniqueFile reader = HoldFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(reader);
        EXPECT_EQ(CUtilityLib::SaveFileData("new page", path, 0), 1);
    }
    EXPECT_EQ(CUtilityLib::LoadFileData(path), "new page");
    {
        // Sharing reads only: the write fails, is reported, and the page stays whole.
        const common::UniqueFile reader = HoldFile(path, FILE_SHARE_READ);
        ASSERT_TRUE(reader);
        EXPECT_EQ(CUtilityLib::SaveFileData("third page", path, 0), 0);
    }
    EXPECT_EQ(CUtilityLib::LoadFileData(path), "new page");
    EXPECT_EQ(FileCount(), 1u) << "no temporary file stays behind";
}

TEST_F(TempFolderTest, KoreanPathsWork)
{
    // "보고서" in code page 949: the utilities pass byte paths to the ANSI functions.
    const std::string path = (m_folder.string() + "\\\xBA\xB8\xB0\xED\xBC\xAD.ini");
    ASSERT_EQ(CUtilityLib::WritePrivateProfileStringA("S", "K", "\xB0\xA1", path), 1);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("S", "K", path), "\xB0\xA1");
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(path), 11u);  // "[S]", "K=" and two bytes, CR LF each
    EXPECT_NE(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}
