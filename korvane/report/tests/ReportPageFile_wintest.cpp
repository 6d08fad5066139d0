// info.htm in a folder that others may write to: names they can guess are never
// opened, and links they plant are never written through.
#include "korvane/report/ReportPageFile_win.h"

#include "common/win/UniqueAny.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class ReportPageFile : public TempFolderTest {
protected:
    std::string Page() const { return PathOf("info.htm"); }
    std::string Victim() const { return PathOf("victim.txt"); }

    // A file that another user owns and the writer must never change.
    void PlantVictim() { ASSERT_EQ(CUtilityLib::SaveFileData("victim's own bytes", Victim(), 0), 1); }
};

// Names the page writer of this process could be expected to use: the page's name
// with a counter, the process ID, a time stamp.
std::vector<std::string> GuessableNames(const std::string& page)
{
    std::vector<std::string> names;
    const std::string pid = std::to_string(GetCurrentProcessId());
    for (int n = 0; n <= 64; ++n) {
        names.push_back(page + ".~" + pid + "-" + std::to_string(n));
        names.push_back(page + ".~" + std::to_string(n));
        names.push_back(page + ".tmp" + (n ? std::to_string(n) : std::string()));
    }
    names.push_back(page + "~");
    names.push_back(page + ".new");
    return names;
}

}  // namespace

TEST_F(ReportPageFile, LinksPlantedUnderGuessableNamesAreNotFollowed)
{
    PlantVictim();
    const std::vector<std::string> planted = GuessableNames(Page());
    for (const std::string& name : planted)
        ASSERT_TRUE(CreateHardLinkA(name.c_str(), Victim().c_str(), nullptr)) << name;

    ASSERT_TRUE(SaveReportPage(Page(), "<p>page one</p>"));
    ASSERT_TRUE(SaveReportPage(Page(), "<p>page two</p>"));

    EXPECT_EQ(CUtilityLib::LoadFileData(Page()), "<p>page two</p>");
    EXPECT_EQ(CUtilityLib::LoadFileData(Victim()), "victim's own bytes");
    for (const std::string& name : planted)
        EXPECT_EQ(CUtilityLib::LoadFileData(name), "victim's own bytes") << name;
    EXPECT_EQ(FileCount(), planted.size() + 2) << "the page, the victim and its links; no temporary file";
}

TEST_F(ReportPageFile, PageThatAReaderHoldsOpenIsRewrittenInPlace)
{
    ASSERT_TRUE(SaveReportPage(Page(), "old page"));
    {
        // As the browser control holds it: reads and writes shared, deletion not.
        const common::UniqueFile reader(CreateFileA(Page().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(SaveReportPage(Page(), "new page"));
    }
    EXPECT_EQ(CUtilityLib::LoadFileData(Page()), "new page");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ReportPageFile, APlantedPageThatCannotBeReplacedIsNotWrittenThrough)
{
    PlantVictim();
    ASSERT_TRUE(CreateHardLinkA(Page().c_str(), Victim().c_str(), nullptr));
    {
        // Held open so that it cannot be moved over: the in-place rewrite would
        // write into the victim.
        const common::UniqueFile holder(CreateFileA(Page().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_FALSE(SaveReportPage(Page(), "<p>page</p>"));
    }
    EXPECT_EQ(CUtilityLib::LoadFileData(Victim()), "victim's own bytes");
    EXPECT_EQ(FileCount(), 2u) << "no temporary file stays behind";

    // Once it can be moved over, the planted link is replaced by a page of our own.
    ASSERT_TRUE(SaveReportPage(Page(), "<p>page</p>"));
    EXPECT_EQ(CUtilityLib::LoadFileData(Page()), "<p>page</p>");
    EXPECT_EQ(CUtilityLib::LoadFileData(Victim()), "victim's own bytes");
}
