// A per-test temporary folder, removed after the test.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per process too: other builds of the same tests may run beside us.
#ifdef _WIN32
        const long pid = static_cast<long>(_getpid());
#else
        const long pid = static_cast<long>(getpid());
#endif
        std::string name = std::string("korvane_") + info->test_suite_name() + "_" + info->name() + "_" +
                           std::to_string(pid);
        for (char& ch : name) {
            if (ch == '/')
                ch = '_';
        }
        m_folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string PathOf(const std::string& fileName) const { return (m_folder / fileName).string(); }

    static void WriteBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The names of the files in the folder, to see that no temporary file stays.
    std::size_t FileCount() const
    {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            (void)entry;
            ++n;
        }
        return n;
    }

    std::filesystem::path m_folder;
};
