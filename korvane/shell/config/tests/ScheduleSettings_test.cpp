// Schedule and recipient settings: what a stored Config.ini selects in the main
// window's lists, and what saving writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text/Utf8Text.h"
#include "korvane/shell/config/ScheduleSettings.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "tests/support/TempFolder.h"

namespace {

// Looks up an interval's text by list position. at() throws on an out-of-range index, so a bad
// index fails the test instead of reading past the list.
std::string IntervalText(int index)
{
    return CScheduleSettings::IntervalEntries().at(static_cast<size_t>(index)).strText;
}

// In the system's code page (949 under Wine, where the CodePageText tests check
// those bytes).
const std::string kOneDay = utf8::ToAnsi("1 일");
const std::string kOneHour = utf8::ToAnsi("1 시간");
const std::string kThirtyMinutes = utf8::ToAnsi("30 분");

}  // namespace

// An absent file gives the defaults: hour and minute 0, and Repeat 86400, which no interval
// reaches, so the last entry is shown.
TEST(ScheduleSettings, FreshInstallationSelectsMidnightDailyAndNoRecipients)
{
    TempFolder folder;
    const CScheduleSettings settings = CScheduleSettings::Load(folder.File("Config.ini"));
    EXPECT_EQ(CScheduleSettings::HourEntries().at(settings.HourIndex()), "0");
    EXPECT_EQ(CScheduleSettings::MinuteEntries().at(settings.MinuteIndex()), "0");
    EXPECT_EQ(IntervalText(settings.IntervalIndex()), kOneDay);
    EXPECT_EQ(settings.m_nRepeat, 86400);
    EXPECT_EQ(settings.m_strMailList, "");
}

// Each case writes its own Config.ini in a fresh folder, so the keys it leaves out fall back to
// the defaults. In the second case, that gives minute 0 and Repeat 86400, hence one day.
TEST(ScheduleSettings, StoredValuesSelectEntries)
{
    struct Case {
        const char* ini;
        const char* hour;
        const char* minute;
        // A std::string rather than a pointer, because the expected texts are converted at run
        // time.
        std::string interval;
    } cases[] = {
        {"[Config]\nBeginHour=9\nBeginMinute=30\nRepeat=30\n", "9", "30", kThirtyMinutes},
        {"[Config]\nBeginHour=7\n", "7", "0", kOneDay},                   // 7 finds "7"
        {"[Config]\nBeginHour=24\nBeginMinute=15\n", "0", "0", kOneDay},  // no such entries
        {"[Config]\nBeginHour=-3\nBeginMinute=50\n", "0", "50", kOneDay},
        {"[Config]\nRepeat=45\n", "0", "0", kOneHour},  // between two: the longer
        {"[Config]\nRepeat=0\n", "0", "0", kThirtyMinutes},
        {"[Config]\nRepeat=960\n", "0", "0", utf8::ToAnsi("16 시간")},
        {"[Config]\nRepeat=1441\n", "0", "0", kOneDay},
        {"[Config]\nRepeat=-1\n", "0", "0", kOneDay},                  // compares as a huge number
        {"[config]\nbeginhour=12\nREPEAT=60\n", "12", "0", kOneHour},  // names ignore case
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.File("Config.ini");
        ASSERT_TRUE(CUtilityLib::SaveFileData(c.ini, path, 0));
        const CScheduleSettings settings = CScheduleSettings::Load(path);
        // Streaming c.ini names the failing case in the message.
        EXPECT_EQ(CScheduleSettings::HourEntries().at(settings.HourIndex()), c.hour) << c.ini;
        EXPECT_EQ(CScheduleSettings::MinuteEntries().at(settings.MinuteIndex()), c.minute) << c.ini;
        EXPECT_EQ(IntervalText(settings.IntervalIndex()), c.interval) << c.ini;
    }
}

// Fixes the list contents the lookups depend on: 24 hours ending at "23", six minute steps, and 13
// intervals in rising order.
TEST(ScheduleSettings, ListsHoldTheOfferedEntries)
{
    EXPECT_EQ(CScheduleSettings::HourEntries().size(), 24u);
    EXPECT_EQ(CScheduleSettings::HourEntries().back(), "23");
    EXPECT_EQ(CScheduleSettings::MinuteEntries(), (std::vector<std::string>{"0", "10", "20", "30", "40", "50"}));
    std::vector<unsigned> minutes;
    for (const auto& entry : CScheduleSettings::IntervalEntries())
        minutes.push_back(entry.nMinutes);
    EXPECT_EQ(minutes, (std::vector<unsigned>{30, 60, 120, 180, 240, 300, 360, 480, 600, 720, 960, 1200, 1440}));
}

// The file starts with only an SMTP section, to show that Save adds the Config keys without
// dropping the other section.
TEST(ScheduleSettings, SavingWritesFourKeysInOrderAndKeepsTheRecipientText)
{
    TempFolder folder;
    const std::string path = folder.File("Config.ini");
    // Other sections and keys of the file survive.
    ASSERT_TRUE(CUtilityLib::SaveFileData("[SMTP]\nServer=mail.example.com\n", path, 0));
    const std::string recipients = " a@example.com, \xB1\xE8@example.com ";  // untrimmed, with Korean
    EXPECT_TRUE(CScheduleSettings::Save(path, "9", "30", 120, recipients));

    std::string text;
    text = CUtilityLib::LoadFileData(path);
    // The positions in the text prove the write order: each key must appear after the one written
    // before it.
    const size_t hour = text.find("BeginHour=9");
    const size_t minute = text.find("BeginMinute=30");
    const size_t repeat = text.find("Repeat=120");
    const size_t mail = text.find("MailList=" + recipients);  // written as typed
    ASSERT_NE(hour, std::string::npos) << text;
    ASSERT_NE(minute, std::string::npos) << text;
    ASSERT_NE(repeat, std::string::npos) << text;
    ASSERT_NE(mail, std::string::npos) << text;
    EXPECT_LT(hour, minute);
    EXPECT_LT(minute, repeat);
    EXPECT_LT(repeat, mail);
    EXPECT_EQ(CUtilityLib::GetPrivateProfileStringA("SMTP", "Server", path), "mail.example.com");

    // Load reads the numbers back. 120 minutes selects the 2-hour entry, the first whose length is
    // at least 120.
    const CScheduleSettings loaded = CScheduleSettings::Load(path);
    EXPECT_EQ(loaded.m_nBeginHour, 9);
    EXPECT_EQ(loaded.m_nBeginMinute, 30);
    EXPECT_EQ(loaded.m_nRepeat, 120);
    EXPECT_EQ(IntervalText(loaded.IntervalIndex()), utf8::ToAnsi("2 시간"));
    // Reading drops the blanks around a value, as the system's profile reader does.
    EXPECT_EQ(loaded.m_strMailList, "a@example.com, \xB1\xE8@example.com");
}

TEST(ScheduleSettings, SavingToAFileThatCannotBeWrittenSaysSo)
{
    TempFolder folder;
    // A folder where the file should be: nothing can be written there.
    const std::string path = folder.File("Config.ini");
    std::filesystem::create_directory(path);
    // Every one of the four writes fails, so written ends at 0 and Save returns false.
    EXPECT_FALSE(CScheduleSettings::Save(path, "9", "30", 120, "a@example.com"));
}
