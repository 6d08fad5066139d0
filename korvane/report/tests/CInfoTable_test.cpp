/*
 * Tests of CInfoTable's key rules. A later SetInfo replaces the value while m_arrKeys records
 * every call. Keys compare exactly, the empty key included, and reading an absent key adds
 * nothing. ClearInfo empties both the values and the key list, so the table can be filled again.
 */
#include <gtest/gtest.h>

#include "korvane/report/CInfoTable.h"

TEST(InfoTable, SettingAKeyTwiceKeepsTheSecondValueAndListsTheKeyTwice)
{
    CInfoTable table;
    table.SetInfo("CPU_SPEED", "1000 MHz");
    table.SetInfo("OS_NAME", "Windows");
    table.SetInfo("CPU_SPEED", "2400 MHz");

    std::string value;
    ASSERT_TRUE(table.Lookup("CPU_SPEED", value));
    EXPECT_EQ(value, "2400 MHz");
    EXPECT_EQ(table.GetCount(), 2u);
    // m_arrKeys grows on every SetInfo, duplicates included, while GetCount counts distinct keys:
    // three calls give two keys.
    EXPECT_EQ(table.m_arrKeys, (std::vector<std::string>{"CPU_SPEED", "OS_NAME", "CPU_SPEED"}));
}

TEST(InfoTable, KeysMatchExactlyAndTheEmptyKeyIsOrdinary)
{
    CInfoTable table;
    table.SetInfo("COMPUTER_NAME", "PC1");
    table.SetInfo("", "empty key");
    table.SetInfo("EMPTY_VALUE", "");

    std::string value;
    EXPECT_FALSE(table.Lookup("computer_name", value));
    EXPECT_FALSE(table.Lookup("COMPUTER_NAME ", value));
    ASSERT_TRUE(table.Lookup("", value));
    EXPECT_EQ(value, "empty key");
    ASSERT_TRUE(table.Lookup("EMPTY_VALUE", value));
    EXPECT_EQ(value, "");
    EXPECT_EQ(table.GetInfo("ABSENT"), "");
    EXPECT_EQ(table.Find("ABSENT"), nullptr);
    EXPECT_EQ(table.GetCount(), 3u) << "reading an absent key leaves nothing behind";
}

TEST(InfoTable, ClearInfoEmptiesValuesAndKeyList)
{
    CInfoTable table;
    table.SetInfo("A", "1");
    table.SetInfo("DRIVE\\0", "0");
    table.ClearInfo();

    std::string value;
    EXPECT_FALSE(table.Lookup("A", value));
    EXPECT_FALSE(table.Lookup("DRIVE\\0", value));
    EXPECT_TRUE(table.m_arrKeys.empty());
    EXPECT_TRUE(table.IsEmpty());

    table.SetInfo("A", "2");
    EXPECT_EQ(table.GetInfo("A"), "2");
}
