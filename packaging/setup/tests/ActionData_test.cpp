/*
 * Checks that CActionData::Join and Split give back the same list of strings, from an empty list
 * to fields holding colons, digits or non-ASCII text, and that Split refuses text that is not made
 * of whole fields.
 */
#include <gtest/gtest.h>

#include "packaging/setup/ActionData.h"

TEST(ActionData, FieldsComeBackAsTheyWentIn)
{
    const std::vector<std::vector<std::wstring>> cases = {
        {},
        {L""},
        {L"C:\\Program Files\\Korvane\\Config.ini", L"Config", L"MailList", L"a@example.net,b@example.net"},
        {L"12:34", L"5:", L":", L""},            // text that looks like the encoding itself
        {L"\uc0ac\uc6a9\uc790", L"semi;colon"},  // Korean text and the separator of MSI lists
    };
    for (const auto& fields : cases) {
        // Starts non-empty, so the check also shows that Split replaces what was there.
        std::vector<std::wstring> back = {L"stale"};
        EXPECT_TRUE(CActionData::Split(CActionData::Join(fields), back));
        EXPECT_EQ(back, fields);
    }
}

TEST(ActionData, TextThatIsNotWholeFieldsGivesNothing)
{
    for (const std::wstring bad : {L"5:abc", L"3abc", L":abc", L"x:", L"3:abc2:d", L"1234567890:a"}) {
        std::vector<std::wstring> fields = {L"stale"};
        EXPECT_FALSE(CActionData::Split(bad, fields)) << std::string(bad.begin(), bad.end());
        EXPECT_TRUE(fields.empty());
    }
}
