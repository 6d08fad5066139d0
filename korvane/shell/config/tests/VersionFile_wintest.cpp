// The version shown in the title bar comes from Version.cfg beside the program.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "korvane/shell/config/VersionFile_win.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

// Each case gets its own TempFolder, so a file written for one case is gone before the next. A
// missing file, section or key gives "N/A", while a key with nothing after "=" reads as the empty
// string.
TEST(VersionFile, ReadsTheVersionOrNA)
{
    struct Case {
        const char* content;  // null: no file
        std::string expected;
    } cases[] = {
        {nullptr, "N/A"},
        {"[Application]\nVersion=1.2.3\n", "1.2.3"},
        {"[Application]\nOther=1\n", "N/A"},
        {"[Other]\nVersion=9\n", "N/A"},
        {"[Application]\nVersion=", ""},
        {"[Application]\nVersion=1.0 \xBA\xA3\xC5\xB8\n", "1.0 \xBA\xA3\xC5\xB8"},  // Korean in code page 949
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.File("Version.cfg");
        // A null content writes nothing, which is the missing-file case.
        if (c.content) {
            ASSERT_TRUE(CUtilityLib::SaveFileData(c.content, path, 0));
        }
        EXPECT_EQ(CVersionFile::Read(path), c.expected) << (c.content ? c.content : "(none)");
    }
}

TEST(VersionFile, LongVersionIsCutToTheField)
{
    TempFolder folder;
    const std::string path = folder.File("Version.cfg");
    // 400 characters go in, and the reader is expected to return only the first 259.
    ASSERT_TRUE(CUtilityLib::SaveFileData("[Application]\nVersion=" + std::string(400, '7') + "\n", path, 0));
    EXPECT_EQ(CVersionFile::Read(path), std::string(259, '7'));
}
#endif
