/*
 * Tests the CUtilityLib profile reader and writer against byte-exact INI files. Sections and keys
 * match ignoring case and surrounding spaces, and the first matching section and key win. The
 * section reader returns raw lines, and writes change only the affected line while keeping the BOM
 * and line ends. Texts that would break the file are refused, and deletion removes every line of a
 * key in one section.
 */
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

namespace {

// The file includes a comment, a padded value, a quoted value, an empty value and a second Server
// key in [Mail]. It also has a later [mail] section whose keys are never reached.
const char kConfig[] = "; settings\r\n"
                       "[Mail]\r\n"
                       "Server = smtp.example.com \r\n"
                       "Port=25\r\n"
                       "Quoted=\"  spaced  \"\r\n"
                       "Empty=\r\n"
                       "Server=second.example.com\r\n"
                       "\r\n"
                       "[Schedule]\r\n"
                       "Interval=60\r\n"
                       "Hour=abc\r\n"
                       "\r\n"
                       "[mail]\r\n"
                       "Server=ignored, the first section counts\r\n";

class ProfileTest : public TempFolderTest {
protected:
    // Every test starts from a fresh copy of kConfig in its own folder.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_file = PathOf("Config.ini");
        WriteBytes(m_file, kConfig);
    }
    std::string m_file;
};

}  // namespace

TEST_F(ProfileTest, ReadsValues)
{
    // Section " Mail " is trimmed before matching, the quotes around Quoted are stripped while its
    // inner spaces stay, and Server yields the first of its two lines.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Mail", "Server", "smtp.example.com"},
        {"MAIL", "server", "smtp.example.com"},
        {" Mail ", "Server", "smtp.example.com"},
        {"Mail", "Port", "25"},
        {"Mail", "Quoted", "  spaced  "},
        {"Mail", "Empty", ""},
        {"Mail", "Missing", ""},
        {"Missing", "Server", ""},
        {"Schedule", "Interval", "60"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA(c.section, c.key, m_file), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("Mail", "Server", PathOf("missing.ini")), "");

    EXPECT_EQ(CUtilityLib::GetPrivateProfileIntA("Schedule", "Interval", 5, m_file), 60);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileIntA("Schedule", "Missing", 5, m_file), 5);
    // A non-numeric value gives 0, not the default, while an empty value gives the default of 5.
    EXPECT_EQ(CUtilityLib::GetPrivateProfileIntA("Schedule", "Hour", 5, m_file), 0);
    // An empty value is no value, as with the system's own profile functions.
    EXPECT_EQ(CUtilityLib::GetPrivateProfileIntA("Mail", "Empty", 5, m_file), 5);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileIntA("Schedule", "Interval", 5, PathOf("missing.ini")), 5);
}

TEST_F(ProfileTest, SectionReaderReturnsWholeLinesInFileOrder)
{
    // The file uses LF line ends in this section and CR LF after it. The section is written in
    // capitals but requested in lower case.
    WriteBytes(m_file, "[BLOCK]\n"
                       "Object=DRIVE\n"
                       "  <tr> {{DRIVE\\*\\Name}} </tr>  \n"
                       "\n"
                       "; not a comment inside a block: kept\n"
                       "a=b=c\n"
                       "\n"
                       "\n"
                       "[NEXT]\r\n"
                       "x\r\n");
    // The vector starts non-empty to show that the reader clears it first.
    std::vector<std::string> lines{"left over"};
    ASSERT_EQ(CUtilityLib::GetPrivateProfileSectionA("block", lines, m_file), 1);
    // Lines are kept untrimmed, the inner blank line and the ';' line are kept, and the two blank
    // lines before [NEXT] are dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{"Object=DRIVE", "  <tr> {{DRIVE\\*\\Name}} </tr>  ", "",
                                               "; not a comment inside a block: kept", "a=b=c"}));

    std::vector<std::string> keys, values;
    ASSERT_EQ(CUtilityLib::GetPrivateProfileSectionA("BLOCK", keys, values, m_file), 1);
    // Each line splits at its first '=', so "a=b=c" gives key "a" and value "b=c", and a line
    // without '=' becomes a key with an empty value.
    EXPECT_EQ(keys, (std::vector<std::string>{"Object", "  <tr> {{DRIVE\\*\\Name}} </tr>  ", "",
                                              "; not a comment inside a block: kept", "a"}));
    EXPECT_EQ(values, (std::vector<std::string>{"DRIVE", "", "", "", "b=c"}));

    EXPECT_EQ(CUtilityLib::GetPrivateProfileSectionA("NEXT", lines, m_file), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"x"});
    // A missing section returns 0 and still leaves the vector empty.
    EXPECT_EQ(CUtilityLib::GetPrivateProfileSectionA("NONE", lines, m_file), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(CUtilityLib::GetPrivateProfileSectionA("BLOCK", lines, PathOf("missing.cfg")), 0);
}

