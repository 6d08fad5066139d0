/*
 * Wraps the fileio helpers for reading, writing and sizing whole files; saving refuses an empty
 * path with 0, picks append or replace by bAppend, and maps the helper's result to 1 or 0.
 */
#include "korvane/shell/outside/CUtilityLib.h"

#include "oxutil/FileAccess.h"

std::string CUtilityLib::LoadFileData(const std::string& path)
{
    std::string data;
    fileio::ReadWholeFile(path, data);
    return data;
}

int CUtilityLib::SaveFileData(const std::string& data, const std::string& path, int bAppend)
{
    if (path.empty())
        return 0;
    return (bAppend ? fileio::AppendToFile(path, data) : fileio::ReplaceFileContent(path, data)) ? 1 : 0;
}

uint64_t CUtilityLib::GetFileSizeEx(const std::string& path)
{
    uint64_t size = 0;
    fileio::FileSize(path, size);
    return size;
}
