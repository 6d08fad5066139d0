// Whole-file reads and writes with byte-string (ANSI code page) paths, shared by the
// file and profile operations of CUtilityLib.
#pragma once

#include <cstdint>
#include <string>

namespace fileio {

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);

// Replaces the file's content with data. The bytes go to a temporary file beside
// it, which then takes the file's place, so readers see the old or the new content
// and never a partial one. When the file cannot be replaced that way (for example
// another program holds it open), it is rewritten in place.
bool ReplaceFileContent(const std::string& path, const std::string& data);

bool AppendToFile(const std::string& path, const std::string& data);

// True when the path names an existing file; its size goes to size.
bool FileSize(const std::string& path, uint64_t& size);

}  // namespace fileio
