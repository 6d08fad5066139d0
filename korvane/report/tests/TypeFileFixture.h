// A per-test temporary folder with a type file and an information table, for the
// tests of the template engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvane/report/CInfoTable.h"
#include "korvane/report/CReportTemplate.h"
#include "tests/support/TempFolder.h"

class TypeFileFixture : public TempFolderTest {
protected:
    void SetUp() override
    {
        m_typeFile = PathOf("form_type.cfg");
        m_engine.SetTable(&m_table);
        m_engine.SetTypeFile(m_typeFile);
    }

    // Writes the type file as given, byte for byte.
    void WriteTypeFile(const std::string& content) { WriteBytes(m_typeFile, content); }

    void Set(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& value : values)
            m_table.SetInfo(value.first, value.second);
    }

    std::string m_typeFile;
    CInfoTable m_table;
    CReportTemplate m_engine;
};
