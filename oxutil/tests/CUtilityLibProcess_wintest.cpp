// Starting processes and the named shared-memory pair.
#include "korvane/shell/outside/CUtilityLib.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/win/UniqueAny.h"

namespace {

std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name + std::to_string(GetCurrentProcessId());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool BlockExists(const std::string& name)
{
    return static_cast<bool>(korvane::unique_handle(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())));
}

} // namespace

TEST(CUtilityLibProcess, WaitsAndReportsTheExitCode)
{
    unsigned long exitCode = 0;
    ASSERT_EQ(CUtilityLib::CreateProcessA("cmd.exe /c exit 7", SW_HIDE, 1, &exitCode, nullptr), 1);
    EXPECT_EQ(exitCode, 7u);
}

TEST(CUtilityLibProcess, OutputFileReceivesStandardOutputAndError)
{
    const std::string path = TempPath("kv_out");
    unsigned long exitCode = 99;
    ASSERT_EQ(CUtilityLib::CreateProcessA("cmd.exe /c echo to-out & echo to-err 1>&2", SW_HIDE, 1, &exitCode,
                                          path.c_str()),
              1);
    EXPECT_EQ(exitCode, 0u);
    const std::string output = ReadWholeFile(path);
    EXPECT_NE(output.find("to-out"), std::string::npos) << output;
    EXPECT_NE(output.find("to-err"), std::string::npos) << output;
    DeleteFileA(path.c_str());
}

TEST(CUtilityLibProcess, FailuresReportZero)
{
    EXPECT_EQ(CUtilityLib::CreateProcessA("Z:\\no\\such\\program.exe", SW_HIDE, 1, nullptr, nullptr), 0);
    EXPECT_EQ(CUtilityLib::CreateProcessA("cmd.exe /c exit 0", SW_HIDE, 1, nullptr, "Z:\\no\\such\\dir\\out.txt"), 0);
}

TEST(CUtilityLibSharedMemory, CreatesANewNamedBlockAndReleasesIt)
{
    const std::string name = "KorvaneTestBlock_" + std::to_string(GetCurrentProcessId());
    const unsigned long size = 3 * 4096 + 256;
    auto* block = static_cast<unsigned char*>(CUtilityLib::CreateSharedMemory(name, size));
    ASSERT_NE(block, nullptr);
    block[0] = 'K';
    block[size - 1] = 'V';

    // Another mapping of the name sees the same bytes.
    korvane::unique_handle other(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    ASSERT_NE(other.get(), nullptr);
    korvane::unique_mapped_view mapped(MapViewOfFile(other.get(), FILE_MAP_READ, 0, 0, size));
    const auto* view = static_cast<const unsigned char*>(mapped.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 'K');
    EXPECT_EQ(view[size - 1], 'V');
    mapped.reset();
    other.reset();

    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name, size), nullptr) << "the name is taken";

    CUtilityLib::CloseSharedMemory(name);
    EXPECT_FALSE(BlockExists(name));
    void* again = CUtilityLib::CreateSharedMemory(name, size);
    EXPECT_NE(again, nullptr) << "the name can be created again";
    CUtilityLib::CloseSharedMemory(name);
    CUtilityLib::CloseSharedMemory(name); // a name not held is ignored
}

TEST(CUtilityLibSharedMemory, RefusesABlockThatAnotherOwnerCreated)
{
    const std::string name = "KorvaneForeignBlock_" + std::to_string(GetCurrentProcessId());
    korvane::unique_handle foreign(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
    ASSERT_NE(foreign.get(), nullptr);
    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name, 4096), nullptr);
    foreign.reset();
    EXPECT_EQ(CUtilityLib::CreateSharedMemory("", 4096), nullptr);
    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name + "_zero", 0), nullptr);
}
