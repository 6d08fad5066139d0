// The system facts against what Windows itself reports.
#include "common/win/UniqueAny.h"
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

TEST(SystemFacts, ComputerNameIsTheSystemsName)
{
    char expected[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(expected);
    ASSERT_TRUE(::GetComputerNameA(expected, &size));
    EXPECT_EQ(CUtilityLib::GetComputerNameA(), expected);
}

TEST(SystemFacts, ProcessorSpeedVendorAndCount)
{
    std::string speed, vendor, number;
    EXPECT_EQ(CUtilityLib::GetCPUInfo(speed, vendor, number), 1);
    EXPECT_TRUE(speed.empty() || std::regex_match(speed, std::regex("[1-9][0-9]* MHz"))) << speed;
    EXPECT_FALSE(vendor.empty());
    SYSTEM_INFO info = {};
    GetNativeSystemInfo(&info);
    EXPECT_GE(std::stoi(number), 1);
    EXPECT_GE(static_cast<DWORD>(std::stoi(number)), info.dwNumberOfProcessors);
}

TEST(SystemFacts, OsVersionAndName)
{
    std::string version, name;
    EXPECT_EQ(CUtilityLib::GetOSVersion(version, name), 1);
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+( .+)?"))) << version;
    EXPECT_NE(name.find("Windows"), std::string::npos) << name;
}

TEST(SystemFacts, AddressesAreDottedIPv4WithoutLoopback)
{
    std::vector<std::string> addresses = {"kept"};
    CUtilityLib::GetLocalAllIP(addresses);
    ASSERT_GE(addresses.size(), 1u);
    EXPECT_EQ(addresses[0], "kept");  // appends, never clears
    for (size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_TRUE(std::regex_match(addresses[i], std::regex("[0-9]{1,3}(\\.[0-9]{1,3}){3}"))) << addresses[i];
        EXPECT_NE(addresses[i].rfind("127.", 0), 0u) << addresses[i];
    }
}

TEST(SystemFacts, VideoAdapterDescriptionIsTextWhenPresent)
{
    const std::string adapter = CUtilityLib::GetVideoCardInfo();
    EXPECT_EQ(adapter.find('\0'), std::string::npos);
}

namespace {

// A scratch key under the current user, removed afterwards.
class ScratchKey : public ::testing::Test {
protected:
    const char* path = "Software\\KorvaneTest\\MultiString";
    common::UniqueRegKey key;
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        key.reset();
        RegDeleteKeyA(HKEY_CURRENT_USER, path);
    }
    void Set(DWORD type, const std::string& bytes)
    {
        ASSERT_EQ(RegSetValueExA(key.get(), "v", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
};

}  // namespace

TEST_F(ScratchKey, ReadsMultiStringEntriesInOrder)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two entries",
         std::string("C:\\pagefile.sys 16 4096\0D:\\pagefile.sys\0\0", 40),
         {"C:\\pagefile.sys 16 4096", "D:\\pagefile.sys"}},
        {"missing closing zeros", std::string("a\0b", 3), {"a", "b"}},
        {"empty list", std::string("\0", 1), {}},
    };
    for (const auto& c : cases) {
        Set(REG_MULTI_SZ, c.bytes);
        std::vector<std::string> entries;
        EXPECT_EQ(CUtilityLib::ReadRegistryMultiString(HKEY_CURRENT_USER, path, "v", entries), 1) << c.what;
        EXPECT_EQ(entries, c.expected) << c.what;
    }
    std::vector<std::string> entries;
    EXPECT_EQ(CUtilityLib::ReadRegistryMultiString(HKEY_CURRENT_USER, path, "absent", entries), 0);
    EXPECT_EQ(CUtilityLib::ReadRegistryMultiString(HKEY_CURRENT_USER, "Software\\NoSuchKorvaneKey", "v", entries), 0);
    EXPECT_TRUE(entries.empty());
}
