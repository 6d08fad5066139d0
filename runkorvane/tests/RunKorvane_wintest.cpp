// The launcher as a user runs it: copied beside Korvane.exe (here a stand-in that
// records its start) into a folder whose name has blanks.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/win/UniqueAny.h"
#include "runkorvane/LaunchProcess_win.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder in the temporary folder, its name holding blanks and made unique by tick count
// and process ID, with the built launcher copied in; it is removed with its content at the end.
class LauncherFolder {
public:
    LauncherFolder()
    {
        m_path = fs::temp_directory_path() /
                 ("run korvane " + std::to_string(GetTickCount()) + "-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(m_path);
        fs::copy_file(fs::path(KORVANE_DIST_DIR_WIN_C) / "RunKorvane.exe", m_path / "RunKorvane.exe");
    }
    ~LauncherFolder()
    {
        std::error_code ignored;
        // Up to 50 attempts 100 ms apart, about 5 s, since files of a process that is still ending
        // cannot be removed.
        for (int attempt = 0; attempt < 50 && fs::exists(m_path); ++attempt) {
            fs::remove_all(m_path, ignored);
            if (fs::exists(m_path))
                Sleep(100);  // the stand-in may still be ending
        }
    }
    void AddStandIn() { fs::copy_file(fs::path(STANDIN_DIR_WIN_C) / "korvane_standin.exe", m_path / "Korvane.exe"); }
    std::string Path() const { return m_path.string(); }
    fs::path Record() const { return m_path / "ran.txt"; }

    // Runs the launcher with arguments; returns its exit code, or -1 if it did not end within 10 s.
    long Run(const std::string& arguments) const
    {
        // Quoted, since the folder name contains blanks.
        std::string line = "\"" + (m_path / "RunKorvane.exe").string() + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // Gives -2 when the launcher cannot be started, kept apart from -1 for a launcher that
        // does not end.
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return -2;
        common::UniqueHandle process(info.hProcess), thread(info.hThread);
        if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return static_cast<long>(code);
    }

private:
    fs::path m_path;
};

bool WaitForFile(const fs::path& path, DWORD timeoutMs)
{
    // Polls every 50 ms and checks once more after the time is up.
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        if (fs::exists(path))
            return true;
        Sleep(50);
    }
    return fs::exists(path);
}

}  // namespace

TEST(RunKorvane, StartsKorvaneBesideItWithoutArgumentsAndDoesNotWait)
{
    LauncherFolder folder;
    folder.AddStandIn();
    common::UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, "KorvaneStandInRelease"));
    ASSERT_TRUE(release);

    // Arguments given to the launcher must not reach Korvane.
    EXPECT_EQ(folder.Run("startup --whatever"), 0);
    ASSERT_TRUE(WaitForFile(folder.Record(), 10000));

    std::ifstream record(folder.Record());
    std::string commandLine;
    DWORD pid = 0;
    std::getline(record, commandLine);
    record >> pid;
    // The path alone, quoted: no "startup", so Korvane starts an interactive run.
    EXPECT_EQ(commandLine, "\"" + folder.Path() + "\\Korvane.exe\"");

    // The launcher has ended while Korvane still runs.
    common::UniqueHandle korvane(OpenProcess(SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(korvane);
    EXPECT_EQ(WaitForSingleObject(korvane.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(release.get());
    EXPECT_EQ(WaitForSingleObject(korvane.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(RunKorvane, WithoutKorvaneEndsSilently)
{
    LauncherFolder folder;
    // Without Korvane.exe beside it, the launcher still ends with 0 and nothing is recorded.
    EXPECT_EQ(folder.Run(""), 0);
    EXPECT_FALSE(fs::exists(folder.Record()));
}

TEST(RunKorvane, ManifestAsksForAdministratorRights)
{
    // Loaded as a data file, so its resources can be read without running it.
    common::UniqueModule module(
        LoadLibraryExA(KORVANE_DIST_DIR_WIN_C "\\RunKorvane.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module);
    // Type 24 is RT_MANIFEST, and ID 1 is the manifest used for an executable.
    const HRSRC resource = FindResourceA(module.get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_TRUE(resource);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module.get(), resource)));
    const std::string manifest(bytes, SizeofResource(module.get(), resource));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("processorArchitecture=\"x86\""), std::string::npos);
}

TEST(LaunchProcess, WaitsAndCapturesOutputWhenAsked)
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string output = std::string(temp) + "launch-output.txt";
    unsigned long code = 99;
    // cmd ends with exit code 3, which must come back through the pointer, and its echo must land
    // in the output file.
    ASSERT_TRUE(LaunchProcess("cmd.exe /c echo launched& exit 3", SW_HIDE, true, &code, output.c_str()));
    EXPECT_EQ(code, 3u);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    EXPECT_NE(text.str().find("launched"), std::string::npos);
    DeleteFileA(output.c_str());

    // A program that cannot be started gives 0.
    EXPECT_FALSE(LaunchProcess("Z:\\no\\such\\program.exe", SW_SHOW, true, &code, nullptr));
    EXPECT_EQ(KorvaneCommandLine("C:\\Program Files\\Korvane\\RunKorvane.exe"),
              "\"C:\\Program Files\\Korvane\\Korvane.exe\"");
}
