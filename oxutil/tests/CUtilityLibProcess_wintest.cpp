// Starting processes and the named shared-memory pair.
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/win/UniqueAny.h"
#include "tests/support/TempFolder.h"

namespace {

// Appending the process ID keeps parallel test runs from sharing a file; GetTempPathA's result
// ends with a backslash, so the name follows it directly.
std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name + std::to_string(GetCurrentProcessId());
}

bool BlockExists(const std::string& name)
{
    // The UniqueHandle closes the opened mapping at once, so the check itself keeps no block
    // alive.
    return static_cast<bool>(common::UniqueHandle(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())));
}

// A private copy of the child stand-in: it records the ID of every process
// started from it, and whatever of them still runs is ended with the test.
class CChildStandIn {
public:
    CChildStandIn() { std::filesystem::copy_file(CHILD_STANDIN_WIN_C, m_exe); }
    ~CChildStandIn()
    {
        // A zero wait returns WAIT_TIMEOUT only for a process still running; these are ended and
        // waited on before the members, m_folder included, are destroyed.
        for (DWORD pid : Pids()) {
            common::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.get(), 1);
                WaitForSingleObject(process.get(), 5000);
            }
        }
    }
    // Quoted because the folder name "korvane child" contains a space.
    std::string Command() const { return "\"" + m_exe + "\""; }
    std::string OutputFile() const { return m_folder.File("out.txt"); }
    std::vector<DWORD> Pids() const
    {
        std::vector<DWORD> pids;
        // Reading stops at the first text that is not a number.
        std::istringstream lines(ReadFileBytes(m_folder.File("hung.pids")));
        for (unsigned long pid; lines >> pid;)
            pids.push_back(pid);
        return pids;
    }
    bool WaitForPids(size_t count) const
    {
        // 600 polls of 50 ms allow up to 30 seconds.
        for (int i = 0; i < 600 && Pids().size() < count; ++i)
            Sleep(50);  // polled: the processes tell only through the file
        return Pids().size() >= count;
    }
    static bool HasEnded(DWORD pid, DWORD timeoutMs)
    {
        common::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        // A PID that can no longer be opened counts as ended.
        return !process || WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    }

private:
    // m_folder is declared before m_exe because m_exe's initializer uses it, and members are
    // initialized in declaration order.
    TempFolder m_folder{"korvane child"};
    std::string m_exe = m_folder.File("child.exe");
};

}  // namespace

TEST(CUtilityLibProcess, WaitsAndReportsTheExitCode)
{
    unsigned long exitCode = 0;
    // The exit code of "exit 7" must come back through the fourth argument, with 1 returned for
    // the run.
    ASSERT_EQ(CUtilityLib::CreateProcessA("cmd.exe /c exit 7", SW_HIDE, 1, &exitCode, nullptr), 1);
    EXPECT_EQ(exitCode, 7u);
}

TEST(CUtilityLibProcess, OutputFileReceivesStandardOutputAndError)
{
    const std::string path = TempPath("kv_out");
    // Starts at 99 so that a value left unwritten would show.
    unsigned long exitCode = 99;
    ASSERT_EQ(
        CUtilityLib::CreateProcessA("cmd.exe /c echo to-out & echo to-err 1>&2", SW_HIDE, 1, &exitCode, path.c_str()),
        1);
    EXPECT_EQ(exitCode, 0u);
    const std::string output = ReadFileBytes(path);
    EXPECT_NE(output.find("to-out"), std::string::npos) << output;
    EXPECT_NE(output.find("to-err"), std::string::npos) << output;
    DeleteFileA(path.c_str());
}

TEST(CUtilityLibProcess, FailuresReportZero)
{
    // Both a missing program and an output file in a missing folder return 0.
    EXPECT_EQ(CUtilityLib::CreateProcessA("Z:\\no\\such\\program.exe", SW_HIDE, 1, nullptr, nullptr), 0);
    EXPECT_EQ(CUtilityLib::CreateProcessA("cmd.exe /c exit 0", SW_HIDE, 1, nullptr, "Z:\\no\\such\\dir\\out.txt"), 0);
}

