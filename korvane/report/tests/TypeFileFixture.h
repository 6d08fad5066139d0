// A per-test temporary folder with a type file and an information table, for the
// tests of the template engine.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "CInfoTable.h"
#include "CReportTemplate.h"

class TypeFileFixture : public ::testing::Test {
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
        m_typeFile = (m_folder / "form_type.cfg").string();
        m_engine.SetTable(&m_table);
        m_engine.SetTypeFile(m_typeFile);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Writes the type file as given, byte for byte.
    void WriteTypeFile(const std::string& content)
    {
        std::ofstream out(m_typeFile, std::ios::binary | std::ios::trunc);
        out << content;
    }

    void Set(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& value : values)
            m_table.SetInfo(value.first, value.second);
    }

    std::filesystem::path m_folder;
    std::string m_typeFile;
    CInfoTable m_table;
    CReportTemplate m_engine;
};
