// Temporary folders for tests: a fresh folder, removed with everything in it at
// the end. Names are unique per process and per use, since other builds of the
// same tests may run beside us.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class TempFolder {
public:
    explicit TempFolder(const std::string& hint = "korvane")
    {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_path = std::filesystem::temp_directory_path() /
                 (hint + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }

    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder as the program's own code names it (backslashes on Windows).
    std::string Path() const { return m_path.string(); }
    // A file inside it.
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& FsPath() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A fixture whose every test gets its own temporary folder.
class TempFolderTest : public ::testing::Test {
protected:
    TempFolderTest() : m_temp("korvane"), m_folder(m_temp.FsPath()) {}

    std::string PathOf(const std::string& fileName) const { return m_temp.File(fileName); }

    static void WriteBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string ReadBytes(const std::string& path) { return ReadFileBytes(path); }

    // The number of entries in the folder, to see that no temporary file stays.
    std::size_t FileCount() const
    {
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(m_folder); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

private:
    TempFolder m_temp;

protected:
    const std::filesystem::path& m_folder;
};
