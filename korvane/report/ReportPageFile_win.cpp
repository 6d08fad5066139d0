#include "korvane/report/ReportPageFile_win.h"

#include "common/text/DebugTrace.h"
#include "common/win/UniqueAny.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

namespace {

// 128 random bits as 32 hexadecimal digits; false when the system has no random
// bytes to give.
bool RandomName(std::string& name)
{
    unsigned char bytes[16];
    if (BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return false;
    char text[2 * sizeof(bytes) + 1];
    for (std::size_t i = 0; i < sizeof(bytes); ++i)
        std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    name = text;
    return true;
}

bool WriteAll(HANDLE file, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return FlushFileBuffers(file) != FALSE;
}

// A new file of a name nobody could have guessed, created exclusively: an existing
// file or link of that name makes the creation fail instead of being opened.
common::UniqueFile CreateExclusiveBeside(const std::string& path, std::string& tempPath)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name;
        if (!RandomName(name))
            break;
        tempPath = path + ".~" + name;
        common::UniqueFile file(
            CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    tempPath.clear();
    return common::UniqueFile();
}

bool ReplaceThroughNewFile(const std::string& path, const std::string& page)
{
    std::string tempPath;
    common::UniqueFile file = CreateExclusiveBeside(path, tempPath);
    if (!file)
        return false;
    const bool bWritten = WriteAll(file.get(), page);
    file.reset();
    if (bWritten && MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileA(tempPath.c_str());
    return false;
}

// The page held open by a reader (the browser control shows it) cannot be moved
// over; it is rewritten where it is, as long as it is a plain file of ours and not
// a link that leads elsewhere.
bool RewriteInPlace(const std::string& path, const std::string& page)
{
    common::UniqueFile file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info))
        return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1) {
        DebugTrace("%s is a link; the page is not written through it", path.c_str());
        return false;
    }
    return WriteAll(file.get(), page) && SetEndOfFile(file.get());
}

}  // namespace

bool SaveReportPage(const std::string& strPath, const std::string& strPage)
{
    return ReplaceThroughNewFile(strPath, strPage) || RewriteInPlace(strPath, strPage);
}
