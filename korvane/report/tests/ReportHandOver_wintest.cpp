// The built report as the display and the mail receive it: one build's title
// with that build's page, whatever a refresh is doing meanwhile.
#include "korvane/report/ReportHandOver_win.h"

#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST_F(TempFolderTest, HandOverKeepsThePageInInfoHtmOfItsFolder)
{
    CReportHandOver handOver(m_folder.string());
    EXPECT_EQ(handOver.GetPagePath(), m_folder.string() + "\\info.htm");
    EXPECT_EQ(CReportHandOver().GetPagePath(), CUtilityLib::GetTempDirectory() + "\\info.htm");

    // Before the first build of a run: no title yet, and whatever page is there.
    SReportSnapshot before = handOver.Take();
    EXPECT_EQ(before.strTitle, "");
    EXPECT_EQ(before.strPage, "");
    WriteBytes(handOver.GetPagePath(), "<p>an earlier run's page</p>");
    EXPECT_EQ(handOver.Take().strPage, "<p>an earlier run's page</p>");

    ASSERT_TRUE(handOver.Publish("Daily report", "<p>today</p>"));
    const SReportSnapshot after = handOver.Take();
    EXPECT_EQ(after.strTitle, "Daily report");
    EXPECT_EQ(after.strPage, "<p>today</p>");
    EXPECT_EQ(ReadBytes(handOver.GetPagePath()), "<p>today</p>");

    // A page that has gone is an empty one; the title stays.
    DeleteFileA(handOver.GetPagePath().c_str());
    EXPECT_EQ(handOver.Take().strTitle, "Daily report");
    EXPECT_EQ(handOver.Take().strPage, "");
}

// Refreshes publish while the mail takes its snapshots: every snapshot pairs a
// title with the page of the same build, and no page is read half written.
TEST_F(TempFolderTest, HandOverNeverPairsOneBuildsTitleWithAnothersPage)
{
    CReportHandOver handOver(m_folder.string());
    ASSERT_TRUE(handOver.Publish("build 0", "<p>build 0</p>" + std::string(4096, 'x')));

    std::atomic<bool> bDone{false};
    std::thread refresh([&] {
        for (int n = 1; n <= 150; ++n)
            handOver.Publish("build " + std::to_string(n),
                             "<p>build " + std::to_string(n) + "</p>" + std::string(4096 + n, 'x'));
        bDone = true;
    });
    std::vector<std::string> mismatches;
    int nTaken = 0;
    while (!bDone || nTaken < 10) {
        const SReportSnapshot report = handOver.Take();
        ++nTaken;
        const std::string number = report.strTitle.substr(6);
        const std::string expected = "<p>" + report.strTitle + "</p>" + std::string(4096 + std::stoi(number), 'x');
        if (report.strPage != expected)
            mismatches.push_back(report.strTitle + " with a page of " + std::to_string(report.strPage.size()) +
                                 " bytes: " + report.strPage.substr(0, 20));
    }
    refresh.join();
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << nTaken << ", first: " << mismatches.front();
}