TEST_F(ProfileTest, WritingChangesOnlyItsLine)
{
    ASSERT_EQ(CUtilityLib::WritePrivateProfileStringA("mail", "PORT", "587", m_file), 1);
    std::string expected = kConfig;
    // The line is replaced in place with the key spelled as in the call, so "Port=25" becomes
    // "PORT=587".
    expected.replace(expected.find("Port=25"), 7, "PORT=587");
    EXPECT_EQ(ReadBytes(m_file), expected);

    // A new key goes to the end of its section, before the blank separator line.
    ASSERT_EQ(CUtilityLib::WritePrivateProfileInt("Schedule", "Minute", -5, m_file), 1);
    // Adding 10, the length of "Hour=abc\r\n", lands just after that line, before the blank line
    // that ends [Schedule].
    expected.replace(expected.find("Hour=abc\r\n") + 10, 0, "Minute=-5\r\n");
    EXPECT_EQ(ReadBytes(m_file), expected);

    // A new section is appended.
    ASSERT_EQ(CUtilityLib::WritePrivateProfileStringA("New", "Key", "value with = sign", m_file), 1);
    // The new section uses CR LF, as the existing file does.
    expected += "[New]\r\nKey=value with = sign\r\n";
    EXPECT_EQ(ReadBytes(m_file), expected);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("new", "key", m_file), "value with = sign");
    EXPECT_EQ(FileCount(), 1u) << "no temporary file stays behind";
}

TEST_F(ProfileTest, WritingCreatesTheFileAndKeepsItsLineEnds)
{
    const std::string fresh = PathOf("fresh.ini");
    ASSERT_EQ(CUtilityLib::WritePrivateProfileStringA("S", "K", "1", fresh), 1);
    EXPECT_EQ(ReadBytes(fresh), "[S]\r\nK=1\r\n");

    const std::string unix = PathOf("unix.ini");
    // The file starts with a UTF-8 BOM and uses LF. Both survive the write, and the new line gets
    // LF too.
    WriteBytes(unix, "\xEF\xBB\xBF[S]\nK=1\n");
    ASSERT_EQ(CUtilityLib::WritePrivateProfileStringA("S", "L", "2", unix), 1);
    EXPECT_EQ(ReadBytes(unix), "\xEF\xBB\xBF[S]\nK=1\nL=2\n");
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("S", "K", unix), "1");

    EXPECT_EQ(CUtilityLib::WritePrivateProfileStringA("S", "K", "1", PathOf("no/such/folder.ini")), 0);
}

TEST_F(ProfileTest, WritingRefusesTextsThatWouldBreakTheFile)
{
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Mail", "Server", "two\r\n[lines]"},
        {"Mail", "Ser\nver", "x"},
        {"Mail", "a=b", "x"},
        {"Mail", "[Key]", "x"},
        {"Mail", "", "x"},
        {"Ma]il", "Server", "x"},
        {"Ma\nil", "Server", "x"},
        {"", "Server", "x"},
    };
    // Each case is refused, and the comparison below shows that no partial write reached the file.
    for (const auto& c : cases)
        EXPECT_EQ(CUtilityLib::WritePrivateProfileStringA(c.section, c.key, c.value, m_file), 0) << c.key;
    EXPECT_EQ(ReadBytes(m_file), kConfig);
}

TEST_F(ProfileTest, DeletingRemovesEveryLineOfTheKeyInItsSection)
{
    ASSERT_EQ(CUtilityLib::DeletePrivateProfile("MAIL", "server", m_file), 1);
    std::string expected = kConfig;
    expected.erase(expected.find("Server = smtp"), std::string("Server = smtp.example.com \r\n").size());
    // Both Server lines of [Mail] go, while "Server=ignored" in the later [mail] section stays.
    expected.erase(expected.find("Server=second"), std::string("Server=second.example.com\r\n").size());
    EXPECT_EQ(ReadBytes(m_file), expected);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("Mail", "Server", m_file), "");

    // Deleting an absent key, or from a missing file, still counts as success and changes nothing.
    EXPECT_EQ(CUtilityLib::DeletePrivateProfile("Mail", "Absent", m_file), 1);
    EXPECT_EQ(CUtilityLib::DeletePrivateProfile("Mail", "Server", PathOf("missing.ini")), 1);
    EXPECT_EQ(ReadBytes(m_file), expected);
}
