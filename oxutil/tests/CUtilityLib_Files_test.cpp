/*
 * Tests the CUtilityLib file routines on a TempFolderTest folder. They check that bytes survive a
 * save and load unchanged, that the third SaveFileData argument chooses between replacing and
 * appending, and that failures return 0 or an empty result. They also cover sizes above one
 * megabyte and GetParentFolder.
 */
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

TEST_F(TempFolderTest, FilesRoundTripBytes)
{
    const std::string path = PathOf("info.htm");
    // The length argument keeps all 13 bytes, including the embedded NUL, CR LF and 0x1A, which a
    // C-string constructor would cut at the NUL.
    const std::string bytes("<p>\xB0\xA1\0\r\n\x1A end", 13);

    // A missing file reads as empty with size 0, the same as an empty file.
    EXPECT_EQ(CUtilityLib::LoadFileData(path), "");
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(path), 0u);

    ASSERT_EQ(CUtilityLib::SaveFileData(bytes, path, 0), 1);
    EXPECT_EQ(CUtilityLib::LoadFileData(path), bytes);
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(path), bytes.size());

    ASSERT_EQ(CUtilityLib::SaveFileData("short", path, 0), 1);
    EXPECT_EQ(CUtilityLib::LoadFileData(path), "short") << "replacing leaves nothing of the longer file";

    // With the third argument 1 the data is appended instead of replacing the file.
    ASSERT_EQ(CUtilityLib::SaveFileData("+more", path, 1), 1);
    EXPECT_EQ(CUtilityLib::LoadFileData(path), "short+more");

    ASSERT_EQ(CUtilityLib::SaveFileData("", path, 0), 1);
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(path), 0u);
    // FileCount of 1 shows that the saves leave no extra file in the folder.
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(TempFolderTest, FileFailuresAreReported)
{
    EXPECT_EQ(CUtilityLib::SaveFileData("x", PathOf("missing/info.htm"), 0), 0);
    EXPECT_EQ(CUtilityLib::SaveFileData("x", PathOf("missing/info.htm"), 1), 0);
    EXPECT_EQ(CUtilityLib::SaveFileData("x", "", 0), 0);
    EXPECT_EQ(CUtilityLib::LoadFileData(m_folder.string()), "") << "a folder is no file";
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(m_folder.string()), 0u);
}

TEST_F(TempFolderTest, LargeFileSizes)
{
    const std::string path = PathOf("big.bin");
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CUtilityLib::SaveFileData(chunk, path, 1), 1);
    // Three appends of 1 << 20 bytes give 3,145,728 bytes.
    EXPECT_EQ(CUtilityLib::GetFileSizeEx(path), 3u << 20);
    EXPECT_EQ(CUtilityLib::LoadFileData(path).size(), 3u << 20);
}

TEST(UtilityFolders, ParentFolder)
{
    EXPECT_EQ(CUtilityLib::GetParentFolder("C:\\a\\b"), "C:\\a");
    // Only the trailing backslash is dropped, so the parent of "C:\a\b\" is "C:\a\b".
    EXPECT_EQ(CUtilityLib::GetParentFolder("C:\\a\\b\\"), "C:\\a\\b");
    EXPECT_EQ(CUtilityLib::GetParentFolder("name"), "");
}