TEST(CUtilityLibProcess, AChildThatOverrunsItsTimeIsEndedAndTheRunFails)
{
    CChildStandIn child;
    unsigned long exitCode = 99;
    // The child does not end within the 500 ms limit, so the run returns 0 and exitCode keeps its
    // 99.
    EXPECT_EQ(CUtilityLib::CreateProcessA(child.Command(), SW_HIDE, 1, &exitCode, child.OutputFile().c_str(), 500), 0);
    EXPECT_EQ(exitCode, 99u) << "no exit code for a run that failed";
    const std::vector<DWORD> pids = child.Pids();
    ASSERT_EQ(pids.size(), 1u);
    // A zero timeout demands that the child has already ended.
    EXPECT_TRUE(CChildStandIn::HasEnded(pids[0], 0)) << "ended before the call returns";
    // Nothing holds the output file any more.
    EXPECT_TRUE(DeleteFileA(child.OutputFile().c_str()));
}

TEST(CUtilityLibProcess, AChildEndsWithTheProcessThatWaitsForIt)
{
    CChildStandIn child;
    // The stand-in waits (for ten minutes) for a second copy of itself that hangs.
    std::string commandLine = child.Command() + " wait " + child.Command();
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    const common::UniqueHandle waiter(info.hProcess);
    const common::UniqueHandle waiterThread(info.hThread);
    // Two PIDs: the waiter and the copy it started.
    ASSERT_TRUE(child.WaitForPids(2));

    // Ending only the waiter must bring down the copy too, allowing ten seconds for each PID.
    TerminateProcess(waiter.get(), 1);
    for (DWORD pid : child.Pids())
        EXPECT_TRUE(CChildStandIn::HasEnded(pid, 10000)) << pid;
}

TEST(CUtilityLibSharedMemory, CreatesANewNamedBlockAndReleasesIt)
{
    const std::string name = "KorvaneTestBlock_" + std::to_string(GetCurrentProcessId());
    // 12,544 bytes is not a whole number of 4096-byte pages, so the last byte tests the exact size
    // asked for.
    const unsigned long size = 3 * 4096 + 256;
    auto* block = static_cast<unsigned char*>(CUtilityLib::CreateSharedMemory(name, size));
    ASSERT_NE(block, nullptr);
    block[0] = 'K';
    block[size - 1] = 'V';

    // Another mapping of the name sees the same bytes.
    common::UniqueHandle other(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    ASSERT_NE(other.get(), nullptr);
    common::UniqueMappedView mapped(MapViewOfFile(other.get(), FILE_MAP_READ, 0, 0, size));
    const auto* view = static_cast<const unsigned char*>(mapped.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 'K');
    EXPECT_EQ(view[size - 1], 'V');
    // The view and handle are closed first; otherwise they would keep the block alive and
    // BlockExists below would find it.
    mapped.reset();
    other.reset();

    // A second create of a name already held returns null.
    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name, size), nullptr) << "the name is taken";

    CUtilityLib::CloseSharedMemory(name);
    EXPECT_FALSE(BlockExists(name));
    void* again = CUtilityLib::CreateSharedMemory(name, size);
    EXPECT_NE(again, nullptr) << "the name can be created again";
    CUtilityLib::CloseSharedMemory(name);
    // Closing twice must be harmless.
    CUtilityLib::CloseSharedMemory(name);  // a name not held is ignored
}

TEST(CUtilityLibSharedMemory, RefusesABlockThatAnotherOwnerCreated)
{
    const std::string name = "KorvaneForeignBlock_" + std::to_string(GetCurrentProcessId());
    common::UniqueHandle foreign(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
    ASSERT_NE(foreign.get(), nullptr);
    // A name created through another handle is refused, as are an empty name and a size of zero.
    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name, 4096), nullptr);
    foreign.reset();
    EXPECT_EQ(CUtilityLib::CreateSharedMemory("", 4096), nullptr);
    EXPECT_EQ(CUtilityLib::CreateSharedMemory(name + "_zero", 0), nullptr);
}
