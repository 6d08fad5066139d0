/*
 * Checks CConfigProperties::Plan, which turns installer properties, read through a callback, into
 * a list of INI writes or an error. The tests feed the properties from a map and compare the
 * writes, in order, as "[Section] Key=value" lines. An invalid value must name its property in the
 * error and leave the list of writes empty.
 */
#include <gtest/gtest.h>

#include <map>

#include "packaging/setup/ConfigProperties.h"

namespace {

CConfigPlan PlanFor(const std::map<std::wstring, std::wstring>& properties)
{
    // A name not in the map gives an empty string, so absent and empty properties look the same to
    // Plan.
    return CConfigProperties::Plan([&](const wchar_t* name) {
        const auto found = properties.find(name);
        return found == properties.end() ? std::wstring() : found->second;
    });
}

std::vector<std::string> Lines(const CConfigPlan& plan)
{
    std::vector<std::string> lines;
    // Wide values are narrowed one character at a time, which keeps only ASCII text intact; every
    // value in these tests is ASCII.
    for (const CConfigWrite& write : plan.writes)
        lines.push_back("[" + write.strSection + "] " + write.strKey + "=" +
                        std::string(write.strValue.begin(), write.strValue.end()));
    return lines;
}

}  // namespace

TEST(ConfigProperties, NoPropertiesWriteNothing)
{
    // An empty MAILLIST with nothing else set gives neither an error nor any write.
    const CConfigPlan plan = PlanFor({{L"MAILLIST", L""}});
    EXPECT_TRUE(plan.strError.empty());
    EXPECT_TRUE(plan.writes.empty());
}

TEST(ConfigProperties, EveryPropertyGoesToItsKey)
{
    const CConfigPlan plan = PlanFor({
        {L"MAILLIST", L" ops@example.net, boss@example.net"},
        {L"BEGINHOUR", L"09"},
        {L"BEGINMINUTE", L"30"},
        {L"REPEAT", L"120"},
        {L"SMTPSERVER", L"mail.example.net"},
        {L"SMTPPORT", L"587"},
        {L"SENDERNAME", L"Korvane on PC-12"},
        {L"SENDEREMAIL", L"korvane@example.net"},
    });
    EXPECT_TRUE(plan.strError.empty());
    // The whole vector is compared, so the order of the writes is checked too: BEGINHOUR "09"
    // comes out as "9", and UseSMTP=1 follows Server.
    EXPECT_EQ(Lines(plan),
              (std::vector<std::string>{
                  "[Config] MailList= ops@example.net, boss@example.net",  // unchanged, as Korvane stores it
                  "[Config] BeginHour=9",                                  // the text of the hour list's entry
                  "[Config] BeginMinute=30",
                  "[Config] Repeat=120",
                  "[SMTP] Server=mail.example.net",
                  "[SMTP] UseSMTP=1",
                  "[SMTP] Port=587",
                  "[SMTP] UserName=Korvane on PC-12",
                  "[SMTP] UserEMail=korvane@example.net",
              }));
}

TEST(ConfigProperties, ValuesKorvaneCannotShowStopTheInstall)
{
    struct Case {
        std::wstring property, value;
        bool bAccepted;
    };
    const Case cases[] = {
        {L"BEGINHOUR", L"0", true},
        {L"BEGINHOUR", L"23", true},
        {L"BEGINHOUR", L"24", false},
        {L"BEGINHOUR", L"-1", false},
        {L"BEGINHOUR", L"9am", false},
        {L"BEGINMINUTE", L"50", true},
        {L"BEGINMINUTE", L"15", false},
        {L"BEGINMINUTE", L"60", false},
        {L"REPEAT", L"30", true},
        {L"REPEAT", L"1440", true},
        {L"REPEAT", L"45", false},
        {L"REPEAT", L"86400", false},
        {L"SMTPPORT", L"1", true},
        {L"SMTPPORT", L"65535", true},
        {L"SMTPPORT", L"0", false},
        {L"SMTPPORT", L"65536", false},
        {L"SMTPPORT", L" 25", false},
        {L"SMTPPORT", L"99999999999", false},
        {L"MAILLIST", L"a@b.c\r\n[SMTP]", false},  // a line break would add keys of its own
        {L"SENDERNAME", L"tab\there", false},
    };
    for (const Case& c : cases) {
        std::map<std::wstring, std::wstring> properties = {{c.property, c.value}};
        // emplace keeps an existing key, so the MAILLIST case still tests its own value. Every
        // other case gets a valid recipient list, so only the tested value can cause the error.
        properties.emplace(L"MAILLIST", L"ops@example.net");
        const CConfigPlan plan = PlanFor(properties);
        const std::string name(c.property.begin(), c.property.end());
        if (c.bAccepted) {
            EXPECT_TRUE(plan.strError.empty()) << name;
            EXPECT_FALSE(plan.writes.empty()) << name;
        } else {
            // The error must name the property; for example, a REPEAT of 45 gives an error
            // containing "REPEAT".
            EXPECT_NE(plan.strError.find(c.property), std::wstring::npos) << name;
            EXPECT_TRUE(plan.writes.empty()) << name << ": nothing is written when one value is bad";
        }
    }
}
