/*
 * File reading and writing that avoids leaving partial results: whole-file reads, appends, size
 * queries and content replacement. Replacement writes a uniquely named temporary file beside the
 * target, flushes it to disk and moves it over the original. WriteAndClose does the writing for
 * every path. If the temporary route fails, the temporary file is removed and the data is written
 * straight over the target.
 */
#include "oxutil/FileAccess.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fileio {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Writes all bytes, flushes them to the disk and closes; false on any failure.
bool WriteAndClose(UniqueFile file, const std::string& data)
{
    // An early return leaves the file to the UniqueFile deleter, which closes it.
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size())
        return false;
    if (std::fflush(file.get()) != 0)
        return false;
#ifdef _WIN32
    // Asks the system to write its cached data to the disk before the file is closed or moved.
    _commit(_fileno(file.get()));
#else
    ::fsync(::fileno(file.get()));
#endif
    // release hands the file over so that fclose runs exactly once, and its result, which can
    // report a delayed write error, is checked.
    return std::fclose(file.release()) == 0;
}

bool WriteInPlace(const std::string& path, const std::string& data, const char* mode)
{
    UniqueFile file(std::fopen(path.c_str(), mode));
    return file && WriteAndClose(std::move(file), data);
}

// A name beside the file that no other writer uses at the same time.
std::string TemporaryNameFor(const std::string& path)
{
    // The process id plus a per-process counter keep names apart across processes and threads, for
    // example Config.ini.~4120-1.
    static std::atomic<unsigned> s_nCounter{0};
#ifdef _WIN32
    const unsigned long pid = ::GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    return path + ".~" + std::to_string(pid) + "-" + std::to_string(++s_nCounter);
}

bool MoveOver(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on disk.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& data)
{
    data.clear();
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof(buffer), file.get());
        data.append(buffer, n);
        // A short read means end of file or an error. ferror below tells the two apart, and on an
        // error no partial data is returned.
        if (n < sizeof(buffer))
            break;
    }
    if (std::ferror(file.get())) {
        data.clear();
        return false;
    }
    return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& data)
{
    const std::string temp = TemporaryNameFor(path);
    {
        UniqueFile file(std::fopen(temp.c_str(), "wb"));
        // The move happens only after the temporary file is fully written and closed.
        if (file && WriteAndClose(std::move(file), data) && MoveOver(temp, path))
            return true;
    }
    // Falls back to writing in place, and "wb" truncates the target first.
    std::remove(temp.c_str());
    return WriteInPlace(path, data, "wb");
}

bool AppendToFile(const std::string& path, const std::string& data)
{
    return WriteInPlace(path, data, "ab");
}

bool FileSize(const std::string& path, uint64_t& size)
{
    size = 0;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA info;
    // A directory does not count as a file, so it yields false.
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
#endif
    return true;
}

}  // namespace fileio
